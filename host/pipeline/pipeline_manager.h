// Runs a print job through a chain of filters as the pipeline does: every
// filter on a thread of its own, connected to its neighbours only through
// bounded part queues; InitializeFilter with its communicator, the job's
// property bag and a manager control, then StartOperation. A filter that asks
// for a shutdown (RequestShutdown), fails, or stops before the end of its
// input ends the job: the manager calls ShutdownOperation on every filter,
// wakes every queue, joins every thread and reports the first failure.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/package/package_reader.h"
#include "host/pipeline/part_content.h"
#include "platform/pipeline/pipeline.h"

namespace xpshost {

struct PipelineFilter {
  std::string name;  // for messages and stage file names ("pipelayout")
  CComPtr<IPrintPipelineFilter> filter;
  // The filter writes printer data (an IPrintWriteStream) instead of parts;
  // only the last filter may.
  bool writesStream = false;
};

struct PipelineOptions {
  // The output file: the XPS package after the last filter, or the printer
  // data the last filter writes.
  std::string output;
  XpsFlavour flavour = XpsFlavour::Xps;
  // When set, the package after every filter that writes parts is also kept
  // here as N-NAME.xps (1-pipeprep.xps, ...).
  std::string stagesDir;
  size_t queueCapacity = 16;
  // Called on the thread that runs the job, about five times a second and
  // once at the end, with the pages that reached the last filter.
  std::function<void(size_t pages)> progress;
  // Starts one thread of the job; empty: a std::thread. It throws, as
  // std::thread does, when the thread cannot be started (tests make it fail).
  std::function<std::thread(std::function<void()>)> startThread;
  // For tests: called on the thread that runs the job at these points of it,
  // with no lock held: "written" (every thread of the job has ended; the
  // output package is not finished: its checks may still run, its directory
  // is not written) and "committing" (the output is complete and about to
  // be put in place).
  std::function<void(const char* point)> reached;
};

struct JobOutcome {
  HRESULT hr = S_OK;
  std::string what;    // what went wrong with the job ("the filter pipelayout failed")
  std::string detail;  // the part and the fault
  size_t pages = 0;    // pages that reached the output
  bool ok() const { return SUCCEEDED(hr); }
};

// Produces the job's parts in order by calling `send` for each; returns the
// first failure of `send` unchanged, or a reading failure with *fault set.
using JobProducer =
    std::function<HRESULT(const std::function<HRESULT(IUnknown*)>& send, PackageFault* fault)>;

class PipelineManager {
 public:
  // `bag` is shared with the filters (a reference is kept); the manager adds
  // "ProgressReport" to it for the job.
  PipelineManager(std::vector<PipelineFilter> filters, IPrintPipelinePropertyBag* bag,
                  std::shared_ptr<ContentStore> store, PipelineOptions options);
  ~PipelineManager();
  PipelineManager(const PipelineManager&) = delete;
  PipelineManager& operator=(const PipelineManager&) = delete;

  // Runs the whole job on the calling thread's behalf; returns when every
  // thread of the job has ended. Call once. A thread that cannot be started
  // (no memory or address space left) fails the job: the threads already
  // started are shut down and joined, and no output is left.
  JobOutcome Run(const JobProducer& producer);

  // Stops a running job (thread-safe; from any thread), or one not yet run:
  // Run then starts nothing. The job fails with
  // HRESULT_FROM_WIN32(ERROR_CANCELLED) ("the job was cancelled", `why` the
  // detail) unless its output was committed (renamed into place): up to that
  // moment the writing of the output, its checks and the stage packages stop
  // at their next piece and no output is left; after it the cancel changes
  // nothing.
  void Cancel(std::string why = std::string());

  struct Job;

 private:
  std::vector<PipelineFilter> filters_;
  CComPtr<IPrintPipelinePropertyBag> bag_;
  std::shared_ptr<ContentStore> store_;
  PipelineOptions options_;
  std::shared_ptr<Job> job_;
};

}  // namespace xpshost

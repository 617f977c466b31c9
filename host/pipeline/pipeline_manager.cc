#include "host/pipeline/pipeline_manager.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <new>
#include <system_error>
#include <thread>

#include "host/pipeline/hresult_text.h"
#include "host/job/output_file.h"
#include "host/package/package_writer.h"
#include "host/pipeline/part_queue.h"
#include "host/pipeline/utf.h"

namespace xpshost {

// ---------------------------------------------------------------------------
// The job's shared state: the first failure, who is still running, and
// whether the output is committed.
// ---------------------------------------------------------------------------
struct PipelineManager::Job {
  std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;
  bool committed = false;
  HRESULT hr = S_OK;
  std::string what;
  std::string detail;
  int running = 0;
  std::atomic<size_t> reportedPages{0};
  // What stops the long work that watches no queue (the writing of packages
  // and the checks beside it), run under the mutex when the job stops.
  std::vector<std::function<void()>> stops;

  // Records the first failure and starts the shutdown; later ones, and any
  // after the commit, are dropped.
  void Fail(HRESULT failure, std::string whatWentWrong, std::string why) {
    std::lock_guard<std::mutex> lock(mutex);
    StopLocked(failure, std::move(whatWentWrong), std::move(why));
  }
  void StopLocked(HRESULT failure, std::string whatWentWrong, std::string why) {
    if (stopping || committed) return;
    stopping = true;
    hr = FAILED(failure) ? failure : E_ABORT;
    what = std::move(whatWentWrong);
    detail = std::move(why);
    for (const auto& stop : stops) stop();
    changed.notify_all();
  }
  // Adds a stop (run at once when the job has stopped already). The objects
  // it uses must outlive the job's run: ClearStops before they go.
  void AddStop(std::function<void()> stop) {
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping) stop();
    stops.push_back(std::move(stop));
  }
  void ClearStops() {
    std::lock_guard<std::mutex> lock(mutex);
    stops.clear();
  }
  // Puts the output in place with `commit` unless the job has stopped, under
  // the mutex: a failure comes before the commit, and fails the job, or
  // after it, and changes nothing. A commit that fails fails the job.
  void Commit(const std::function<bool(std::string* fault)>& commit) {
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping) return;
    std::string fault;
    if (commit(&fault))
      committed = true;
    else
      StopLocked(STG_E_WRITEFAULT, "the output cannot be written", std::move(fault));
  }
  bool Stopping() {
    std::lock_guard<std::mutex> lock(mutex);
    return stopping;
  }
  void ThreadEnded() {
    std::lock_guard<std::mutex> lock(mutex);
    --running;
    changed.notify_all();
  }
};

namespace {

// What a package writer's failure means for the job: what it says when the
// fault lies in a part's content, else `writing` (the writing failed).
std::string WriterFailure(const XpsPackageWriter& writer, const char* writing) {
  return writer.summary().empty() ? writing : writer.summary();
}

// The reader side of a filter: the parts of the queue before it.
class CQueueProvider final : public CSingleInterfaceObject<IXpsDocumentProvider> {
 public:
  explicit CQueueProvider(std::shared_ptr<PartQueue> queue) : queue_(std::move(queue)) {}

  HRESULT GetXpsPart(IUnknown** part) override {
    if (!part) return E_POINTER;
    HRESULT hr = queue_->Pop(part);
    if (SUCCEEDED(hr) && *part) {
      std::string name;
      CComPtr<IFixedPage> page;
      if (SUCCEEDED(page.QueryFrom(*part))) pages_.fetch_add(1);
      if (PartNameOf(*part, &name)) {
        std::lock_guard<std::mutex> lock(mutex_);
        last_ = std::move(name);
      }
    }
    return hr;
  }

  // The name of the last part handed out ("" before the first).
  std::string lastPart() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
  }
  size_t pages() const { return pages_.load(); }
  bool reachedEnd() const { return queue_->reachedEnd(); }

 private:
  std::shared_ptr<PartQueue> queue_;
  std::mutex mutex_;
  std::string last_;
  std::atomic<size_t> pages_{0};
};

// The writer side of a filter: the queue to the next filter.
class CQueueConsumer final : public CSingleInterfaceObject<IXpsDocumentConsumer> {
 public:
  CQueueConsumer(std::shared_ptr<PartQueue> queue, std::shared_ptr<ContentStore> store)
      : queue_(std::move(queue)), store_(std::move(store)) {}

  HRESULT SendXpsUnknown(IUnknown* unknown) override { return queue_->Push(unknown); }
  HRESULT SendXpsDocument(IXpsDocument* document) override { return queue_->Push(document); }
  HRESULT SendFixedDocumentSequence(IFixedDocumentSequence* sequence) override {
    return queue_->Push(sequence);
  }
  HRESULT SendFixedDocument(IFixedDocument* document) override { return queue_->Push(document); }
  HRESULT SendFixedPage(IFixedPage* page) override { return queue_->Push(page); }
  HRESULT CloseSender() override {
    queue_->CloseSender();
    return S_OK;
  }
  HRESULT GetNewEmptyPart(const WCHAR* uri, REFIID iid, void** part,
                          IPrintWriteStream** writer) override {
    return CreateEmptyPart(store_, uri, iid, part, writer);
  }

 private:
  std::shared_ptr<PartQueue> queue_;
  std::shared_ptr<ContentStore> store_;
};

// Printer data of the last filter, written to the output file on a thread
// of its own (Drain): the filter's bytes are copied into buffers that the
// thread writes while the filter goes on with its next page, so the file
// system's copying and page allocation stay off the filter's thread. At most
// kMaxBuffers are filled at a time, so memory stays bounded; the buffers are
// reused. A write failure is kept and returned by every later call. A filter
// that gathers its bytes itself puts them straight into the buffer being
// filled (IPrintWriteStreamRoom), so they are not copied twice.
class CStreamOutput final : public IPrintWriteStream, public IPrintWriteStreamRoom {
 public:
  static constexpr size_t kBufferBytes = 256 << 10;
  static constexpr size_t kMaxBuffers = 4;

  explicit CStreamOutput(int fd) : fd_(fd) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IPrintWriteStream) {
      *out = static_cast<IPrintWriteStream*>(this);
    } else if (iid == IID_IPrintWriteStreamRoom) {
      *out = static_cast<IPrintWriteStreamRoom*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return refs_.AddRefImpl(); }
  ULONG Release() override { return refs_.ReleaseImpl(this); }

  HRESULT WriteBytes(const void* buffer, ULONG cb, ULONG* written) override {
    if (written) *written = 0;
    if (!buffer && cb) return E_POINTER;
    std::lock_guard<std::mutex> writing(writeMutex_);
    if (closed_) return E_UNEXPECTED;
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    size_t left = cb;
    while (left > 0) {
      HRESULT hr = Room();
      if (FAILED(hr)) return hr;
      const size_t n = std::min(left, kBufferBytes - current_->size);
      std::memcpy(current_->bytes.get() + current_->size, p, n);
      p += n;
      left -= n;
      hr = Filled(n);
      if (FAILED(hr)) return hr;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (FAILED(failure_)) return failure_;
    if (written) *written = cb;
    return S_OK;
  }
  HRESULT GetWriteRoom(BYTE** room, ULONG* size) override {
    if (!room || !size) return E_POINTER;
    *room = nullptr;
    *size = 0;
    std::lock_guard<std::mutex> writing(writeMutex_);
    if (closed_) return E_UNEXPECTED;
    HRESULT hr = Room();
    if (FAILED(hr)) return hr;
    *room = current_->bytes.get() + current_->size;
    *size = static_cast<ULONG>(kBufferBytes - current_->size);
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
  }
  HRESULT CommitWrite(ULONG used) override {
    std::lock_guard<std::mutex> writing(writeMutex_);
    if (closed_) return E_UNEXPECTED;
    if (used == 0) return S_OK;
    if (!current_ || used > kBufferBytes - current_->size) return E_INVALIDARG;
    HRESULT hr = Filled(used);
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
  }
  // Later writes fail; what was written goes on to the file.
  HRESULT Close() override {
    std::lock_guard<std::mutex> writing(writeMutex_);
    if (closed_) return E_UNEXPECTED;
    closed_ = true;
    return Hand();
  }

  // No more data comes (the last filter has returned): Drain ends once it
  // has written what it holds.
  void EndOfData() {
    std::lock_guard<std::mutex> writing(writeMutex_);
    Hand();
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }
  // The job stopped: nothing more is written, and the calls under way and
  // later ones fail with E_JOB_CANCELLED.
  void Abort() {
    std::lock_guard<std::mutex> lock(mutex_);
    aborted_ = true;
    if (SUCCEEDED(failure_)) failure_ = E_JOB_CANCELLED;
    full_.clear();
    changed_.notify_all();
  }
  // Writes the buffers as they are filled, until EndOfData (S_OK) or a
  // failure (STG_E_MEDIUMFULL, STG_E_WRITEFAULT), or Abort
  // (E_JOB_CANCELLED). A failure goes to `failed` with the errno before the
  // filter's next write hears of it, so that the job reports the output and
  // not the filter that could not write.
  HRESULT Drain(const std::function<void(HRESULT hr, int error)>& failed) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return aborted_ || ended_ || !full_.empty(); });
      if (aborted_) return E_JOB_CANCELLED;
      if (full_.empty()) return S_OK;  // ended, everything written
      std::unique_ptr<Buffer> buffer = std::move(full_.front());
      full_.pop_front();
      lock.unlock();
      HRESULT hr = WriteAll(fd_, buffer->bytes.get(), buffer->size);
      if (FAILED(hr)) failed(hr, errno);
      buffer->size = 0;
      lock.lock();
      --inUse_;
      free_.push_back(std::move(buffer));
      changed_.notify_all();
      if (FAILED(hr)) {
        if (SUCCEEDED(failure_)) failure_ = hr;
        full_.clear();
        return hr;
      }
    }
  }

 private:
  // kBufferBytes of room, the first `size` of them filled.
  struct Buffer {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
  };

  // A buffer being filled with room left in it (with writeMutex_ held).
  HRESULT Room() { return current_ ? S_OK : TakeBuffer(); }
  // `n` more bytes of the buffer being filled are written (with
  // writeMutex_ held); a full buffer goes to the writing.
  HRESULT Filled(size_t n) {
    current_->size += n;
    return current_->size == kBufferBytes ? Hand() : S_OK;
  }
  // A buffer to fill (with writeMutex_ held): a free one, or a new one while
  // fewer than kMaxBuffers exist, else the first the writing gives back.
  HRESULT TakeBuffer() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return FAILED(failure_) || !free_.empty() || inUse_ < kMaxBuffers; });
    if (FAILED(failure_)) return failure_;
    if (!free_.empty()) {
      current_ = std::move(free_.back());
      free_.pop_back();
    } else {
      current_.reset(new (std::nothrow) Buffer());
      if (current_) current_->bytes.reset(new (std::nothrow) uint8_t[kBufferBytes]);
      if (!current_ || !current_->bytes) {
        current_.reset();
        return E_OUTOFMEMORY;
      }
    }
    ++inUse_;
    return S_OK;
  }
  // Hands the buffer being filled (with writeMutex_ held) to the writing.
  HRESULT Hand() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!current_) return failure_;
    if (current_->size == 0 || FAILED(failure_)) {
      current_->size = 0;
      free_.push_back(std::move(current_));
      --inUse_;
      return failure_;
    }
    full_.push_back(std::move(current_));
    changed_.notify_all();
    return S_OK;
  }

  CRefCounted refs_;
  const int fd_;
  std::mutex writeMutex_;  // one writer at a time; guards current_ and closed_
  std::unique_ptr<Buffer> current_;
  bool closed_ = false;
  std::mutex mutex_;  // guards the rest
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Buffer>> full_;
  std::vector<std::unique_ptr<Buffer>> free_;
  size_t inUse_ = 0;  // buffers being filled or waiting to be written
  bool ended_ = false;
  bool aborted_ = false;
  HRESULT failure_ = S_OK;
};

class CCommunicator final : public CSingleInterfaceObject<IInterFilterCommunicator> {
 public:
  CCommunicator(IXpsDocumentProvider* reader, IUnknown* writer) : reader_(reader), writer_(writer) {}

  HRESULT RequestReader(void** reader) override {
    if (!reader) return E_POINTER;
    *reader = reader_.Get();
    reader_->AddRef();
    return S_OK;
  }
  HRESULT RequestWriter(void** writer) override {
    if (!writer) return E_POINTER;
    *writer = writer_.Get();
    writer_->AddRef();
    return S_OK;
  }

 private:
  CComPtr<IXpsDocumentProvider> reader_;
  CComPtr<IUnknown> writer_;  // an IXpsDocumentConsumer or an IPrintWriteStream
};

class CManagerControl final : public CSingleInterfaceObject<IPrintPipelineManagerControl> {
 public:
  CManagerControl(std::shared_ptr<PipelineManager::Job> job, std::string filter,
                  CQueueProvider* provider)
      : job_(std::move(job)), filter_(std::move(filter)), provider_(provider) {}

  HRESULT RequestShutdown(HRESULT reason, IImgErrorInfo* detail) override {
    std::string why;
    CComBSTR description;
    if (detail && SUCCEEDED(detail->GetDescription(&description)) && description)
      why = Utf16ToUtf8(description.Get());
    if (why.empty()) why = DescribeHresult(reason);
    std::string part = provider_->lastPart();
    if (!part.empty()) why = part + ": " + why;
    job_->Fail(reason, FAILED(reason) ? "the filter " + filter_ + " failed"
                                      : "the filter " + filter_ + " stopped the job",
               why);
    return S_OK;
  }
  // A filter is done with the job; the manager learns the same from its
  // thread ending, so there is nothing to record.
  HRESULT FilterFinished() override { return S_OK; }

 private:
  std::shared_ptr<PipelineManager::Job> job_;
  std::string filter_;
  CComPtr<CQueueProvider> provider_;
};

class CProgressReport final : public CSingleInterfaceObject<IPrintPipelineProgressReport> {
 public:
  explicit CProgressReport(std::shared_ptr<PipelineManager::Job> job) : job_(std::move(job)) {}
  HRESULT ReportProgress(EXpsJobConsumption update) override {
    if (update == XpsJob_FixedPageAdded) job_->reportedPages.fetch_add(1);
    return S_OK;
  }

 private:
  std::shared_ptr<PipelineManager::Job> job_;
};

// One link of the chain: the queue a producer pushes into and the queue its
// consumer pops from (the same unless a stage package is written between).
struct Link {
  std::shared_ptr<PartQueue> in;
  std::shared_ptr<PartQueue> out;
  std::unique_ptr<XpsPackageWriter> stage;
  std::string stageName;
};

std::string Describe(const std::string& part, HRESULT hr) {
  return part.empty() ? DescribeHresult(hr) : part + ": " + DescribeHresult(hr);
}

}  // namespace

PipelineManager::PipelineManager(std::vector<PipelineFilter> filters,
                                 IPrintPipelinePropertyBag* bag,
                                 std::shared_ptr<ContentStore> store, PipelineOptions options)
    : filters_(std::move(filters)),
      bag_(bag),
      store_(std::move(store)),
      options_(std::move(options)),
      job_(std::make_shared<Job>()) {}

PipelineManager::~PipelineManager() = default;

void PipelineManager::Cancel(std::string why) {
  job_->Fail(E_JOB_CANCELLED, "the job was cancelled", std::move(why));
}

JobOutcome PipelineManager::Run(const JobProducer& producer) {
  JobOutcome outcome;
  auto fail = [&](HRESULT hr, std::string what, std::string detail) {
    outcome.hr = hr;
    outcome.what = std::move(what);
    outcome.detail = std::move(detail);
    return outcome;
  };
  const size_t n = filters_.size();
  for (size_t i = 0; i + 1 < n; ++i)
    if (filters_[i].writesStream)
      return fail(E_INVALIDARG, "the pipeline cannot run",
                  "the filter " + filters_[i].name + " writes printer data but is not the last");
  const bool streamOut = n > 0 && filters_.back().writesStream;
  {
    // Cancelled before it began: nothing is started or written.
    std::lock_guard<std::mutex> lock(job_->mutex);
    if (job_->stopping) return fail(job_->hr, job_->what, job_->detail);
  }

  // Links 0..n: link k feeds filter k (the output after the last filter).
  std::vector<Link> links(n + 1);
  std::vector<std::shared_ptr<PartQueue>> queues;
  for (size_t k = 0; k <= n; ++k) {
    if (k == n && streamOut) break;
    links[k].in = std::make_shared<PartQueue>(options_.queueCapacity);
    links[k].out = links[k].in;
    queues.push_back(links[k].in);
    if (!options_.stagesDir.empty() && k > 0) {
      std::string path = options_.stagesDir + "/" + std::to_string(k) + "-" + filters_[k - 1].name + ".xps";
      std::string fault;
      if (FAILED(XpsPackageWriter::Create(path, options_.flavour, store_, &links[k].stage, &fault)))
        return fail(E_ACCESSDENIED, "the stage package cannot be written", fault);
      links[k].stageName = path;
      links[k].out = std::make_shared<PartQueue>(options_.queueCapacity);
      queues.push_back(links[k].out);
    }
  }

  // The output.
  std::unique_ptr<XpsPackageWriter> packageOut;
  OutputFile streamFile;
  CComPtr<CStreamOutput> stream;
  std::string fault;
  if (streamOut) {
    if (!streamFile.Create(options_.output, &fault))
      return fail(E_ACCESSDENIED, "the output cannot be written", fault);
    stream.Attach(new CStreamOutput(streamFile.fd()));
  } else if (FAILED(XpsPackageWriter::Create(options_.output, options_.flavour, store_, &packageOut,
                                             &fault))) {
    return fail(E_ACCESSDENIED, "the output cannot be written", fault);
  }

  // The filters' connections.
  std::vector<CComPtr<CQueueProvider>> providers(n);
  std::vector<CComPtr<IInterFilterCommunicator>> communicators(n);
  std::vector<CComPtr<IPrintPipelineManagerControl>> controls(n);
  std::vector<CComPtr<CQueueConsumer>> consumers(n);
  for (size_t i = 0; i < n; ++i) {
    providers[i].Attach(new CQueueProvider(links[i].out));
    IUnknown* writer;
    if (i + 1 == n && streamOut) {
      writer = static_cast<IPrintWriteStream*>(stream.Get());
    } else {
      consumers[i].Attach(new CQueueConsumer(links[i + 1].in, store_));
      writer = static_cast<IXpsDocumentConsumer*>(consumers[i].Get());
    }
    communicators[i].Attach(new CCommunicator(providers[i], writer));
    controls[i].Attach(new CManagerControl(job_, filters_[i].name, providers[i]));
    HRESULT hr = filters_[i].filter->InitializeFilter(communicators[i], bag_, controls[i]);
    if (FAILED(hr))
      return fail(hr, "the filter " + filters_[i].name + " cannot be initialised", DescribeHresult(hr));
  }

  // Filters report pages through this (read in StartOperation).
  CComPtr<CProgressReport> progress;
  progress.Attach(new CProgressReport(job_));
  CComVariant progressValue(static_cast<IUnknown*>(progress.Get()));
  bag_->AddProperty(u"ProgressReport", &progressValue);

  // A failure or a cancel stops the package writers at once, however long
  // the part or the check under way would take.
  struct ClearStops {
    Job* job;
    ~ClearStops() { job->ClearStops(); }
  } clearStops{job_.get()};
  for (Link& link : links)
    if (link.stage) job_->AddStop([stage = link.stage.get()] { stage->Cancel(); });
  if (packageOut) job_->AddStop([out = packageOut.get()] { out->Cancel(); });
  if (stream) job_->AddStop([out = stream.Get()] { out->Abort(); });

  std::vector<std::thread> threads;
  threads.reserve(2 * n + 2);
  // Once a thread cannot be started no other is: the job fails, and the
  // shutdown below ends those that run.
  bool startFailed = false;
  auto start = [&](const std::string& role, std::function<void()> body) {
    if (startFailed) return;
    {
      std::lock_guard<std::mutex> lock(job_->mutex);
      ++job_->running;
    }
    try {
      std::shared_ptr<Job> job = job_;
      std::function<void()> run = [job, body]() {
        try {
          body();
        } catch (...) {
          job->Fail(E_UNEXPECTED, "the pipeline failed", "an unexpected error in a pipeline thread");
        }
        job->ThreadEnded();
      };
      threads.push_back(options_.startThread ? options_.startThread(std::move(run)) : std::thread(std::move(run)));
    } catch (const std::exception& e) {
      startFailed = true;
      job_->ThreadEnded();
      const std::system_error* error = dynamic_cast<const std::system_error*>(&e);
      job_->Fail(E_OUTOFMEMORY, "the pipeline cannot start",
                 "no thread can be started for " + role + ": " +
                     (error ? error->code().message() : std::string("out of memory")) +
                     " (the process has no memory or address space left for it)");
    }
  };

  // The source: the job's parts into link 0.
  start("reading the job", [&, in = links[0].in]() {
    PackageFault readFault;
    HRESULT hr = producer([&](IUnknown* part) { return in->Push(part); }, &readFault);
    if (FAILED(hr) && hr != E_JOB_CANCELLED)
      job_->Fail(hr, "the job cannot be read",
                 readFault.fault.empty() ? DescribeHresult(hr) : readFault.Describe());
    in->CloseSender();
  });

  // The filters.
  for (size_t i = 0; i < n; ++i) {
    start("the filter " + filters_[i].name, [&, i]() {
      HRESULT hr = filters_[i].filter->StartOperation();
      const std::string& name = filters_[i].name;
      if (FAILED(hr))
        job_->Fail(hr, "the filter " + name + " failed", Describe(providers[i]->lastPart(), hr));
      else if (!providers[i]->reachedEnd())
        job_->Fail(E_FAIL, "the filter " + name + " stopped before the end of the job",
                   providers[i]->lastPart().empty()
                       ? "it read no part"
                       : "the last part it read: " + providers[i]->lastPart());
      // The next filter sees the end even when this one did not close it.
      if (links[i + 1].in) links[i + 1].in->CloseSender();
      if (i + 1 == n && stream) stream->EndOfData();
    });
  }

  // Stage packages between filters.
  for (size_t k = 1; k <= n; ++k) {
    if (!links[k].stage) continue;
    start("the stage package " + links[k].stageName, [&, k]() {
      Link& link = links[k];
      for (;;) {
        CComPtr<IUnknown> part;
        if (FAILED(link.in->Pop(&part))) return;
        if (!part) break;
        HRESULT hr = link.stage->Add(part);
        if (FAILED(hr))
          return job_->Fail(hr, WriterFailure(*link.stage, "the stage package cannot be written"), link.stage->fault());
        if (FAILED(link.out->Push(part))) return;
      }
      // Only a complete stage is kept: not when the job failed upstream.
      if (!job_->Stopping()) {
        if (FAILED(link.stage->Finish()))
          return job_->Fail(E_FAIL, WriterFailure(*link.stage, "the stage package cannot be written"), link.stage->fault());
        std::string fault;
        if (!job_->Stopping() && !link.stage->Commit(&fault))
          return job_->Fail(STG_E_WRITEFAULT, "the stage package cannot be written", fault);
      }
      link.out->CloseSender();
    });
  }

  // The sink: parts after the last filter into the output package.
  std::atomic<size_t> sinkPages{0};
  if (packageOut) {
    start("writing the output", [&]() {
      for (;;) {
        CComPtr<IUnknown> part;
        if (FAILED(links[n].out->Pop(&part)) || !part) return;
        HRESULT hr = packageOut->Add(part);
        if (FAILED(hr))
          return job_->Fail(hr, WriterFailure(*packageOut, "the output cannot be written"), packageOut->fault());
        sinkPages.store(packageOut->pagesWritten());
      }
    });
  }

  // The sink of printer data: the last filter's bytes into the output file.
  if (stream) {
    start("writing the printer data", [&]() {
      stream->Drain([&](HRESULT hr, int error) {
        job_->Fail(hr, "the output cannot be written", options_.output + ": " + WriteFailure(hr, error));
      });
    });
  }

  auto pagesNow = [&]() -> size_t {
    if (packageOut) return sinkPages.load();
    return std::max(providers[n - 1]->pages(), job_->reportedPages.load());
  };
  {
    std::unique_lock<std::mutex> lock(job_->mutex);
    while (job_->running > 0 && !job_->stopping) {
      job_->changed.wait_for(lock, std::chrono::milliseconds(200));
      if (options_.progress) {
        lock.unlock();
        options_.progress(pagesNow());
        lock.lock();
      }
    }
  }
  if (job_->Stopping()) {
    for (PipelineFilter& f : filters_) f.filter->ShutdownOperation();
    for (auto& q : queues) q->Abort();
  }
  for (std::thread& t : threads) t.join();

  // Until the output is committed a cancel still fails the job, and stops
  // the finishing of the package where it is.
  if (options_.reached) options_.reached("written");
  if (packageOut && !job_->Stopping() && FAILED(packageOut->Finish()))
    job_->Fail(E_FAIL, WriterFailure(*packageOut, "the output cannot be written"), packageOut->fault());
  if (options_.reached) options_.reached("committing");
  job_->Commit([&](std::string* f) { return packageOut ? packageOut->Commit(f) : streamFile.Commit(f); });
  {
    std::lock_guard<std::mutex> lock(job_->mutex);
    if (job_->stopping) {
      outcome.hr = job_->hr;
      outcome.what = job_->what;
      outcome.detail = job_->detail;
    }
  }
  outcome.pages = pagesNow();
  if (options_.progress) options_.progress(outcome.pages);
  bag_->DeleteProperty(u"ProgressReport");
  return outcome;
}

}  // namespace xpshost

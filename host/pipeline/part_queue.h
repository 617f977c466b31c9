// A bounded queue of parts between two neighbours of the pipeline. The
// sender blocks while it is full, the receiver while it is empty; closing the
// sender ends the job for the receiver once drained, and an abort (a shutdown
// of the job) wakes every waiter on both sides.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "host/pipeline/part_content.h"

namespace xpshost {

class PartQueue {
 public:
  explicit PartQueue(size_t capacity);
  ~PartQueue();
  PartQueue(const PartQueue&) = delete;
  PartQueue& operator=(const PartQueue&) = delete;

  // Adds a reference to `part`. E_UNEXPECTED after CloseSender,
  // E_JOB_CANCELLED after Abort, E_POINTER for null.
  HRESULT Push(IUnknown* part);
  // *part receives the next part (owned), or null at the end of the job
  // (S_OK both). E_JOB_CANCELLED after Abort.
  HRESULT Pop(IUnknown** part);
  // No more parts will come. Returns false when it was closed already.
  bool CloseSender();
  // Ends the queue for both sides and drops the parts it holds.
  void Abort();

  // The receiver was given the end of the job.
  bool reachedEnd() const;

 private:
  const size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable notFull_;
  std::condition_variable notEmpty_;
  std::deque<IUnknown*> parts_;
  bool closed_ = false;
  bool aborted_ = false;
  bool end_ = false;
};

}  // namespace xpshost

/*
 * Passes referenced parts from Push to Pop under one mutex, with separate conditions for room and
 * for parts. A queued pointer carries one reference, taken by Push and then either given to the
 * caller of Pop or released by Abort. Closing still lets the queue drain, while aborting overrides
 * both sides.
 */
#include "host/pipeline/part_queue.h"

namespace xpshost {

// With a capacity of 0, Push would wait for room that cannot come.
PartQueue::PartQueue(size_t capacity) : capacity_(capacity ? capacity : 1) {}

PartQueue::~PartQueue() { Abort(); }

HRESULT PartQueue::Push(IUnknown* part) {
  if (!part) return E_POINTER;
  std::unique_lock<std::mutex> lock(mutex_);
  notFull_.wait(lock, [&] { return aborted_ || closed_ || parts_.size() < capacity_; });
  if (aborted_) return E_JOB_CANCELLED;
  if (closed_) return E_UNEXPECTED;
  part->AddRef();
  parts_.push_back(part);
  notEmpty_.notify_one();
  return S_OK;
}

HRESULT PartQueue::Pop(IUnknown** part) {
  if (!part) return E_POINTER;
  *part = nullptr;
  std::unique_lock<std::mutex> lock(mutex_);
  notEmpty_.wait(lock, [&] { return aborted_ || closed_ || !parts_.empty(); });
  if (aborted_) return E_JOB_CANCELLED;
  // The wait ended without an abort, so an empty queue here means it is closed.
  if (parts_.empty()) {
    end_ = true;
    return S_OK;
  }
  *part = parts_.front();
  parts_.pop_front();
  notFull_.notify_one();
  return S_OK;
}

bool PartQueue::CloseSender() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return false;
  closed_ = true;
  notEmpty_.notify_all();
  notFull_.notify_all();
  return true;
}

void PartQueue::Abort() {
  std::deque<IUnknown*> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    aborted_ = true;
    dropped.swap(parts_);
    notEmpty_.notify_all();
    notFull_.notify_all();
  }
  // Released outside the lock, since a last Release can run a part's own cleanup code.
  for (IUnknown* p : dropped) p->Release();
}

bool PartQueue::reachedEnd() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return end_;
}

}  // namespace xpshost

/*
 * Starts content checks in the order they were submitted, on a few threads or in the caller when
 * there are none. Submit numbers a task and queues it, Work takes it out, Run reads the content
 * and keeps a failure, and Wait hands the result back. One mutex guards the queue, the busy count
 * and the failure fields; one condition variable serves all waiters, so each tests its own
 * condition again on waking.
 */
#include "host/package/content_checker.h"

#include <memory>
#include <new>
#include <system_error>

#include "host/package/markup_check.h"

namespace xpshost {

ContentChecker::ContentChecker(size_t threads) : wanted_(threads) {}

ContentChecker::~ContentChecker() {
  Stop();
  for (std::thread& t : threads_) t.join();
}

void ContentChecker::Stop() {
  std::deque<Task> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    // The tasks swapped out are destroyed when dropped leaves scope, after the mutex is released,
    // so freeing their content does not hold up the other threads.
    dropped.swap(queue_);
  }
  changed_.notify_all();
}

void ContentChecker::StartThreads() {
  // Set before any thread is made, so a failed start is not tried again by the next Submit.
  started_ = true;
  try {
    for (size_t i = 0; i < wanted_; ++i) threads_.emplace_back([this] { Work(); });
  } catch (const std::system_error&) {
    // Fewer threads than wanted, perhaps none: Submit checks in place then.
  } catch (const std::bad_alloc&) {
  }
}

HRESULT ContentChecker::Submit(const std::string& name, ContentPtr content, bool markup) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopping_) return E_JOB_CANCELLED;
  if (!started_) StartThreads();
  if (FAILED(failure_)) {
    lock.unlock();
    // Wait lets the earlier parts finish, since one of them may still fail and replace the failure
    // seen here.
    return Wait();
  }
  Task task{submitted_++, name, std::move(content), markup};
  if (threads_.empty()) {
    ++busy_;
    lock.unlock();
    Run(task);
    lock.lock();
    --busy_;
    return stopping_ ? E_JOB_CANCELLED : failure_;
  }
  // Two waiting checks per thread keep every thread busy.
  const size_t limit = 2 * threads_.size();
  changed_.wait(lock, [&] { return queue_.size() < limit || FAILED(failure_) || stopping_; });
  if (stopping_) return E_JOB_CANCELLED;
  if (FAILED(failure_)) {
    lock.unlock();
    return Wait();
  }
  queue_.push_back(std::move(task));
  lock.unlock();
  changed_.notify_all();
  return S_OK;
}

HRESULT ContentChecker::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return stopping_ || (queue_.empty() && busy_ == 0); });
  return stopping_ ? E_JOB_CANCELLED : failure_;
}

void ContentChecker::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    Task task = std::move(queue_.front());
    queue_.pop_front();
    // Once a part has failed, only the parts before it still matter.
    if (task.order > failedOrder_) {
      changed_.notify_all();
      continue;
    }
    // Counted under the same lock as the pop, so Wait cannot see an empty queue and busy_ at 0
    // while this task has yet to run.
    ++busy_;
    lock.unlock();
    changed_.notify_all();  // room in the queue
    Run(task);
    task.content.reset();
    lock.lock();
    --busy_;
    changed_.notify_all();
  }
}

// One pass over the content: inflated when it is a deflate stream (checking
// data, size and CRC-32), fed to the markup check when it is markup.
void ContentChecker::Run(const Task& task) {
  HRESULT hr = S_OK;
  std::string fault;
  bool refused = false;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[ContentStore::kChunkBytes]);
  std::unique_ptr<MarkupCheck> markup;
  if (task.markup) markup.reset(new (std::nothrow) MarkupCheck());
  if (!buffer || (task.markup && !markup)) {
    hr = E_OUTOFMEMORY;
    fault = "out of memory";
  } else {
    ContentReader reader(task.content);
    for (;;) {
      // Read without the mutex, hence atomic. Nothing is recorded here, as Wait looks at stopping_
      // before failure_.
      if (stopping_) return;
      size_t got = 0;
      hr = reader.Read(buffer.get(), ContentStore::kChunkBytes, &got);
      if (FAILED(hr)) {
        fault = hr == E_BAD_CONTENT ? reader.fault()
                : hr == E_OUTOFMEMORY ? "out of memory"
                                      : "its content cannot be read back from the spill file";
        break;
      }
      if (markup) hr = got ? markup->Feed(buffer.get(), got) : markup->Finish();
      if (FAILED(hr)) {
        fault = markup->fault();
        refused = markup->refused();
        break;
      }
      if (got == 0) break;
    }
  }
  if (SUCCEEDED(hr)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // If order 7 fails and then order 5, 5 replaces it; if 5 fails first, the failure of 7 is
  // dropped here.
  if (task.order > failedOrder_) return;
  failedOrder_ = task.order;
  failure_ = hr;
  failedPart_ = task.name;
  fault_ = fault;
  refused_ = refused;
}

}  // namespace xpshost

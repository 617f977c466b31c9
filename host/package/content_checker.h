// Checks the content of the parts a package writer writes, on threads of its
// own while the writer goes on: a deflate stream copied as it is gets
// inflated, its data, size and CRC-32 checked, and the markup of pages and
// resource dictionaries goes through MarkupCheck in the same pass. Only a
// few checks wait at a time (Submit blocks beyond), so memory stays bounded.
// A failure is kept with the part's name and reported by the next call; the
// writer then fails the job, and the package it wrote is removed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/pipeline/part_content.h"

namespace xpshost {

class ContentChecker {
 public:
  // threads: how many checks run at once; 0 runs each check in Submit. The
  // threads start with the first Submit (a writer without pages starts none);
  // when they cannot be started, checks run in Submit.
  explicit ContentChecker(size_t threads);
  // Stops the checks (as Stop) and joins their threads.
  ~ContentChecker();
  ContentChecker(const ContentChecker&) = delete;
  ContentChecker& operator=(const ContentChecker&) = delete;

  // Queues a check of `content`, the part `name` (the fault names it);
  // `markup`: the content is page or dictionary markup. Returns S_OK, or the
  // failure that a check already found (as Wait does); nothing is queued then.
  HRESULT Submit(const std::string& name, ContentPtr content, bool markup);
  // Waits for every check queued so far. S_OK, or the failure of the first
  // part, in the order of Submit, whose check failed (E_BAD_CONTENT, or
  // E_OUTOFMEMORY, STG_E_READFAULT).
  HRESULT Wait();
  // Stops the checks (thread-safe; from any thread: the job was cancelled):
  // those under way end at their next piece of content, those queued are
  // dropped, and Submit and Wait, also a Wait under way, return
  // E_JOB_CANCELLED at once from then on.
  void Stop();

  // After a failure: the part, and what is wrong with it in words.
  const std::string& part() const { return failedPart_; }
  const std::string& fault() const { return fault_; }
  // The content is refused (a DTD, a resource outside the package) rather
  // than damaged.
  bool refused() const { return refused_; }

 private:
  struct Task {
    uint64_t order;
    std::string name;
    ContentPtr content;
    bool markup;
  };
  void Work();
  void Run(const Task& task);
  void StartThreads();

  const size_t wanted_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Task> queue_;
  std::vector<std::thread> threads_;
  bool started_ = false;
  std::atomic<bool> stopping_{false};
  uint64_t submitted_ = 0;
  uint64_t busy_ = 0;  // checks taken from the queue and not yet done
  // The first failure by order of Submit.
  uint64_t failedOrder_ = UINT64_MAX;
  HRESULT failure_ = S_OK;
  std::string failedPart_;
  std::string fault_;
  bool refused_ = false;
};

}  // namespace xpshost

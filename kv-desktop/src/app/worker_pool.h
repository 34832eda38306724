#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kv::app {

// A fixed set of threads taking jobs in order. Destruction finishes the jobs
// already queued, then joins.
class WorkerPool {
 public:
  // `on_idle` runs on the worker that finishes the last job of a burst: the
  // queue is empty and no other job is running (new jobs may arrive while it
  // runs; they are not held up by it).
  explicit WorkerPool(unsigned threads, std::function<void()> on_idle = {});
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(std::function<void()> job);
  unsigned size() const { return static_cast<unsigned>(threads_.size()); }

  // Two threads at least, so one slow answer never holds up the next.
  static unsigned default_size();

 private:
  void run();
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::function<void()> on_idle_;
  unsigned running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kv::app

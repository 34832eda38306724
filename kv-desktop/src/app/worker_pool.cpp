/*
 * Runs posted jobs in FIFO order on a fixed set of threads. The threads share one mutex-guarded
 * queue and a running count, and together these decide when the idle callback fires.
 */
#include "app/worker_pool.h"

#include <algorithm>

namespace kv::app {

WorkerPool::WorkerPool(unsigned threads, std::function<void()> on_idle) : on_idle_(std::move(on_idle)) {
  for (unsigned i = 0; i < std::max(1u, threads); ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
}

unsigned WorkerPool::default_size() {
  return std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
}

void WorkerPool::run() {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // The queue can be empty here only while stopping, so queued jobs are drained before a
      // thread exits.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      ++running_;
    }
    job();
    bool idle;
    {
      std::lock_guard lock(mutex_);
      idle = --running_ == 0 && jobs_.empty();
    }
    // Called outside the lock, so the callback may post new jobs.
    if (idle && on_idle_) on_idle_();
  }
}

}  // namespace kv::app

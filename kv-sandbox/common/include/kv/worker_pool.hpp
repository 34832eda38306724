#pragma once
// Threads for blocking work (database queries, file I/O), so that the I/O
// threads of the server never wait.
#include <cstddef>
#include <functional>
#include <memory>

namespace kv {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);
  ~WorkerPool();  // waits for queued work
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(std::function<void()> task);
  void join();  // stops taking work after the queue drains

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kv

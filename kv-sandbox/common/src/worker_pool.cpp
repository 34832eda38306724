/*
 * Runs posted tasks on a fixed-size Boost.Asio thread pool kept behind a pimpl. A task's exception
 * is logged instead of escaping into a pool thread.
 */
#include "kv/worker_pool.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "kv/log.hpp"

namespace kv {

struct WorkerPool::Impl {
  explicit Impl(std::size_t n) : pool(n) {}
  boost::asio::thread_pool pool;
};

// Zero threads is raised to one so posted work can still run.
WorkerPool::WorkerPool(std::size_t threads) : impl_(std::make_unique<Impl>(threads ? threads : 1)) {}
// Destruction blocks in join() until the pool's threads finish.
WorkerPool::~WorkerPool() { join(); }

void WorkerPool::post(std::function<void()> task) {
  boost::asio::post(impl_->pool, [task = std::move(task)] {
    try {
      task();
    } catch (const std::exception& e) {
      log::write(log::Level::error, "worker", std::string("task failed: ") + e.what());
    } catch (...) {
      log::write(log::Level::error, "worker", "task failed with an unknown exception");
    }
  });
}

void WorkerPool::join() { impl_->pool.join(); }

}  // namespace kv

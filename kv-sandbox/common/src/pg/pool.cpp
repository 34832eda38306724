#include "kv/pg/pool.hpp"

namespace kv::pg {

Lease::~Lease() {
  if (pool_ && conn_) pool_->give_back(std::move(conn_));
}

Pool::Pool(std::string conninfo, std::size_t size, std::chrono::milliseconds acquire_timeout)
    : conninfo_(std::move(conninfo)), size_(size ? size : 1), acquire_timeout_(acquire_timeout) {}

Pool::~Pool() = default;

Expected<Lease, Error> Pool::acquire() {
  std::unique_lock lock(mutex_);
  auto deadline = std::chrono::steady_clock::now() + acquire_timeout_;
  while (idle_.empty() && open_ >= size_) {
    if (freed_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty() && open_ >= size_)
      return unexpected(Error{"53300", "no database connection became free in time", {}, {}});
  }
  while (!idle_.empty()) {
    auto conn = std::move(idle_.back());
    idle_.pop_back();
    // After a database restart every idle connection is dead; finding that
    // out here costs nothing, finding it out with the caller's statement
    // costs the caller its request.
    if (!conn->closed_by_server()) return Lease(this, std::move(conn));
    --open_;
  }
  ++open_;  // reserve the slot, connect without holding the lock
  lock.unlock();
  auto fresh = Connection::connect(conninfo_);
  if (!fresh) {
    lock.lock();
    --open_;
    freed_.notify_one();
    return unexpected(std::move(fresh).error());
  }
  return Lease(this, std::make_unique<Connection>(std::move(*fresh)));
}

void Pool::give_back(std::unique_ptr<Connection> conn) {
  // A broken connection, or one left inside a transaction (a forgotten
  // COMMIT, or an exception mid-way), would poison the next borrower.
  bool reusable = conn->healthy() && !conn->in_transaction();
  std::lock_guard lock(mutex_);
  if (reusable) {
    idle_.push_back(std::move(conn));
  } else {
    --open_;
  }
  freed_.notify_one();
}

std::size_t Pool::idle() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

}  // namespace kv::pg

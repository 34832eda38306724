/*
 * Lends PostgreSQL connections from a bounded pool. acquire takes an idle connection, or opens a
 * new one while open_ is below size_. Each Lease's destructor returns its connection through
 * give_back, which keeps it only if it is healthy and outside a transaction.
 */
#include "util/pool.hpp"

namespace kv::gateway::db {

Pool::Pool(std::string conninfo, std::size_t size) : conninfo_(std::move(conninfo)), size_(size) {}

PgResult<std::unique_ptr<Pool::Lease>> Pool::acquire() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !idle_.empty() || open_ < size_; });
  if (!idle_.empty()) {
    auto c = std::move(idle_.back());
    idle_.pop_back();
    return std::make_unique<Lease>(this, std::move(c));
  }
  open_++;
  // The slot is already counted in open_, so the connection can be opened without holding the
  // lock.
  lock.unlock();
  auto c = Connection::open(conninfo_);
  if (!c) {
    std::lock_guard relock(mu_);
    open_--;
    cv_.notify_one();
    return c.error();
  }
  return std::make_unique<Lease>(this, std::move(c.value()));
}

void Pool::give_back(std::unique_ptr<Connection> c) {
  if (c && c->healthy() && c->in_transaction()) c->exec("ROLLBACK");
  std::lock_guard lock(mu_);
  if (c && c->healthy() && !c->in_transaction()) idle_.push_back(std::move(c));
  else open_--;
  cv_.notify_one();
}

Pool::Lease::~Lease() {
  if (pool_ && conn_) pool_->give_back(std::move(conn_));
}

}  // namespace kv::gateway::db

#pragma once
// A fixed-size pool of connections for worker threads. Connections are
// opened on demand, and one that broke or was handed back inside a
// transaction is closed instead of reused.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kv/pg/connection.hpp"

namespace kv::pg {

class Pool;

class Lease {
 public:
  Lease(Lease&& other) noexcept : pool_(other.pool_), conn_(std::move(other.conn_)) { other.pool_ = nullptr; }
  Lease& operator=(Lease&&) = delete;
  ~Lease();
  Connection& operator*() { return *conn_; }
  Connection* operator->() { return conn_.get(); }

 private:
  friend class Pool;
  Lease(Pool* pool, std::unique_ptr<Connection> conn) : pool_(pool), conn_(std::move(conn)) {}
  Pool* pool_;
  std::unique_ptr<Connection> conn_;
};

class Pool {
 public:
  Pool(std::string conninfo, std::size_t size, std::chrono::milliseconds acquire_timeout = std::chrono::seconds(10));
  ~Pool();

  // Waits up to acquire_timeout for a free connection. Fails with 53300
  // when none frees up, or with the connection error when opening fails.
  Expected<Lease, Error> acquire();

  template <class... Args>
  Expected<Result, Error> exec(std::string_view sql, const Args&... args) {
    auto lease = acquire();
    if (!lease) return unexpected(lease.error());
    return (*lease)->exec(sql, args...);
  }
  Expected<Result, Error> exec_params(std::string_view sql, const std::vector<Param>& params) {
    auto lease = acquire();
    if (!lease) return unexpected(lease.error());
    return (*lease)->exec_params(sql, params);
  }
  template <class F>
  auto transaction(F&& fn) -> decltype(fn(std::declval<Connection&>())) {
    auto lease = acquire();
    if (!lease) return unexpected(lease.error());
    return pg::transaction(**lease, std::forward<F>(fn));
  }

  std::size_t size() const { return size_; }
  std::size_t idle() const;

 private:
  friend class Lease;
  void give_back(std::unique_ptr<Connection> conn);

  std::string conninfo_;
  std::size_t size_;
  std::chrono::milliseconds acquire_timeout_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::size_t open_ = 0;  // idle + leased
};

}  // namespace kv::pg

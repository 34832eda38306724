#pragma once
// A fixed-size set of PostgreSQL connections. Callers borrow one for the
// length of a request (blocking on the worker pool, never on an I/O thread);
// a connection that broke or was left inside a transaction is replaced.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "util/pg.hpp"

namespace kv::gateway::db {

class Pool {
 public:
  Pool(std::string conninfo, std::size_t size);

  class Lease {
   public:
    Lease(Pool* pool, std::unique_ptr<Connection> c) : pool_(pool), conn_(std::move(c)) {}
    Lease(Lease&&) = default;
    ~Lease();
    Connection& operator*() { return *conn_; }
    Connection* operator->() { return conn_.get(); }

   private:
    Pool* pool_;
    std::unique_ptr<Connection> conn_;
  };

  PgResult<std::unique_ptr<Lease>> acquire();

 private:
  friend class Lease;
  void give_back(std::unique_ptr<Connection> c);

  std::string conninfo_;
  std::size_t size_;
  std::size_t open_ = 0;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::mutex mu_;
  std::condition_variable cv_;
};

// BEGIN … COMMIT around `body`; any error rolls back and is returned.
template <class F>
auto in_transaction(Connection& c, F&& body) -> decltype(body()) {
  auto begin = c.exec("BEGIN");
  if (!begin) return begin.error();
  auto result = body();
  if (!result) {
    c.exec("ROLLBACK");
    return result;
  }
  auto commit = c.exec("COMMIT");
  if (!commit) return commit.error();
  return result;
}

}  // namespace kv::gateway::db

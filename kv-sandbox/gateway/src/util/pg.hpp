#pragma once
// Thin libpq access for the gateway: one connection, statements always sent
// with bound parameters, failures as values carrying PostgreSQL's fields.
#include <libpq-fe.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace kv::gateway::db {

using Params = std::vector<std::optional<std::string>>;

struct PgError {
  std::string sqlstate;  // empty for connection failures
  std::string message;
  std::string detail;
  std::string hint;
};

struct Rows {
  std::vector<std::string> names;
  std::vector<std::vector<std::optional<std::string>>> values;

  bool empty() const { return values.empty(); }
  const std::optional<std::string>& at(std::size_t row, std::size_t col) const { return values.at(row).at(col); }
  std::string text(std::size_t row, std::size_t col) const { return values.at(row).at(col).value_or(""); }
};

template <class T>
class PgResult {
 public:
  PgResult(T v) : ok_(true), value_(std::move(v)) {}
  PgResult(PgError e) : ok_(false), error_(std::move(e)) {}
  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  T& value() { return value_; }
  T* operator->() { return &value_; }
  T& operator*() { return value_; }
  const PgError& error() const { return error_; }

 private:
  bool ok_;
  T value_{};
  PgError error_{};
};

class Connection {
 public:
  static PgResult<std::unique_ptr<Connection>> open(const std::string& conninfo);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  PgResult<Rows> exec(const std::string& sql, const Params& params = {});
  // Sends the statements in one round trip (libpq pipeline mode) and returns
  // one result per statement; after a failure the rest report that failure.
  std::vector<PgResult<Rows>> pipeline(const std::vector<std::pair<std::string, Params>>& statements);
  bool healthy() const;
  bool in_transaction() const;
  PGconn* raw() { return conn_; }

 private:
  explicit Connection(PGconn* c) : conn_(c) {}
  PgResult<Rows> to_rows(PGresult* r);
  PGconn* conn_;
};

std::string conninfo(const std::string& host, int port, const std::string& db, const std::string& user,
                     const std::string& password);

}  // namespace kv::gateway::db

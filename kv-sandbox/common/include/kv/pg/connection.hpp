#pragma once
// One libpq connection. Every statement is parameterised: values travel as
// text parameters ($1, $2, ...) and never become part of the SQL text.
#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "kv/expected.hpp"
#include "kv/pg/error.hpp"
#include "kv/pg/result.hpp"

struct pg_conn;

namespace kv::pg {

using Param = std::optional<std::string>;  // nullopt is SQL NULL

inline Param to_param(std::nullopt_t) { return std::nullopt; }
inline Param to_param(std::nullptr_t) { return std::nullopt; }
inline Param to_param(const Param& p) { return p; }
inline Param to_param(std::string s) { return Param(std::move(s)); }
inline Param to_param(std::string_view s) { return Param(std::string(s)); }
inline Param to_param(const char* s) { return s ? Param(std::string(s)) : std::nullopt; }
inline Param to_param(bool b) { return Param(b ? "true" : "false"); }
inline Param to_param(const nlohmann::json& j) {
  return Param(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}
template <class T, std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>, int> = 0>
Param to_param(T v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);  // shortest round-trip form
  return Param(std::string(buf, end));
}
template <class T>
Param to_param(const std::optional<T>& v) {
  return v ? to_param(*v) : std::nullopt;
}

// One statement of a pipeline: SQL text and its $n parameters.
struct Statement {
  std::string sql;
  std::vector<Param> params;
};

// A finished PGresult as a Result, or its error as an Error; takes ownership.
// For code that drives a connection's native handle itself (non-blocking I/O).
Expected<Result, Error> take_result(pg_conn* conn, pg_result* res);

class Connection {
 public:
  // Connects with a libpq connection string (see kv::pg_conninfo).
  static Expected<Connection, Error> connect(const std::string& conninfo);

  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;
  ~Connection();

  Expected<Result, Error> exec_params(std::string_view sql, const std::vector<Param>& params);

  template <class... Args>
  Expected<Result, Error> exec(std::string_view sql, const Args&... args) {
    return exec_params(sql, std::vector<Param>{to_param(args)...});
  }

  // Statements without parameters (BEGIN, LISTEN "x", several statements).
  Expected<void, Error> run(std::string_view sql);

  // Sends all statements in one round trip (libpq pipeline mode) and returns
  // one result per statement, in order. Once a statement fails the server
  // skips the rest; they report that same failure. A transaction the batch
  // opened and left failed is rolled back, so the connection comes back idle.
  // A parameter with a NUL byte refuses the whole batch before anything is sent.
  std::vector<Expected<Result, Error>> pipeline(const std::vector<Statement>& statements);

  bool healthy() const;            // connected and not stuck in a failed state
  bool in_transaction() const;     // inside BEGIN ... (idle, active or failed)
  // For an idle connection, without a round trip: the server has closed it
  // (a restart, a shutdown, a terminated backend) or is closing it. Data
  // waiting on an idle connection counts as closing.
  bool closed_by_server() const;
  std::string quote_identifier(std::string_view name) const;  // "name" with quotes doubled
  pg_conn* native() const { return conn_.get(); }

 private:
  struct Closer {
    void operator()(pg_conn* c) const;
  };
  explicit Connection(pg_conn* c) : conn_(c) {}
  std::unique_ptr<pg_conn, Closer> conn_;
};

// Runs fn(connection) between BEGIN and COMMIT; a failed fn (an error value
// or an exception) rolls back. fn returns Expected<T, Error>.
template <class F>
auto transaction(Connection& c, F&& fn) -> decltype(fn(c)) {
  if (auto begun = c.run("BEGIN"); !begun) return unexpected(begun.error());
  try {
    auto result = fn(c);
    if (!result) {
      (void)c.run("ROLLBACK");
      return result;
    }
    if (auto committed = c.run("COMMIT"); !committed) return unexpected(committed.error());
    return result;
  } catch (...) {
    (void)c.run("ROLLBACK");
    throw;
  }
}

}  // namespace kv::pg

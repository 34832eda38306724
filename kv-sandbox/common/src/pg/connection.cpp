#include "kv/pg/connection.hpp"

#include <libpq-fe.h>
#include <poll.h>

namespace kv::pg {
namespace {

std::string field(const PGresult* r, int code) {
  const char* v = PQresultErrorField(r, code);
  return v ? std::string(v) : std::string();
}

std::string trimmed(const char* s) {
  std::string out = s ? s : "";
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

Error connection_error(PGconn* c, std::string_view fallback) {
  std::string msg = c ? trimmed(PQerrorMessage(c)) : std::string();
  return Error{"08006", msg.empty() ? std::string(fallback) : msg, {}, {}};
}

}  // namespace

Expected<Result, Error> take_result(PGconn* conn, PGresult* res) {
  if (!res) return unexpected(connection_error(conn, "no result from the server"));
  switch (PQresultStatus(res)) {
    case PGRES_COMMAND_OK:
    case PGRES_TUPLES_OK:
    case PGRES_EMPTY_QUERY:
      return Result(res);
    default: {
      Error e{field(res, PG_DIAG_SQLSTATE), field(res, PG_DIAG_MESSAGE_PRIMARY), field(res, PG_DIAG_MESSAGE_DETAIL),
              field(res, PG_DIAG_MESSAGE_HINT)};
      if (e.message.empty()) e.message = trimmed(PQresultErrorMessage(res));
      // A server going away says why (57P01 "terminating connection due to
      // administrator command", 57P02 crash of another process) before it
      // closes; to callers it is one thing: the connection is lost (08006),
      // its open transaction rolled back by the server, try again later.
      const bool server_leaving = e.sqlstate == "57P01" || e.sqlstate == "57P02" || e.sqlstate == "57P03";
      if (PQstatus(conn) != CONNECTION_OK || server_leaving)
        e.sqlstate = "08006";
      else if (e.sqlstate.empty())
        e.sqlstate = "XX000";
      PQclear(res);
      return unexpected(std::move(e));
    }
  }
}

namespace {

// libpq takes C strings: an embedded NUL would silently cut the value.
std::optional<Error> nul_in(const std::vector<Param>& params) {
  for (size_t i = 0; i < params.size(); ++i)
    if (params[i] && params[i]->find('\0') != std::string::npos)
      return Error{"22021", "parameter $" + std::to_string(i + 1) + " contains a NUL byte", {}, {}};
  return std::nullopt;
}

std::vector<const char*> raw_values(const std::vector<Param>& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const Param& p : params) values.push_back(p ? p->c_str() : nullptr);
  return values;
}

}  // namespace

void Connection::Closer::operator()(pg_conn* c) const { PQfinish(c); }

Expected<Connection, Error> Connection::connect(const std::string& conninfo) {
  PGconn* c = PQconnectdb(conninfo.c_str());
  if (!c) return unexpected(Error{"08006", "out of memory while connecting", {}, {}});
  if (PQstatus(c) != CONNECTION_OK) {
    Error e = connection_error(c, "connection failed");
    PQfinish(c);
    return unexpected(std::move(e));
  }
  return Connection(c);
}

Connection::~Connection() = default;

Expected<Result, Error> Connection::exec_params(std::string_view sql, const std::vector<Param>& params) {
  if (!conn_) return unexpected(Error{"08003", "connection does not exist", {}, {}});
  if (auto bad = nul_in(params)) return unexpected(std::move(*bad));
  auto values = raw_values(params);
  std::string text(sql);
  PGresult* res = PQexecParams(conn_.get(), text.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                               nullptr, nullptr, 0);
  return take_result(conn_.get(), res);
}

Expected<void, Error> Connection::run(std::string_view sql) {
  if (!conn_) return unexpected(Error{"08003", "connection does not exist", {}, {}});
  std::string text(sql);
  PGresult* res = PQexec(conn_.get(), text.c_str());
  // PQexec returns only the last result of several statements.
  auto r = take_result(conn_.get(), res);
  if (!r) return unexpected(std::move(r).error());
  return {};
}

std::vector<Expected<Result, Error>> Connection::pipeline(const std::vector<Statement>& statements) {
  std::vector<Expected<Result, Error>> out;
  out.reserve(statements.size());
  auto fill = [&](const Error& e) {
    while (out.size() < statements.size()) out.emplace_back(unexpected(e));
    return std::move(out);
  };
  if (!conn_) return fill(Error{"08003", "connection does not exist", {}, {}});
  for (const auto& st : statements)
    if (auto bad = nul_in(st.params)) return fill(*bad);
  if (statements.empty()) return out;

  PGconn* c = conn_.get();
  // A connection left half-way through a pipeline is unusable; dropping it
  // makes healthy() false so a pool closes it instead of lending it again.
  auto broken = [&] {
    Error e = connection_error(c, "pipeline failed");
    conn_.reset();
    return fill(e);
  };
  if (!PQenterPipelineMode(c)) return broken();
  for (const auto& st : statements) {
    auto values = raw_values(st.params);
    if (!PQsendQueryParams(c, st.sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                           nullptr, 0))
      return broken();
  }
  if (!PQpipelineSync(c)) return broken();

  std::optional<Error> failed;
  for (size_t i = 0; i < statements.size(); ++i) {
    PGresult* res = PQgetResult(c);
    if (!res) return broken();
    if (PQresultStatus(res) == PGRES_PIPELINE_ABORTED) {
      PQclear(res);
      out.emplace_back(unexpected(failed.value_or(Error{"25P02", "statement skipped after an earlier failure", {}, {}})));
    } else {
      out.push_back(take_result(c, res));
      if (!out.back() && !failed) failed = out.back().error();
    }
    // Each statement's results end with a NULL.
    while (PGresult* extra = PQgetResult(c)) PQclear(extra);
  }
  PGresult* sync = PQgetResult(c);
  bool synced = sync && PQresultStatus(sync) == PGRES_PIPELINE_SYNC;
  if (sync) PQclear(sync);
  if (!synced || !PQexitPipelineMode(c)) return broken();
  // BEGIN in the batch and a later failure leave the transaction aborted.
  if (failed && PQtransactionStatus(c) == PQTRANS_INERROR) (void)run("ROLLBACK");
  return out;
}

bool Connection::healthy() const {
  return conn_ && PQstatus(conn_.get()) == CONNECTION_OK;
}

bool Connection::closed_by_server() const {
  if (!conn_ || PQstatus(conn_.get()) != CONNECTION_OK) return true;
  // Nothing is due on an idle connection: readable means the server sent its
  // farewell (a FATAL before closing) or the socket reached its end.
  pollfd pfd{PQsocket(conn_.get()), POLLIN, 0};
  return ::poll(&pfd, 1, 0) != 0;
}

bool Connection::in_transaction() const {
  if (!conn_) return false;
  auto s = PQtransactionStatus(conn_.get());
  return s != PQTRANS_IDLE;
}

std::string Connection::quote_identifier(std::string_view name) const {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace kv::pg

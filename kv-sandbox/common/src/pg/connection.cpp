#include "kv/pg/connection.hpp"

#include <libpq-fe.h>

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

// Turns a finished PGresult into a Result or an Error; takes ownership.
Expected<Result, Error> collect(PGconn* conn, PGresult* res) {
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
      if (e.sqlstate.empty()) e.sqlstate = PQstatus(conn) == CONNECTION_OK ? "XX000" : "08006";
      PQclear(res);
      return unexpected(std::move(e));
    }
  }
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
  std::vector<const char*> values;
  values.reserve(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    const Param& p = params[i];
    // libpq takes C strings: an embedded NUL would silently cut the value.
    if (p && p->find('\0') != std::string::npos)
      return unexpected(Error{"22021", "parameter $" + std::to_string(i + 1) + " contains a NUL byte", {}, {}});
    values.push_back(p ? p->c_str() : nullptr);
  }
  std::string text(sql);
  PGresult* res = PQexecParams(conn_.get(), text.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                               nullptr, nullptr, 0);
  return collect(conn_.get(), res);
}

Expected<void, Error> Connection::run(std::string_view sql) {
  if (!conn_) return unexpected(Error{"08003", "connection does not exist", {}, {}});
  std::string text(sql);
  PGresult* res = PQexec(conn_.get(), text.c_str());
  // PQexec returns only the last result of several statements.
  auto r = collect(conn_.get(), res);
  if (!r) return unexpected(std::move(r).error());
  return {};
}

bool Connection::healthy() const {
  return conn_ && PQstatus(conn_.get()) == CONNECTION_OK;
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

/*
 * Wraps libpq: it builds connection strings, opens connections set to UTF-8 and UTC, and runs
 * text-parameter statements singly or batched in pipeline mode. Both paths hand every PGresult to
 * to_rows, which frees it and turns it into Rows of nullable text cells or a PgError with
 * SQLSTATE, message, detail and hint.
 */
#include "util/pg.hpp"

namespace kv::gateway::db {
namespace {

// Gives "" when the result has no such field.
std::string field(const PGresult* r, int code) {
  const char* v = PQresultErrorField(r, code);
  return v ? v : "";
}

// Quotes one conninfo value so spaces or '=' in it cannot split the string. Quotes and backslashes
// get a backslash, so o'k becomes 'o\'k'.
std::string kv_escape(const std::string& v) {
  std::string out = "'";
  for (char c : v) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace

// connect_timeout=5 limits how long open waits on a host that does not answer. The port is an
// integer and needs no quoting.
std::string conninfo(const std::string& host, int port, const std::string& db, const std::string& user,
                     const std::string& password) {
  return "host=" + kv_escape(host) + " port=" + std::to_string(port) + " dbname=" + kv_escape(db) +
         " user=" + kv_escape(user) + " password=" + kv_escape(password) +
         " connect_timeout=5 application_name='kv-gateway'";
}

// A connect failure is reported as SQLSTATE 08006, with libpq's message. The connection object
// still has to be released with PQfinish.
PgResult<std::unique_ptr<Connection>> Connection::open(const std::string& info) {
  PGconn* c = PQconnectdb(info.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    PgError e{"08006", PQerrorMessage(c), "", ""};
    PQfinish(c);
    return e;
  }
  PQsetClientEncoding(c, "UTF8");
  auto conn = std::unique_ptr<Connection>(new Connection(c));
  // The connection is already owned by the unique_ptr here, so a failed SET destroys it and only
  // the error is returned.
  auto tz = conn->exec("SET TimeZone = 'UTC'");
  if (!tz) return tz.error();
  return conn;
}

Connection::~Connection() { PQfinish(conn_); }

bool Connection::healthy() const { return PQstatus(conn_) == CONNECTION_OK; }

// Every state other than idle counts: active, inside a block, a failed block, or unknown.
bool Connection::in_transaction() const { return PQtransactionStatus(conn_) != PQTRANS_IDLE; }

namespace {

// A null pointer sends SQL NULL. The pointers borrow the strings in `params`, which must outlive
// the send.
std::vector<const char*> raw_values(const Params& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  return values;
}

}  // namespace

// No parameter types are given, and text format is used both ways, so the server infers each
// parameter's type.
PgResult<Rows> Connection::exec(const std::string& sql, const Params& params) {
  auto values = raw_values(params);
  PGresult* r = PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                             nullptr, 0);
  return to_rows(r);
}

// Always returns exactly one result per statement, in order. If sending or reading breaks, every
// remaining slot gets the same 08006 error.
std::vector<PgResult<Rows>> Connection::pipeline(const std::vector<std::pair<std::string, Params>>& statements) {
  std::vector<PgResult<Rows>> out;
  auto broken = [&] {
    PgError e{"08006", PQerrorMessage(conn_), "", ""};
    while (out.size() < statements.size()) out.emplace_back(e);
    return out;
  };
  if (!PQenterPipelineMode(conn_)) return broken();
  for (const auto& [sql, params] : statements) {
    auto values = raw_values(params);
    if (!PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                           nullptr, 0))
      return broken();
  }
  // One sync after all sends: the server skips the statements after a failure until it reaches the
  // sync.
  if (!PQpipelineSync(conn_)) return broken();
  std::optional<PgError> aborted;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    PGresult* r = PQgetResult(conn_);
    if (!r) return broken();
    // Skipped statements get a copy of the earlier failure. For example, with three statements
    // where the second fails with 23505, the answer is [rows, 23505, 23505]. 25P02 is used only
    // when no error was recorded.
    if (PQresultStatus(r) == PGRES_PIPELINE_ABORTED) {
      PQclear(r);
      out.emplace_back(aborted.value_or(PgError{"25P02", "statement skipped after an earlier failure", "", ""}));
    } else {
      out.push_back(to_rows(r));
      if (!out.back()) aborted = out.back().error();
    }
    while (PGresult* extra = PQgetResult(conn_)) PQclear(extra);  // the NULL that ends each statement
  }
  // The sync's own result must be read before the connection can leave pipeline mode.
  PGresult* sync = PQgetResult(conn_);
  if (sync) PQclear(sync);
  PQexitPipelineMode(conn_);
  return out;
}

PgResult<Rows> Connection::to_rows(PGresult* r) {
  std::unique_ptr<PGresult, decltype(&PQclear)> guard(r, &PQclear);
  auto status = PQresultStatus(r);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    // With no result, or a dropped connection, the error comes from the connection's message, not
    // from result fields.
    if (!r || PQstatus(conn_) != CONNECTION_OK) return PgError{"08006", PQerrorMessage(conn_), "", ""};
    return PgError{field(r, PG_DIAG_SQLSTATE), field(r, PG_DIAG_MESSAGE_PRIMARY), field(r, PG_DIAG_MESSAGE_DETAIL),
                   field(r, PG_DIAG_MESSAGE_HINT)};
  }
  Rows rows;
  int nf = PQnfields(r), nt = PQntuples(r);
  for (int f = 0; f < nf; ++f) rows.names.emplace_back(PQfname(r, f));
  rows.values.resize(nt);
  for (int t = 0; t < nt; ++t) {
    rows.values[t].reserve(nf);
    for (int f = 0; f < nf; ++f)
      rows.values[t].push_back(PQgetisnull(r, t, f) ? std::nullopt
                                                   : std::optional<std::string>(std::string(
                                                         PQgetvalue(r, t, f), PQgetlength(r, t, f))));
  }
  return rows;
}

}  // namespace kv::gateway::db

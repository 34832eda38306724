#include "util/pg.hpp"

namespace kv::gateway::db {
namespace {

std::string field(const PGresult* r, int code) {
  const char* v = PQresultErrorField(r, code);
  return v ? v : "";
}

std::string kv_escape(const std::string& v) {
  std::string out = "'";
  for (char c : v) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace

std::string conninfo(const std::string& host, int port, const std::string& db, const std::string& user,
                     const std::string& password) {
  return "host=" + kv_escape(host) + " port=" + std::to_string(port) + " dbname=" + kv_escape(db) +
         " user=" + kv_escape(user) + " password=" + kv_escape(password) +
         " connect_timeout=5 application_name='kv-gateway'";
}

PgResult<std::unique_ptr<Connection>> Connection::open(const std::string& info) {
  PGconn* c = PQconnectdb(info.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    PgError e{"08006", PQerrorMessage(c), "", ""};
    PQfinish(c);
    return e;
  }
  PQsetClientEncoding(c, "UTF8");
  auto conn = std::unique_ptr<Connection>(new Connection(c));
  auto tz = conn->exec("SET TimeZone = 'UTC'");
  if (!tz) return tz.error();
  return conn;
}

Connection::~Connection() { PQfinish(conn_); }

bool Connection::healthy() const { return PQstatus(conn_) == CONNECTION_OK; }

bool Connection::in_transaction() const { return PQtransactionStatus(conn_) != PQTRANS_IDLE; }

PgResult<Rows> Connection::exec(const std::string& sql, const Params& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  PGresult* r = PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                             nullptr, 0);
  std::unique_ptr<PGresult, decltype(&PQclear)> guard(r, &PQclear);
  auto status = PQresultStatus(r);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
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

#include "rest/rest_service.hpp"

#include <libpq-fe.h>

#include <memory>

#include "db/impersonation.hpp"
#include "rest/request.hpp"
#include "rest/response.hpp"
#include "rest/statement.hpp"
#include "util/errors.hpp"

namespace kv::gateway::rest {
namespace {

bool starts(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// A model miss may only mean the model is stale.
bool stale_model_hint(const ApiError& e) {
  for (Err miss : {Err::UnknownTable, Err::UnknownFunction, Err::NoRelationship, Err::UnknownPayloadColumn,
                   Err::UnknownColumn})
    if (e.code == spec_of(miss).code) return true;
  return false;
}

// Sends PostgreSQL a cancel request for the connection's running statement
// when the client disconnects, for as long as this object lives.
class CancelOnDisconnect {
 public:
  CancelOnDisconnect(pg::Connection& c, const std::shared_ptr<kv::http::Disconnect>& disconnect)
      : cancel_(disconnect ? PQgetCancel(c.native()) : nullptr, &PQfreeCancel) {
    if (cancel_)
      watch_ = kv::http::Disconnect::watch(disconnect, [this] {
        char why[256];
        (void)PQcancel(cancel_.get(), why, sizeof why);
      });
  }

 private:
  std::unique_ptr<PGcancel, decltype(&PQfreeCancel)> cancel_;
  kv::http::Disconnect::Watch watch_;  // declared last: stops before cancel_ is freed
};

// BEGIN, the caller's role and claims, and the statement in one round trip.
// A table read changes nothing, so its COMMIT rides along too; a write
// waits for the row-count check before it commits.
std::vector<pg::Statement> request_batch(const Identity& who, const std::string& method, const std::string& path,
                                         Statement st, bool read_only) {
  std::vector<pg::Statement> batch{
      {"BEGIN", {}}, db::impersonation(who, method, "/rest/v1/" + path), {std::move(st.sql), std::move(st.params)}};
  if (read_only) batch.push_back({"COMMIT", {}});
  return batch;
}

bool missing_in_database(const pg::Error& e) { return e.sqlstate == "42703" || e.sqlstate == "42P01"; }

}  // namespace

Response RestService::handle(const Request& req, const std::string& path, const Identity& who) {
  if (!acceptable(req))
    return error_response(fail(Err::NotAcceptable, "None of these media types are available: " +
                                                          std::string(req.header("accept"))));
  return run(req, path, who, false);
}

Response RestService::run(const Request& req, const std::string& path, const Identity& who,
                              bool retried) {
  auto schema = schema_.get();
  // Decoded by the server, which refuses %00 and broken escapes.
  const auto& params = req.query;
  bool rollback = false;
  Preferences prefs = parse_prefer(header_all(req, "prefer"), rollback);
  const bool singular = wants_object(req);
  const bool is_rpc = starts(path, "rpc/");
  const bool head = req.method == "HEAD";

  Statement st;
  std::optional<long long> offset;
  bool has_embeds = false;
  if (is_rpc) {
    std::string name = path.substr(4);
    nlohmann::json args = nlohmann::json::object();
    if (req.method == "POST") {
      if (!req.body.empty()) {
        auto parsed = kv::http::parse_json(req.body);
        if (!parsed) return error_response(invalid_json(parsed.error()));
        args = std::move(*parsed);
      }
    } else if (req.method == "GET" || head) {
      for (const auto& [k, v] : params) args[k] = v;
    } else {
      return error_response(fail(Err::RpcMethod));
    }
    auto plan = plan_rpc(*schema, name, args);
    if (!plan) {
      if (!retried && stale_model_hint(plan.error()) && schema_.refresh()) return run(req, path, who, true);
      return error_response(plan.error());
    }
    st = rpc_sql(*schema, *plan);
  } else {
    const std::string& table = path;
    Action action;
    if (req.method == "GET" || head) action = Action::Read;
    else if (req.method == "POST") action = Action::Insert;
    else if (req.method == "PATCH") action = Action::Update;
    else if (req.method == "DELETE") action = Action::Delete;
    else return error_response(fail(Err::UnsupportedMethod, "Unsupported HTTP method: " + req.method));
    auto query = parse_query(params);
    if (!query) return error_response(query.error());
    offset = query->offset;
    for (const auto& item : query->select) has_embeds = has_embeds || item.kind == SelectItem::Kind::Embed;
    nlohmann::json body;
    if (action == Action::Insert || action == Action::Update) {
      auto parsed = kv::http::parse_json(req.body);
      if (!parsed) return error_response(invalid_json(parsed.error()));
      body = std::move(*parsed);
    }
    auto plan = plan_table(*schema, table, action, *query, prefs,
                           action == Action::Insert || action == Action::Update ? &body : nullptr);
    if (!plan) {
      if (!retried && stale_model_hint(plan.error()) && schema_.refresh()) return run(req, path, who, true);
      return error_response(plan.error());
    }
    st = table_sql(*schema, *plan);
  }

  std::optional<LongRequestGate::Pass> pass;
  if (is_rpc || who.role == "anon" || has_embeds) {
    pass = long_gate_.enter(std::chrono::seconds(10));
    if (!pass)
      return error_response(fail(Err::PoolTimeout));
  }
  auto lease = pool_.acquire();
  if (!lease) return error_response(from_pg(lease.error(), who.role));
  pg::Connection& c = **lease;
  // A client that goes away cancels its statement: nobody would read the
  // answer, and the connection goes back to the pool at once.
  CancelOnDisconnect cancel(c, req.disconnect);
  auto fail = [&](const ApiError& e) {
    (void)c.exec("ROLLBACK");
    return error_response(e);
  };
  const bool read_only = !is_rpc && (req.method == "GET" || head) && !rollback;
  auto results = c.pipeline(request_batch(who, req.method, path, std::move(st), read_only));
  if (!results[0]) return fail(from_pg(results[0].error(), who.role));
  if (!results[1]) return fail(from_pg(results[1].error(), who.role));
  auto& rows = results[2];
  if (!rows) {
    ApiError e = from_pg(rows.error(), who.role);
    // A column or relation missing in the database but present in the model.
    if (!retried && missing_in_database(rows.error())) {
      (void)c.exec("ROLLBACK");
      if (schema_.refresh()) return run(req, path, who, true);
      return error_response(e);
    }
    return fail(e);
  }
  StatementRows out = statement_rows(*rows);

  if (read_only && !results[3]) return fail(from_pg(results[3].error(), who.role));
  if (singular && out.count != 1) {
    ApiError e =
        error_of(Err::RowCountNotOne, std::nullopt, "The result contains " + std::to_string(out.count) + " rows");
    return read_only ? error_response(e) : fail(e);
  }
  if (!read_only)
    if (auto end = c.exec(rollback ? "ROLLBACK" : "COMMIT"); !end) return error_response(from_pg(end.error(), who.role));

  return rows_response(req, {is_rpc, singular, prefs.representation, offset}, std::move(out));
}

bool RestService::start_read(const std::shared_ptr<const Request>& req, const std::string& path, const Identity& who,
                             const kv::http::Responder& respond) {
  if (!reads_ || !workers_) return false;
  if ((req->method != "GET" && req->method != "HEAD") || starts(path, "rpc/") || who.role == "anon") return false;
  if (!acceptable(*req)) return false;
  bool rollback = false;
  Preferences prefs = parse_prefer(header_all(*req, "prefer"), rollback);
  if (rollback) return false;
  // Whatever would need the schema loaded, or the model refreshed, or ends in
  // an error before the database: the blocking path handles it.
  auto schema = schema_.loaded();
  if (!schema) return false;
  auto query = parse_query(req->query);
  if (!query) return false;
  for (const auto& item : query->select)
    if (item.kind == SelectItem::Kind::Embed) return false;
  auto plan = plan_table(*schema, path, Action::Read, *query, prefs, nullptr);
  if (!plan) return false;
  const AnswerShape shape{false, wants_object(*req), prefs.representation, query->offset};
  return reads_->run(
      request_batch(who, req->method, path, table_sql(*schema, *plan), true),
      [this, req, path, who, shape, respond](db::PipelineResults results) {
        finish_read(req, path, who, shape, std::move(results), respond);
      },
      req->disconnect);
}

// The answer to a read start_read sent, as run() gives it. A failed batch
// has been rolled back already.
void RestService::finish_read(const std::shared_ptr<const Request>& req, const std::string& path, const Identity& who,
                              const AnswerShape& shape, db::PipelineResults results,
                              const kv::http::Responder& respond) {
  for (std::size_t i : {0, 1})
    if (!results[i]) return respond(error_response(from_pg(results[i].error(), who.role)));
  auto& rows = results[2];
  if (!rows) {
    if (missing_in_database(rows.error())) {
      // The model may be stale: refresh it and plan again, off this thread.
      ApiError e = from_pg(rows.error(), who.role);
      workers_->post([this, req, path, who, respond, e] {
        respond(schema_.refresh() ? run(*req, path, who, true) : error_response(e));
      });
      return;
    }
    return respond(error_response(from_pg(rows.error(), who.role)));
  }
  StatementRows out = statement_rows(*rows);
  if (!results[3]) return respond(error_response(from_pg(results[3].error(), who.role)));
  if (shape.singular && out.count != 1)
    return respond(error_response(
        error_of(Err::RowCountNotOne, std::nullopt, "The result contains " + std::to_string(out.count) + " rows")));
  respond(rows_response(*req, shape, std::move(out)));
}

}  // namespace kv::gateway::rest

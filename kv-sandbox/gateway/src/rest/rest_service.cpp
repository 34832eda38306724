#include "rest/rest_service.hpp"

#include <libpq-fe.h>

#include <memory>

#include "kv/http/json_body.hpp"
#include "db/impersonation.hpp"
#include "util/errors.hpp"
#include "rest/plan.hpp"

namespace kv::gateway::rest {
namespace {

bool starts(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

int status_for_sqlstate(const std::string& code, const std::string& role) {
  if (code == "23503" || code == "23505") return 409;
  if (code == "42501") return role == "anon" ? 401 : 403;
  if (code == "42883" || code == "42P01") return 404;
  if (code == "25006") return 405;
  if (code == "P0001") return 400;
  if (starts(code, "08") || starts(code, "53")) return 503;
  if (starts(code, "54")) return 413;
  if (starts(code, "0L") || starts(code, "0P") || starts(code, "28")) return 403;
  for (const char* c : {"09", "25", "2D", "38", "39", "3B", "40", "55", "57", "58", "F0", "HV", "P0", "XX"})
    if (starts(code, c)) return 500;
  return 400;
}

Preferences parse_prefer(const std::string& header, bool& rollback) {
  Preferences p;
  std::size_t pos = 0;
  while (pos <= header.size()) {
    auto comma = header.find(',', pos);
    std::string tok = header.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    auto b = tok.find_first_not_of(' ');
    tok = b == std::string::npos ? "" : tok.substr(b, tok.find_last_not_of(' ') - b + 1);
    if (tok == "return=representation") p.representation = true;
    else if (tok == "resolution=merge-duplicates") p.resolution = Resolution::MergeDuplicates;
    else if (tok == "resolution=ignore-duplicates") p.resolution = Resolution::IgnoreDuplicates;
    else if (starts(tok, "count=")) p.count_exact = true;
    else if (tok == "tx=rollback") rollback = true;
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return p;
}

bool wants_object(const Request& req) {
  return req.header("accept").find("application/vnd.pgrst.object+json") != std::string_view::npos;
}

bool acceptable(const Request& req) {
  const std::string_view accept = req.header("accept");
  if (accept.empty()) return true;
  for (const char* ok : {"application/json", "application/vnd.pgrst.object+json", "application/vnd.pgrst.array+json",
                         "*/*", "application/*"})
    if (accept.find(ok) != std::string_view::npos) return true;
  return false;
}

// A model miss may only mean the model is stale.
bool stale_model_hint(const ApiError& e) {
  for (Err miss : {Err::UnknownTable, Err::UnknownFunction, Err::NoRelationship, Err::UnknownPayloadColumn,
                   Err::UnknownColumn})
    if (e.code == spec_of(miss).code) return true;
  return false;
}

ApiError invalid_json(kv::http::JsonError why) {
  return error_of(Err::InvalidJson, std::nullopt,
                   why == kv::http::JsonError::too_deep
                       ? "The request body nests deeper than " + std::to_string(kv::http::default_json_depth) + " levels"
                       : "The request body is not valid JSON",
                  std::nullopt);
}

Response error_response(const ApiError& e) { return Response::json(e.status, e.to_json()); }
Response error_response(const kv::Unexpected<ApiError>& e) { return error_response(e.error); }

std::string content_range(long long count, std::optional<long long> offset, std::optional<long long> total) {
  long long from = offset.value_or(0);
  std::string range = count > 0 ? std::to_string(from) + "-" + std::to_string(from + count - 1) : "*";
  return range + "/" + (total ? std::to_string(*total) : "*");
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

}  // namespace

ApiError from_pg(const pg::Error& e, const std::string& role) {
  if (e.sqlstate.empty() || e.sqlstate == "08006")
    return error_of(Err::DatabaseUnavailable);
  ApiError out;
  out.status = status_for_sqlstate(e.sqlstate, role);
  out.code = e.sqlstate;
  out.message = e.message;
  if (!e.detail.empty()) out.details = e.detail;
  if (!e.hint.empty()) out.hint = e.hint;
  return out;
}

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
  // BEGIN, the caller's role and claims, and the statement in one round trip.
  // A table read changes nothing, so its COMMIT rides along too; a write
  // waits for the row-count check before it commits.
  const bool read_only = !is_rpc && (req.method == "GET" || head) && !rollback;
  std::vector<pg::Statement> batch{
      {"BEGIN", {}}, db::impersonation(who, req.method, "/rest/v1/" + path), {st.sql, st.params}};
  if (read_only) batch.push_back({"COMMIT", {}});
  auto results = c.pipeline(batch);
  if (!results[0]) return fail(from_pg(results[0].error(), who.role));
  if (!results[1]) return fail(from_pg(results[1].error(), who.role));
  auto& rows = results[2];
  if (!rows) {
    ApiError e = from_pg(rows.error(), who.role);
    // A column or relation missing in the database but present in the model.
    if (!retried && (rows.error().sqlstate == "42703" || rows.error().sqlstate == "42P01")) {
      (void)c.exec("ROLLBACK");
      if (schema_.refresh()) return run(req, path, who, true);
      return error_response(e);
    }
    return fail(e);
  }
  long long count = std::stoll(cell(*rows, 0, 0));
  std::optional<std::string> body = rows->get<std::optional<std::string>>(0, 1);
  std::optional<long long> total;
  if (rows->columns() > 2 && !rows->is_null(0, 2)) total = std::stoll(cell(*rows, 0, 2));

  if (read_only && !results[3]) return fail(from_pg(results[3].error(), who.role));
  if (singular && count != 1) {
    ApiError e = error_of(Err::RowCountNotOne, std::nullopt, "The result contains " + std::to_string(count) + " rows");
    return read_only ? error_response(e) : fail(e);
  }
  if (!read_only)
    if (auto end = c.exec(rollback ? "ROLLBACK" : "COMMIT"); !end) return error_response(from_pg(end.error(), who.role));

  Response res;
  const char* content_type =
      singular ? "application/vnd.pgrst.object+json; charset=utf-8" : "application/json; charset=utf-8";
  if (singular && body) {
    auto arr = nlohmann::json::parse(*body, nullptr, false);
    body = arr.is_array() && !arr.empty() ? arr[0].dump() : *body;
  }
  if (is_rpc) {
    res.status = 200;
    res.body = body.value_or("null");
  } else if (req.method == "GET" || head) {
    res.status = 200;
    res.body = body.value_or("[]");
    res.headers.add("Content-Range", content_range(count, offset, total));
  } else {
    bool representation = prefs.representation;
    res.status = req.method == "POST" ? 201 : (representation ? 200 : 204);
    if (representation) res.body = body.value_or("[]");
    res.headers.add("Content-Range", content_range(count, std::nullopt, std::nullopt));
  }
  if (!res.body.empty() || res.status == 200) res.headers.set("Content-Type", content_type);
  if (head) res.body.clear();
  return res;
}

}  // namespace kv::gateway::rest

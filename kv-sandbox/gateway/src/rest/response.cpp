/*
 * Turns the single row a statement returns into an HTTP answer, and PostgreSQL errors into
 * PostgREST-style ApiErrors. statement_rows reads the count, the optional JSON body and the
 * optional total from that row. rows_response then picks the status, Content-Range and
 * Content-Type from the method and the AnswerShape, and narrows the body to one element for
 * singular answers. from_pg builds the error, using status_for_sqlstate for the status.
 */
#include "rest/response.hpp"

#include "util/db.hpp"
#include "util/errors.hpp"

namespace kv::gateway::rest {
namespace {

bool starts(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// Exact codes are checked before class prefixes. A code that matches nothing, such as one starting
// "22", falls through to 400.
int status_for_sqlstate(const std::string& code, const std::string& role) {
  if (code == "23503" || code == "23505") return 409;
  // The same code gives 401 to the "anon" role and 403 to any other role.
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

// With count 10, offset 20 and total 57 the result is "20-29/57". With count 0 the range is "*",
// and with no total the part after the slash is "*".
std::string content_range(long long count, std::optional<long long> offset, std::optional<long long> total) {
  long long from = offset.value_or(0);
  std::string range = count > 0 ? std::to_string(from) + "-" + std::to_string(from + count - 1) : "*";
  return range + "/" + (total ? std::to_string(*total) : "*");
}

// The one element of a one-row answer, as PostgreSQL wrote it. A table's
// rows come as json_agg's "[<row>]", so the row is what the brackets hold:
// cut out, not parsed and written again, which would cost time and turn
// numbers beyond a double's precision (amounts, bigint ids) into others. A
// procedure's value may itself be an array of any length: that one is parsed.
std::string single_element(std::string body, bool is_rpc, long long count) {
  if (!is_rpc && count == 1 && body.size() >= 2 && body.front() == '[' && body.back() == ']')
    return body.substr(1, body.size() - 2);
  // Parsing runs without exceptions. Invalid JSON gives a discarded value that is not an array, so
  // the body is returned unchanged, and an empty array is also returned as it is.
  auto arr = nlohmann::json::parse(body, nullptr, false);
  return arr.is_array() && !arr.empty() ? arr[0].dump() : body;
}

}  // namespace

StatementRows statement_rows(const pg::Result& r) {
  StatementRows out;
  // Column 0 holds the count as text and column 1 the possibly null body. The total is read only
  // when a third column exists and is not null.
  out.count = std::stoll(cell(r, 0, 0));
  out.body = r.get<std::optional<std::string>>(0, 1);
  if (r.columns() > 2 && !r.is_null(0, 2)) out.total = std::stoll(cell(r, 0, 2));
  return out;
}

Response rows_response(const Request& req, const AnswerShape& shape, StatementRows rows) {
  auto& body = rows.body;
  Response res;
  const char* content_type =
      shape.singular ? "application/vnd.pgrst.object+json; charset=utf-8" : "application/json; charset=utf-8";
  // Narrowing happens before the defaults below, so a null body stays null and still gets "null"
  // or "[]".
  if (shape.singular && body) *body = single_element(std::move(*body), shape.is_rpc, rows.count);
  if (shape.is_rpc) {
    res.status = 200;
    res.body = body.value_or("null");
  } else if (req.method == "GET" || req.method == "HEAD") {
    res.status = 200;
    res.body = body.value_or("[]");
    res.headers.add("Content-Range", content_range(rows.count, shape.offset, rows.total));
  } else {
    const bool representation = shape.representation;
    // POST always gives 201. PATCH and DELETE give 200 with return=representation and 204 without
    // it.
    res.status = req.method == "POST" ? 201 : (representation ? 200 : 204);
    if (representation) res.body = body.value_or("[]");
    res.headers.add("Content-Range", content_range(rows.count, std::nullopt, std::nullopt));
  }
  // A 204, or a 201 with no body, gets no Content-Type.
  if (!res.body.empty() || res.status == 200) res.headers.set("Content-Type", content_type);
  // HEAD builds the same headers as GET and then drops the body.
  if (req.method == "HEAD") res.body.clear();
  return res;
}

ApiError from_pg(const pg::Error& e, const std::string& role) {
  // An empty SQLSTATE or 08006 becomes the generic database-unavailable error instead of being
  // mapped.
  if (e.sqlstate.empty() || e.sqlstate == "08006")
    return error_of(Err::DatabaseUnavailable);
  ApiError out;
  out.status = status_for_sqlstate(e.sqlstate, role);
  out.code = e.sqlstate;
  out.message = e.message;
  // Detail and hint are set only when PostgreSQL sent them non-empty.
  if (!e.detail.empty()) out.details = e.detail;
  if (!e.hint.empty()) out.hint = e.hint;
  return out;
}

Response error_response(const ApiError& e) { return Response::json(e.status, e.to_json()); }
Response error_response(const kv::Unexpected<ApiError>& e) { return error_response(e.error); }


}  // namespace kv::gateway::rest

/*
 * Turns the two agent HTTP routes into calls on the assistant and the store, and answers every
 * failure as JSON {"error": "CODE: reason"}. Each handler first authenticates the bearer token
 * into a Caller, then parses the body into a request struct through read_recommend or
 * read_decision, and returns the first error Response it meets. Both handlers run on the worker
 * pool with a 16 KiB body limit.
 */
#include "routes.hpp"

#include "kv/http/json_body.hpp"
#include "kv/jwt.hpp"
#include "kv/log.hpp"

namespace kv::agent {

using http::Request;
using http::Response;
using nlohmann::json;

namespace {

Response refuse(unsigned status, const std::string& error) { return Response::json(status, {{"error", error}}); }
Response bad_request(const std::string& reason) { return refuse(400, "BAD_REQUEST: " + reason); }

std::variant<json, Response> json_object(const Request& req) {
  auto body = http::parse_json(req.body);
  // A body nested too deeply gets its own message, and any other parse failure reads as not JSON.
  if (!body) return bad_request(body.error() == http::JsonError::too_deep ? "the body nests too deeply" : "the body is not JSON");
  if (!body->is_object()) return bad_request("the body must be a JSON object");
  return std::move(*body);
}

// An all-whitespace string trims to empty; otherwise leading and trailing whitespace are removed,
// so "  hi\n" becomes "hi".
std::string trim(const std::string& s) {
  const char* space = " \t\r\n\v\f";
  const auto first = s.find_first_not_of(space);
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

}  // namespace

// Accepts the 36-character 8-4-4-4-12 form, with hyphens at positions 8, 13, 18 and 23 and hex
// digits of either case everywhere else; only the shape is checked.
bool is_uuid(std::string_view t) {
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

std::variant<RecommendRequest, Response> read_recommend(const Request& req) {
  auto parsed = json_object(req);
  if (auto* r = std::get_if<Response>(&parsed)) return std::move(*r);
  const json& body = std::get<json>(parsed);
  auto sub = body.find("sub_account_id");
  if (sub == body.end() || !sub->is_string()) return bad_request("sub_account_id must be a text");
  if (!is_uuid(sub->get<std::string>())) return bad_request("sub_account_id must be a UUID");
  auto prompt = body.find("prompt");
  // prompt may be absent, null or a string, and the first two leave it empty.
  if (prompt != body.end() && !prompt->is_string() && !prompt->is_null()) return bad_request("prompt must be a text");
  RecommendRequest r;
  r.sub_account_id = sub->get<std::string>();
  if (prompt != body.end() && prompt->is_string()) r.prompt = trim(prompt->get<std::string>());
  // The limit applies after trimming and counts bytes, so 4000 ASCII letters pass, but the same
  // number of multibyte characters may not.
  if (r.prompt.size() > kMaxPromptBytes)
    return bad_request("prompt is longer than " + std::to_string(kMaxPromptBytes) + " bytes");
  return r;
}

std::variant<DecisionRequest, Response> read_decision(const Request& req) {
  auto parsed = json_object(req);
  if (auto* r = std::get_if<Response>(&parsed)) return std::move(*r);
  const json& body = std::get<json>(parsed);
  auto status = body.find("status");
  // "accepted" and "dismissed" are the only statuses a caller may set.
  if (status == body.end() || !status->is_string() ||
      (status->get<std::string>() != "accepted" && status->get<std::string>() != "dismissed"))
    return bad_request("status must be \"accepted\" or \"dismissed\"");
  return DecisionRequest{status->get<std::string>()};
}

std::variant<Caller, Response> authenticate(const Request& req, const std::string& secret) {
  auto token = req.bearer_token();
  // An Authorization header with no token, or with an empty one, is refused before the signature
  // is checked.
  if (!token || token->empty()) return refuse(401, "UNAUTHORIZED: missing bearer token");
  auto claims = jwt::verify(*token, secret);
  if (!claims) return refuse(401, "UNAUTHORIZED: " + std::string(jwt::to_string(claims.error())));
  auto role = claims->find("role");
  auto sub = claims->find("sub");
  // Only a token with role "authenticated" and a UUID sub counts as a user session; the sub
  // becomes user_id, and the raw token is kept in the Caller.
  if (role == claims->end() || !role->is_string() || *role != "authenticated" || sub == claims->end() ||
      !sub->is_string() || !is_uuid(sub->get<std::string>()))
    return refuse(401, "UNAUTHORIZED: not a user session");
  Caller c;
  c.user_id = sub->get<std::string>();
  c.token = std::string(*token);
  // Questions that show no language of their own are answered in the user's.
  auto meta = claims->find("user_metadata");
  if (meta != claims->end() && meta->is_object()) {
    auto lang = meta->find("language");
    if (lang != meta->end() && lang->is_string())
      c.language = language_from_code(lang->get<std::string>()).value_or(Language::en);
  }
  return c;
}

void add_routes(http::Router& router, Assistant& assistant, Store& store, WorkerPool& workers, const std::string& secret) {
  http::RouteOptions small;
  small.body_limit = 16 * 1024;

  // The lambda holds references to assistant and secret, so both must outlive the router.
  router.post("/agent/recommend", http::on_pool(workers, [&assistant, &secret](const Request& req) {
    auto who = authenticate(req, secret);
    if (auto* r = std::get_if<Response>(&who)) return std::move(*r);
    auto body = read_recommend(req);
    if (auto* r = std::get_if<Response>(&body)) return std::move(*r);
    const auto& ask = std::get<RecommendRequest>(body);
    auto answer = assistant.recommend(std::get<Caller>(who), ask.sub_account_id, ask.prompt);
    // A refusal from the assistant passes through with its own status and error text.
    if (!answer) return refuse(answer.error().status, answer.error().error);
    return Response::json(200, {{"runId", answer->run_id},
                                {"answer", answer->text},
                                {"recommendationIds", answer->recommendation_ids}});
  }), small);

  router.post("/agent/recommendations/{id}/decision", http::on_pool(workers, [&store, &secret](const Request& req) {
    auto who = authenticate(req, secret);
    if (auto* r = std::get_if<Response>(&who)) return std::move(*r);
    const std::string id(req.param("id").value_or(""));
    // The id is only length-checked here and need not be a UUID; the store's lookup by id and user
    // decides whether it exists.
    if (id.empty() || id.size() > 64) return bad_request("the recommendation id must be 1 to 64 characters");
    auto body = read_decision(req);
    if (auto* r = std::get_if<Response>(&body)) return std::move(*r);
    auto outcome = store.decide(std::get<Caller>(who).user_id, id, std::get<DecisionRequest>(body).status);
    // The database error is logged, and only a generic 503 goes back to the client.
    if (!outcome) {
      kv::log::write(kv::log::Level::error, "agent", "database: " + outcome.error());
      return refuse(503, "STORAGE_FAILURE: the assistant cannot reach its database");
    }
    switch (*outcome) {
      case DecisionOutcome::recorded:
      // Repeating the decision that is already recorded gets the same 200 answer as a fresh one.
      case DecisionOutcome::unchanged: return Response::json(200, {{"ok", true}});
      case DecisionOutcome::expired: return refuse(409, "RECOMMENDATION_EXPIRED: the recommendation has expired");
      case DecisionOutcome::decided: return refuse(409, "ALREADY_DECIDED: the recommendation was already decided");
      case DecisionOutcome::not_found: break;
    }
    // not_found also covers recommendations that belong to other users, because the store matches
    // on both id and user.
    return refuse(404, "RECOMMENDATION_NOT_FOUND: no such recommendation of yours");
  }), small);
}

}  // namespace kv::agent

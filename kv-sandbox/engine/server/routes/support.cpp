/*
 * Shared HTTP plumbing for the engine's routes. It builds refusals in one JSON shape and turns an
 * engine Answer into a response. authenticate turns a bearer token and an optional Idempotency-Key
 * into a Caller, or into the Response to send instead. authenticated runs that check on the worker
 * pool and calls the route's function only when it yields a Caller.
 */
#include "support.hpp"

#include <cstdio>

namespace kv::engine::routes {

Response error(unsigned status, Reject kind, const std::string& reason) {
  // Every refusal body is {"error": <Rejection wire form>}, so clients read one field whatever the
  // status.
  return Response::json(status, {{"error", Rejection{kind, reason}.wire()}});
}
Response bad_request(const std::string& reason) { return error(400, Reject::BadRequest, reason); }
Response storage_down() { return error(503, Reject::StorageFailure); }

Response to_response(const Answer& a) {
  Response r = Response::json(static_cast<unsigned>(a.status), a.body);
  // Marks a stored answer sent again, so the client can tell it from a fresh result.
  if (a.replayed) r.headers.set("X-Idempotent-Replay", "true");
  // Zero or negative timings add no header. 2.5 ms becomes "db;dur=2.500"; snprintf truncates
  // rather than overruns the 48 bytes.
  if (a.db_ms > 0) {
    char timing[48];
    std::snprintf(timing, sizeof timing, "db;dur=%.3f", a.db_ms);
    r.headers.set("Server-Timing", timing);
  }
  return r;
}

namespace {

// Bearer token of the gateway (same secret) -> the user id; or the refusal to send.
std::variant<Caller, Response> authenticate(const Request& req, Engine& engine, const std::string& secret,
                                            bool replay) {
  auto token = req.bearer_token();
  if (!token || token->empty()) return error(401, Reject::Unauthorized, "missing bearer token");
  auto claims = jwt::verify(*token, secret);
  if (!claims) return error(401, Reject::Unauthorized, std::string(jwt::to_string(claims.error())));
  auto role = claims->find("role");
  auto sub = claims->find("sub");
  // A correctly signed token is still refused unless role is exactly the string "authenticated"
  // and sub is a string.
  if (role == claims->end() || !role->is_string() || *role != "authenticated" || sub == claims->end() ||
      !sub->is_string())
    return error(401, Reject::Unauthorized, "not a user session");
  Caller c{(*claims)["sub"].get<std::string>(), {}};
  const std::string_view key = req.header("Idempotency-Key");
  if (!key.empty()) {
    if (key.size() > 200) return bad_request("Idempotency-Key is longer than 200 characters");
    // Only bytes 0x21 to 0x7e pass, so spaces, control bytes and non-ASCII bytes are refused.
    for (char ch : key)
      if (static_cast<unsigned char>(ch) < 0x21 || static_cast<unsigned char>(ch) > 0x7e)
        return bad_request("Idempotency-Key must be printable ASCII");
    c.idempotency_key = std::string(key);
  }
  // The user is loaded before any replay lookup or handler runs; a failed load answers 503.
  if (auto loaded = engine.ensure_user(c.user); !loaded) return storage_down();
  if (replay && !c.idempotency_key.empty()) {
    // A key already answered gets that answer back, whatever the body says now.
    auto stored = engine.store().find_answer(c.user, c.idempotency_key);
    // The outer optional failing means the lookup itself failed; an empty inner value means the
    // key has no stored answer yet.
    if (!stored) return storage_down();
    if (*stored) {
      auto body = nlohmann::json::parse((*stored)->body, nullptr, false);
      // A stored body that no longer parses is replaced by a STORAGE_FAILURE error but keeps its
      // stored status.
      return to_response({(*stored)->status, body.is_discarded() ? nlohmann::json{{"error", "STORAGE_FAILURE"}} : body, true});
    }
  }
  return c;
}

}  // namespace

namespace {
http::Handler authenticated(const Context& ctx, Authed fn, bool replay) {
  // Engine and secret are captured by reference, so the objects Context refers to must outlive the
  // handler.
  return http::on_pool(ctx.workers, [&engine = ctx.engine, &secret = ctx.secret, fn = std::move(fn), replay](const Request& req) {
    auto who = authenticate(req, engine, secret, replay);
    if (auto* refusal = std::get_if<Response>(&who)) return std::move(*refusal);
    return fn(req, std::get<Caller>(who));
  });
}
}  // namespace

http::Handler Context::authed(Authed fn) const { return authenticated(*this, std::move(fn), true); }
http::Handler Context::keyed(Authed fn) const { return authenticated(*this, std::move(fn), false); }

// A missing path parameter reads as an empty string.
std::string param(const Request& req, const char* name) { return std::string(req.param(name).value_or("")); }

Engine::Reply ok_reply() {
  return [](const Change& c, const TradingCore&) {
    nlohmann::json j = {{"ok", true}};
    if (!c.created_id.empty()) j["id"] = c.created_id;
    // Each loop overwrites its key, so with two positions only the last one iterated appears under
    // "position".
    for (const auto& [id, p] : c.positions) j["position"] = position_json(p);
    for (const auto& [id, o] : c.orders) j["order"] = order_json(o);
    return j;
  };
}

std::string position_sub(TradingCore& c, const std::string& user, const std::string& id) {
  const Position* p = c.position(id);
  // An unknown id and another user's id both give an empty string.
  return p && c.owned_sub(user, p->sub_account_id) ? p->sub_account_id : std::string();
}
std::string order_sub(TradingCore& c, const std::string& user, const std::string& id) {
  const Order* o = c.order(id);
  return o && c.owned_sub(user, o->sub_account_id) ? o->sub_account_id : std::string();
}

bool owns_sub(Engine& engine, const std::string& user, const std::string& sub) {
  return owns(engine, user, sub, [&](TradingCore& c) { return c.owned_sub(user, sub) != nullptr; });
}

bool owns_master(Engine& engine, const Caller& who, const std::string& id) {
  return owns(engine, who.user, id, [&](TradingCore& c) { return c.owned_master(who.user, id) != nullptr; });
}

std::optional<double> level(Body& b, const char* name) {
  auto v = b.number(name);
  // Exactly 0 becomes nullopt; other values, negatives included, pass through unchanged.
  if (v && *v == 0) return std::nullopt;
  return v;
}


}  // namespace kv::engine::routes

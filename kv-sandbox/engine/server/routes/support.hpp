#pragma once
// What every route of the engine shares: the caller's identity from the bearer
// token, the replay of an answered Idempotency-Key, ownership checks, and the
// shapes of refusals. Each area's routes live in their own file next to this one.
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "engine.hpp"
#include "kv/kv.hpp"
#include "request_body.hpp"
#include "wire.hpp"

namespace kv::engine {
class CopyEngine;
}

namespace kv::engine::routes {

using http::Request;
using http::Response;

struct Caller {
  std::string user;
  std::string idempotency_key;
};

using Authed = std::function<Response(const Request&, const Caller&)>;

// Everything a route file needs to register its routes.
struct Context {
  http::Router& router;
  Engine& engine;
  WorkerPool& workers;
  const std::string& secret;
  CopyEngine* copy = nullptr;  // copy trading and the social statistics
  // A handler run on the worker pool for an authenticated user session. An
  // Idempotency-Key answered before gets that answer back before the handler runs.
  http::Handler authed(Authed fn) const;
  // The same for handlers that hand the key to Engine::execute, which finds an
  // answered key in the write itself: no lookup of its own beforehand.
  http::Handler keyed(Authed fn) const;
};

Response error(unsigned status, Reject kind, const std::string& reason = {});
Response bad_request(const std::string& reason);
Response storage_down();
Response to_response(const Answer& a);

// Accounts created elsewhere (sign-up, other services) are picked up on first mention.
// An id the database does not give this user is refused after one small lookup, without
// reloading the user under the trading lock: unknown ids must stay cheap to refuse.
template <class F>
bool owns(Engine& engine, const std::string& user, const std::string& account_id, F&& check) {
  if (engine.with_core([&](TradingCore& c) { return check(c); })) return true;
  auto known = engine.store().user_has_account(user, account_id);
  if (!known || !*known) return false;
  if (!engine.ensure_user(user, true)) return false;
  return engine.with_core([&](TradingCore& c) { return check(c); });
}
bool owns_sub(Engine& engine, const std::string& user, const std::string& sub);
bool owns_master(Engine& engine, const Caller& who, const std::string& id);

std::string param(const Request& req, const char* name);
Engine::Reply ok_reply();

// Position or order of the caller, or nothing (another user's id reads as unknown).
std::string position_sub(TradingCore& c, const std::string& user, const std::string& id);
std::string order_sub(TradingCore& c, const std::string& user, const std::string& id);

// A price level of a body; 0 means "no level", as the ticket stores it.
std::optional<double> level(Body& b, const char* name);

// One registration function per area. Areas still to come get their own file
// and function here: funds (withdrawals, transfers, demo refill), payments,
// copy trading, social statistics, tournaments and chart persistence.
void add_order_routes(const Context& ctx);
void add_position_routes(const Context& ctx);
void add_account_routes(const Context& ctx);
void add_funds_routes(const Context& ctx);
void add_payment_routes(const Context& ctx);  // and the payment provider's page
void add_alert_routes(const Context& ctx);
void add_chart_routes(const Context& ctx);
void add_market_routes(const Context& ctx);
void add_tournament_routes(const Context& ctx);
void add_copy_routes(const Context& ctx);
void add_social_routes(const Context& ctx);

}  // namespace kv::engine::routes

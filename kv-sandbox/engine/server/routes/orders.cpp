// Orders: place, cancel, lock, unlock, modify.
#include <chrono>

#include "support.hpp"

namespace kv::engine::routes {

void add_order_routes(const Context& ctx) {
  Engine& engine = ctx.engine;
  // Every order route hands its Idempotency-Key to Engine::execute.
  auto route = [&ctx](Authed fn) { return ctx.keyed(std::move(fn)); };
  http::Router& router = ctx.router;
  // Every field is read before one body->ok() check, so a field of the wrong type is reported
  // before any required-field check. The required checks then run in the order shown, so a request
  // missing several fields hears only about the first one.
  router.post("/orders", route([&](const Request& req, const Caller& who) {
    std::string why;
    auto body = Body::parse(req.body, why);
    if (!body) return bad_request(why);
    NewOrder o;
    o.sub_account_id = body->text("sub_account_id").value_or("");
    o.instrument_id = body->text("instrument_id").value_or("");
    o.symbol = body->text("symbol", 64).value_or("");
    const auto side = parse_side(body->text("side").value_or(""));
    const auto type = parse_order_type(body->text("order_type").value_or(""));
    o.time_in_force = body->text("time_in_force", 16).value_or("");
    const auto lots = body->number("quantity_lots");
    o.price = body->number("price");
    o.stop_limit_price = body->number("stop_limit_price");
    o.stop_loss = level(*body, "stop_loss");
    o.take_profit = level(*body, "take_profit");
    o.comment = body->text("comment", 255).value_or("");
    if (!body->ok()) return bad_request(body->error());
    if (o.sub_account_id.empty()) return bad_request("sub_account_id is required");
    if (o.instrument_id.empty()) return bad_request("instrument_id is required");
    if (!side) return bad_request("side must be buy or sell");
    if (!type) return bad_request("order_type must be market, limit, stop or stop_limit");
    if (!lots) return bad_request("quantity_lots is required");
    o.side = *side;
    o.type = *type;
    o.lots = *lots;
    const std::string user = who.user;
    // The balance read is database time of the order too (Server-Timing shows both).
    const auto read_at = std::chrono::steady_clock::now();
    // The balance is refreshed from storage only when the caller owns the sub-account. A
    // sub-account that is not theirs skips the refresh and is then refused inside execute with
    // SubAccountNotFound. A failed refresh ends the request with storage_down before any order is
    // placed.
    if (owns(engine, user, o.sub_account_id, [&](TradingCore& c) { return c.owned_sub(user, o.sub_account_id) != nullptr; }) &&
        !engine.refresh_balance(o.sub_account_id))
      return storage_down();
    const double read_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - read_at).count();
    // execute receives the user, the idempotency key, the method and the path together with the
    // change. Ownership is checked again here, inside the same call that places the order, and the
    // order is stamped with the time it runs.
    Answer placed = engine.execute(user, who.idempotency_key, "POST", req.path, [&](TradingCore& c) -> Result<Change> {
      if (!c.owned_sub(user, o.sub_account_id)) return refuse(Reject::SubAccountNotFound);
      return c.place_order(o, now_ms());
    }, ok_reply());
    // The balance read time is added only when execute reported database time. An answer with
    // db_ms of 0 keeps 0, so the read time never shows up alone.
    if (placed.db_ms > 0) placed.db_ms += read_ms;
    return to_response(placed);
  }));

  // Builds the handler shared by cancel, lock and unlock. action is copied into the returned
  // handler so that it stays alive after order_action returns. It runs only after order_sub has
  // found the order's sub-account for this user.
  auto order_action = [&](auto action) {
    return route([&, action](const Request& req, const Caller& who) {
      std::string why;
      // The body is parsed only so that malformed input is refused. None of its fields are used by
      // these three actions.
      if (!Body::parse(req.body, why)) return bad_request(why);
      const std::string id = param(req, "id");
      return to_response(engine.execute(who.user, who.idempotency_key, "POST", req.path, [&](TradingCore& c) -> Result<Change> {
        const std::string sub = order_sub(c, who.user, id);
        // An empty sub-account means the order does not exist or is not the caller's. Both cases
        // answer OrderNotFound, so the two look the same to the caller.
        if (sub.empty()) return refuse(Reject::OrderNotFound);
        return action(c, sub, id);
      }, ok_reply()));
    });
  };
  router.post("/orders/{id}/cancel", order_action([](TradingCore& c, const std::string& sub, const std::string& id) {
    return c.cancel_order(sub, id, now_ms());
  }));
  router.post("/orders/{id}/lock", order_action([](TradingCore& c, const std::string& sub, const std::string& id) {
    return c.lock_order(sub, id, now_ms());
  }));
  router.post("/orders/{id}/unlock", order_action([](TradingCore& c, const std::string& sub, const std::string& id) {
    return c.unlock_order(sub, id, now_ms());
  }));

  router.post("/orders/{id}/modify", route([&](const Request& req, const Caller& who) {
    std::string why;
    auto body = Body::parse(req.body, why);
    if (!body) return bad_request(why);
    // The edit holds the price, stop_limit_price, stop_loss and take_profit exactly as read from
    // the body. What an empty field means is left to modify_order.
    OrderEdit e{body->number("price"), body->number("stop_limit_price"), level(*body, "stop_loss"),
                level(*body, "take_profit")};
    if (!body->ok()) return bad_request(body->error());
    const std::string id = param(req, "id");
    // Uses the same order_sub lookup and refusal as order_action. The edit is applied through
    // execute with the caller's idempotency key.
    return to_response(engine.execute(who.user, who.idempotency_key, "POST", req.path, [&](TradingCore& c) -> Result<Change> {
      const std::string sub = order_sub(c, who.user, id);
      if (sub.empty()) return refuse(Reject::OrderNotFound);
      return c.modify_order(sub, id, e, now_ms());
    }, ok_reply()));
  }));
}

}  // namespace kv::engine::routes

// Open positions: close, partial close, stop loss / take profit / trailing edits.
#include "support.hpp"

namespace kv::engine::routes {

void add_position_routes(const Context& ctx) {
  Engine& engine = ctx.engine;
  auto route = [&ctx](Authed fn) { return ctx.authed(std::move(fn)); };
  auto keyed = [&ctx](Authed fn) { return ctx.keyed(std::move(fn)); };  // the key goes to Engine::execute
  http::Router& router = ctx.router;
  // Close and reduce go through keyed, so their idempotency key reaches execute. Modify below uses
  // route and passes an empty key.
  router.post("/positions/{id}/close", keyed([&](const Request& req, const Caller& who) {
    std::string why;
    // The body is parsed only so that malformed JSON is refused; closing takes no fields.
    if (!Body::parse(req.body, why)) return bad_request(why);
    const std::string id = param(req, "id");
    return to_response(engine.execute(who.user, who.idempotency_key, "POST", req.path, [&](TradingCore& c) -> Result<Change> {
      const std::string sub = position_sub(c, who.user, id);
      // A position that is missing, or that belongs to someone else, is refused with
      // Reject::OrderNotFound, as this code names it.
      if (sub.empty()) return refuse(Reject::OrderNotFound);
      return c.close_position(sub, id, now_ms());
    }, ok_reply()));
  }));

  router.post("/positions/{id}/reduce", keyed([&](const Request& req, const Caller& who) {
    std::string why;
    auto body = Body::parse(req.body, why);
    if (!body) return bad_request(why);
    const auto lots = body->number("quantity_lots");
    if (!body->ok()) return bad_request(body->error());
    // Only the presence of quantity_lots is checked here. Its value is left to reduce_position.
    if (!lots) return bad_request("quantity_lots is required");
    const std::string id = param(req, "id");
    return to_response(engine.execute(who.user, who.idempotency_key, "POST", req.path, [&](TradingCore& c) -> Result<Change> {
      const std::string sub = position_sub(c, who.user, id);
      if (sub.empty()) return refuse(Reject::OrderNotFound);
      return c.reduce_position(sub, id, *lots, now_ms());
    }, ok_reply()));
  }));

  router.post("/positions/{id}/modify", route([&](const Request& req, const Caller& who) {
    std::string why;
    auto body = Body::parse(req.body, why);
    if (!body) return bad_request(why);
    // Presence is recorded apart from the value, because level alone cannot show whether the field
    // was sent at all.
    const bool has_sl = body->present("stop_loss"), has_tp = body->present("take_profit");
    const auto sl = level(*body, "stop_loss");
    const auto tp = level(*body, "take_profit");
    std::optional<TrailingEdit> trailing;
    // trailing has three outcomes. If trailing_type is absent, trailing stays empty and the
    // trailing setting is passed on as not given. A trailing_type that yields no text, such as
    // null, gives None with value 0. "pips" or "percent" needs a trailing_value as well.
    if (body->present("trailing_type")) {
      const auto type = body->text("trailing_type", 16);
      const auto value = body->number("trailing_value");
      if (!type) {
        trailing = TrailingEdit{TrailingType::None, 0};
      } else if (*type == "pips" || *type == "percent") {
        if (!value) return bad_request("trailing_value is required with trailing_type");
        trailing = TrailingEdit{*type == "pips" ? TrailingType::Pips : TrailingType::Percent, *value};
      } else {
        return bad_request("trailing_type must be pips, percent or null");
      }
    }
    if (!body->ok()) return bad_request(body->error());
    const std::string id = param(req, "id");
    // The caller's ownership is checked by position_sub inside execute before the position is
    // read.
    return to_response(engine.execute(who.user, "", "POST", req.path, [&](TradingCore& c) -> Result<Change> {
      const std::string sub = position_sub(c, who.user, id);
      if (sub.empty()) return refuse(Reject::OrderNotFound);
      // The position is read only after position_sub found its sub-account. Its current levels
      // stand in for any level the body left out.
      const Position* p = c.position(id);
      // A level left out of the body stays as it is; null removes it.
      return c.modify_position(sub, id, has_sl ? sl : p->stop_loss, has_tp ? tp : p->take_profit, trailing, now_ms());
    }, ok_reply()));
  }));
}

}  // namespace kv::engine::routes

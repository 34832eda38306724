// Price alerts: create, move, delete (triggering runs in the market cycle).
#include "support.hpp"

namespace kv::engine::routes {

void add_alert_routes(const Context& ctx) {
  Engine& engine = ctx.engine;
  auto route = [&ctx](Authed fn) { return ctx.authed(std::move(fn)); };
  http::Router& router = ctx.router;
  router.post("/price-alerts", route([&](const Request& req, const Caller& who) {
    std::string why;
    auto body = Body::parse(req.body, why);
    if (!body) return bad_request(why);
    PriceAlert a;
    a.sub_account_id = body->text("sub_account_id").value_or("");
    a.instrument_id = body->text("instrument_id").value_or("");
    a.direction = body->text("direction", 8).value_or("");
    const auto price = body->number("price");
    if (!body->ok()) return bad_request(body->error());
    if (a.direction != "above" && a.direction != "below") return bad_request("direction must be above or below");
    if (!price || *price <= 0) return bad_request("price must be a positive number");
    PricePath* path = engine.path(a.instrument_id);
    if (!path) return error(404, Reject::UnknownInstrument);
    if (!on_tick(*price, path->instrument().tick_size)) return error(400, Reject::InvalidPrice, "price is off the tick grid");
    if (!owns(engine, who.user, [&](TradingCore& c) { return c.owned_sub(who.user, a.sub_account_id) != nullptr; }))
      return error(404, Reject::SubAccountNotFound);
    a.id = random::uuid_v4();
    a.symbol = path->instrument().symbol;
    a.price = *price;
    if (auto r = engine.store().insert_alert(a); !r) return storage_down();
    engine.alerts().put({a.id, a.sub_account_id, a.instrument_id, a.direction, a.price});
    return Response::json(200, {{"ok", true}, {"id", a.id}});
  }));

  router.patch("/price-alerts/{id}", route([&](const Request& req, const Caller& who) {
    std::string why;
    auto body = Body::parse(req.body, why);
    if (!body) return bad_request(why);
    const auto price = body->number("price");
    if (!body->ok()) return bad_request(body->error());
    if (!price || *price <= 0) return bad_request("price must be a positive number");
    const std::string id = param(req, "id");
    auto watched = engine.alerts().get(id);
    if (!watched) return error(404, Reject::NotFound, "alert");
    if (PricePath* p = engine.path(watched->instrument_id); p && !on_tick(*price, p->instrument().tick_size))
      return error(400, Reject::InvalidPrice, "price is off the tick grid");
    auto moved = engine.store().move_alert(id, who.user, *price);
    if (!moved) return storage_down();
    if (!*moved) return error(404, Reject::NotFound, "alert");
    engine.alerts().move(id, *price);
    return Response::json(200, {{"ok", true}});
  }));

  router.del("/price-alerts/{id}", route([&](const Request& req, const Caller& who) {
    const std::string id = param(req, "id");
    auto gone = engine.store().delete_alert(id, who.user);
    if (!gone) return storage_down();
    if (!*gone) return error(404, Reject::NotFound, "alert");
    engine.alerts().remove(id);
    return Response::json(200, {{"ok", true}});
  }));
}

}  // namespace kv::engine::routes

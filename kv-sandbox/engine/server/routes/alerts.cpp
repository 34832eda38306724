// Price alerts: create, move, delete (triggering runs in the market cycle).
#include "support.hpp"

namespace kv::engine::routes {

void add_alert_routes(const Context& ctx) {
  Engine& engine = ctx.engine;
  auto route = [&ctx](Authed fn) { return ctx.authed(std::move(fn)); };
  http::Router& router = ctx.router;
  // Refusals of the create call are shown to the user as they are: sentences.
  auto refuse_alert = [](unsigned status, const char* sentence) { return Response::json(status, {{"error", sentence}}); };

  router.post("/price-alerts", route([&, refuse_alert](const Request& req, const Caller& who) {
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
    if (!price || *price <= 0) return refuse_alert(400, "The alert price must be a positive number.");
    PricePath* path = engine.path(a.instrument_id);
    if (!path) return refuse_alert(404, "This instrument is no longer available.");
    if (!on_tick(*price, path->instrument().tick_size))
      return refuse_alert(400, "The alert price must be a multiple of the instrument's tick size.");
    if (!owns_sub(engine, who.user, a.sub_account_id)) return refuse_alert(404, "This sub-account was not found.");
    if (engine.alerts().count(a.sub_account_id) >= AlertBook::kMaxPerSubAccount)
      return refuse_alert(409, "This account already has 200 active price alerts. Remove some before adding more.");
    a.id = random::uuid_v4();
    a.symbol = path->instrument().symbol;
    a.price = *price;
    if (auto r = engine.store().insert_alert(a); !r) return storage_down();
    engine.alerts().put({a.id, a.sub_account_id, a.instrument_id, a.direction, a.price});
    return Response::json(200, {{"ok", true}, {"id", a.id}});
  }));

  // An alert of another user reads as unknown, before anything else is looked at;
  // the check uses the alerts and accounts in memory, never a reload of the user.
  auto own_alert = [&engine](const Caller& who, const std::string& id) -> std::optional<WatchedAlert> {
    auto watched = engine.alerts().get(id);
    if (!watched) return std::nullopt;
    const bool mine = engine.with_core([&](TradingCore& c) { return c.owned_sub(who.user, watched->sub_account_id) != nullptr; });
    return mine ? watched : std::nullopt;
  };

  router.patch("/price-alerts/{id}", route([&, own_alert](const Request& req, const Caller& who) {
    const std::string id = param(req, "id");
    auto watched = own_alert(who, id);
    if (!watched) return error(404, Reject::AlertNotFound);
    std::string why;
    auto body = Body::parse(req.body, why);
    if (!body) return bad_request(why);
    const auto price = body->number("price");
    if (!body->ok()) return bad_request(body->error());
    if (!price || *price <= 0) return bad_request("price must be a positive number");
    if (PricePath* p = engine.path(watched->instrument_id); p && !on_tick(*price, p->instrument().tick_size))
      return error(400, Reject::InvalidPrice, "price is off the tick grid");
    auto moved = engine.store().move_alert(id, who.user, *price);
    if (!moved) return storage_down();
    if (!*moved) return error(404, Reject::AlertNotFound);  // triggered meanwhile
    engine.alerts().move(id, *price);
    return Response::json(200, {{"ok", true}});
  }));

  // Active alerts are in memory; triggered ones (the history) only in the database,
  // where the statement itself checks the owner.
  router.del("/price-alerts/{id}", route([&, own_alert](const Request& req, const Caller& who) {
    const std::string id = param(req, "id");
    if (engine.alerts().get(id) && !own_alert(who, id)) return error(404, Reject::AlertNotFound);
    auto gone = engine.store().delete_alert(id, who.user);
    if (!gone) return storage_down();
    if (!*gone) return error(404, Reject::AlertNotFound);
    engine.alerts().remove(id);
    return Response::json(200, {{"ok", true}});
  }));
}

}  // namespace kv::engine::routes

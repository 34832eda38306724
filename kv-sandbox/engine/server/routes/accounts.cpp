// Master and sub-accounts: summary, drawdown limit, balances, creation, display currency, closing.
#include "../copy_engine.hpp"
#include "support.hpp"

#include <cctype>
#include <cmath>

namespace kv::engine::routes {

void add_account_routes(const Context& ctx) {
  Engine& engine = ctx.engine;
  auto route = [&ctx](Authed fn) { return ctx.authed(std::move(fn)); };
  http::Router& router = ctx.router;
  router.get("/sub-accounts/{id}/summary", route([&](const Request& req, const Caller& who) {
    const std::string id = param(req, "id");
    std::string master;
    // Ownership is checked in memory and the master id captured in the same pass, so the balance
    // refresh needs no second lookup.
    if (!owns(engine, who.user, id, [&](TradingCore& c) {
          const SubAccount* s = c.owned_sub(who.user, id);
          if (s) master = s->master_id;
          return s != nullptr;
        }))
      return error(404, Reject::SubAccountNotFound);
    // The master's balances are reloaded from the database before the summary; a failed read
    // answers storage_down instead of showing stale numbers.
    if (!engine.refresh_balances(master)) return storage_down();
    return Response::json(200, engine.with_core([&](TradingCore& c) { return summary_json(*c.sub(id), c.metrics(id)); }));
  }));

  router.post("/sub-accounts/{id}/max-drawdown", route([&](const Request& req, const Caller& who) {
    // Refusals of this endpoint are shown to the user as raw text: answer a sentence.
    std::string why;
    auto body = Body::parse(req.body, why);
    if (!body) return Response::text(400, "The request body must be a JSON object.");
    const auto pct = body->number("risk_max_drawdown_pct");
    // A missing or non-numeric value and anything outside 0..100 fail alike; both ends are
    // accepted.
    if (!body->ok() || !pct || *pct < 0 || *pct > 100)
      return Response::text(400, "Max drawdown must be a number from 0 to 100.");
    const std::string id = param(req, "id");
    // An empty idempotency key is passed, as for the display-currency call, whereas creating and
    // closing pass the caller's key.
    const Answer a = engine.execute(who.user, "", "POST", req.path, [&](TradingCore& c) -> Result<Change> {
      if (!c.owned_sub(who.user, id)) return refuse(Reject::SubAccountNotFound);
      return c.set_max_drawdown(id, *pct);
    }, ok_reply());
    // The 404 comes from the ownership refusal inside the plan; every other failure gets one fixed
    // sentence with its own status.
    if (a.status == 404) return Response::text(404, "This sub-account was not found.");
    if (a.status >= 300) return Response::text(static_cast<unsigned>(a.status), "The drawdown limit could not be saved.");
    return to_response(a);
  }));


  router.get("/master-accounts/{id}/balance", route([&](const Request& req, const Caller& who) {
    const std::string id = param(req, "id");
    if (!owns_master(engine, who, id)) return error(404, Reject::MasterAccountNotFound);
    auto balance = engine.store().master_balance(id);
    if (!balance) return storage_down();
    // A master with no stored balance reads as 0.
    return Response::json(200, {{"balance", balance->value_or(0)}});
  }));

  router.get("/master-accounts/{id}/sub-balances", route([&](const Request& req, const Caller& who) {
    const std::string id = param(req, "id");
    if (!owns_master(engine, who, id)) return error(404, Reject::MasterAccountNotFound);
    auto balances = engine.refresh_balances(id);
    if (!balances) return storage_down();
    return Response::json(200, {{"balances", *balances}});
  }));

  router.post("/master-accounts/{masterId}/sub-accounts", route([&](const Request& req, const Caller& who) {
    std::string why;
    auto body = Body::parse(req.body, why);
    if (!body) return bad_request(why);
    NewSubAccount n;
    n.master_id = param(req, "masterId");
    n.account_type = body->text("account_type", 8).value_or("");
    n.currency = body->text("display_currency", 8).value_or("USD");
    const auto leverage = body->number("leverage");
    n.initial_deposit = body->number("initial_deposit");
    if (!body->ok()) return bad_request(body->error());
    // Only wholeness is checked here, e.g. 100.5 is refused while 75 goes on to
    // create_sub_account.
    if (!leverage || *leverage != std::floor(*leverage)) return bad_request("leverage must be 50, 100, 200 or 500");
    n.leverage = static_cast<int>(*leverage);
    // Ownership is checked after the body, so a malformed body gets 400 even for a master the
    // caller does not own.
    if (!owns_master(engine, who, n.master_id)) return error(404, Reject::MasterAccountNotFound);
    // The login number is taken from the store before execute, outside the operation.
    auto login = engine.store().next_login();
    if (!login) return storage_down();
    n.login_number = *login;
    Answer made = engine.execute(who.user, who.idempotency_key, "POST", req.path, [&](TradingCore& c) {
      return c.create_sub_account(who.user, n, now_ms());
    }, [](const Change& c, const TradingCore&) {
      nlohmann::json j = {{"ok", true}, {"id", c.created_id}};
      // The sub_account details are added only when the change carries the newly created sub.
      if (auto it = c.subs.find(c.created_id); it != c.subs.end())
        j["sub_account"] = {{"id", it->second.id}, {"login_number", it->second.login_number},
                            {"account_type", it->second.account_type}, {"currency", it->second.currency},
                            {"leverage", it->second.leverage}, {"balance", it->second.balance}};
      return j;
    });
    // The terminal shows this refusal as it is: the reason as a sentence.
    if (made.status == 400 && made.body.value("error", "").rfind("BAD_REQUEST:", 0) == 0) {
      std::string reason = made.body["error"].get<std::string>().substr(12);
      // The guard keeps an empty reason from being indexed; it becomes just ".".
      if (!reason.empty()) reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
      made.body["error"] = reason + ".";
    }
    return to_response(made);
  }));

  router.post("/master-accounts/{masterId}/display-currency", route([&](const Request& req, const Caller& who) {
    std::string why;
    auto body = Body::parse(req.body, why);
    if (!body) return bad_request(why);
    const auto currency = body->text("display_currency", 8);
    if (!body->ok()) return bad_request(body->error());
    // An absent field and a null one both end here.
    if (!currency) return bad_request("display_currency is required");
    const std::string id = param(req, "masterId");
    if (!owns_master(engine, who, id)) return error(404, Reject::MasterAccountNotFound);
    return to_response(engine.execute(who.user, "", "POST", req.path, [&](TradingCore& c) {
      return c.set_display_currency(id, *currency);
    }, ok_reply()));
  }));

  CopyEngine* copy = ctx.copy;
  // copy is captured by value because it is a local pointer that ends with this function.
  router.post("/sub-accounts/{id}/close", route([&, copy](const Request& req, const Caller& who) {
    std::string why;
    // The body is only checked to be a JSON object; its content is not read.
    if (!Body::parse(req.body, why)) return bad_request(why);
    const std::string id = param(req, "id");
    // For an id the caller does not own, the refresh and copy checks are skipped and the plan
    // refuses with SubAccountNotFound.
    const bool owned = owns(engine, who.user, id, [&](TradingCore& c) { return c.owned_sub(who.user, id) != nullptr; });
    if (owned && !engine.refresh_balance(id)) return storage_down();
    // Copy relationships live in the copy engine: one that still follows or is followed blocks closing.
    if (owned && copy && copy->has_live(id)) return Response::json(409, {{"error", "SUB_HAS_LIVE_COPY_RELATIONSHIPS"}});
    return to_response(engine.execute(who.user, who.idempotency_key, "POST", req.path, [&](TradingCore& c) -> Result<Change> {
      if (!c.owned_sub(who.user, id)) return refuse(Reject::SubAccountNotFound);
      return c.close_sub_account(id, now_ms());
    }, ok_reply(), [&id](pg::Connection& db) -> Expected<std::optional<Rejection>, pg::Error> {
      // Closed only if the stored balance is still zero when the row is written (money
      // another service moved in meanwhile keeps the account open); demo money blocks nothing.
      auto r = db.exec("select account_type <> 'real' or abs(balance) < 0.005 from public.sub_accounts where id = $1::uuid", id);
      if (!r) return unexpected(r.error());
      // A sub-account row that is missing also counts as holding a balance and refuses the close.
      if (r->empty() || !r->get<bool>(0, 0)) return std::optional<Rejection>{Rejection{Reject::SubHasBalance, {}}};
      return std::optional<Rejection>{};
    }));
  }));
}

}  // namespace kv::engine::routes

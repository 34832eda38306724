// Crypto deposits through the simulated provider: assets, checkout, status, pending
// intents, cancel and reconcile; plus the provider's own page where checkouts are paid.
// Refusals carry a sentence in `detail`, as the terminal reads this family.
#include <cctype>
#include <cmath>
#include <memory>

#include "funds.hpp"
#include "payments_page.hpp"
#include "payments_service.hpp"
#include "support.hpp"

namespace kv::engine::routes {

namespace {

// Refusals in this family carry only a detail sentence with the status and no error code.
Response detail(unsigned status, const std::string& sentence) { return Response::json(status, {{"detail", sentence}}); }

// Upper-cases byte by byte. The cast to unsigned char keeps bytes above 127 from reaching
// std::toupper as negative values, which it does not accept.
std::string upper(std::string s) {
  for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

}  // namespace

void add_payment_routes(const Context& ctx) {
  Engine& engine = ctx.engine;
  // These are plain authed routes; of the routes below, only checkout goes through ctx.keyed.
  auto route = [&ctx](Authed fn) { return ctx.authed(std::move(fn)); };
  http::Router& router = ctx.router;
  // Lives as long as the routes (the whole run).
  auto store = std::make_shared<PaymentsStore>(engine.store().pool());
  // The service is built over the store, with the confirmation delay from
  // payment_confirm_delay_ms(). The handlers capture both shared pointers by value rather than by
  // reference.
  auto service = std::make_shared<PaymentsService>(engine, *store, payment_confirm_delay_ms());

  // Lists each accepted asset with its networks and their decimals, using camelCase field names.
  router.get("/payments/atlos/assets", route([](const Request&, const Caller&) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& a : payments::assets()) {
      nlohmann::json networks = nlohmann::json::array();
      for (const auto& n : a.networks) networks.push_back({{"blockchainCode", n.code}, {"name", n.name}, {"decimals", n.decimals}});
      list.push_back({{"assetCode", a.code}, {"name", a.name}, {"isStable", a.stable},
                      {"displayDecimals", a.display_decimals}, {"networks", networks}});
    }
    return Response::json(200, {{"assets", list}});
  }));

  // The checkout's store finds an answered key itself (its row conflicts): no lookup before.
  router.post("/payments/atlos/checkout", ctx.keyed([&engine, store, service](const Request& req, const Caller& who) {
    std::string why;
    auto body = Body::parse(req.body, why);
    if (!body) return detail(400, "The request body must be a JSON object.");
    const auto target = body->text("target_sub_account_id", 64);
    const auto amount_in = body->number("amount");
    // The currency defaults to USD when absent. All three codes are upper-cased, so "usdt" and
    // "USDT" find the same asset.
    const std::string currency = upper(body->text("currency", 8).value_or("USD"));
    const std::string asset_code = upper(body->text("asset_code", 16).value_or(""));
    const std::string chain_code = upper(body->text("blockchain_code", 16).value_or(""));
    if (!body->ok()) return detail(400, "Invalid request: " + body->error() + ".");
    // The checks run in a fixed order and the first failure answers: body fields, currency, amount
    // format, amount range, asset, then a network of that asset.
    if (currency != "USD") return detail(400, "Crypto deposits are priced in USD.");
    auto amount = funds::money_amount(amount_in);
    // The sentence is the reason given by money_amount itself.
    if (!amount) return detail(400, amount.error().reason);
    if (*amount < payments::kMinUsd || *amount > payments::kMaxUsd)
      return detail(400, "The deposit must be between 1 and 1,000,000 USD.");
    const payments::Asset* asset = payments::find_asset(asset_code);
    if (!asset) return detail(400, "This crypto asset is not accepted.");
    const payments::Network* network = payments::find_network(*asset, chain_code);
    if (!network) return detail(400, "This network is not available for " + asset->code + ".");

    // The wallet to credit: a real, active sub-account of the caller, or the master (null).
    std::string master;
    // With a target, owns runs the lambda on the core. If it returns false, because no owned
    // sub-account was found, the answer is 404. A sub-account that is found but unsuitable returns
    // true with a refusal and answers 422 instead. master is taken from the sub-account in both of
    // these cases.
    if (target) {
      std::string refusal;
      if (!owns(engine, who.user, *target, [&](TradingCore& c) {
            const SubAccount* s = c.owned_sub(who.user, *target);
            if (!s) return false;
            master = s->master_id;
            if (s->account_type != "real") refusal = "Deposits go to the master account or a real sub-account.";
            else if (s->status != "active") refusal = "This sub-account is " + s->status + ".";
            return true;
          }))
        return detail(404, "The sub-account was not found.");
      if (!refusal.empty()) return detail(422, refusal);
    } else {
      // Without a target, the master account is read from the database by user id, and the first
      // row's id is used.
      auto rows = engine.store().pool().exec("select id::text from public.master_accounts where user_id = $1::uuid", who.user);
      if (!rows) return storage_down();
      if (rows->empty()) return detail(404, "The master account was not found.");
      master = rows->get<std::string>(0, 0);
    }

    // The USD amount is converted at the service's current coin price, formatted with the asset's
    // display decimals and kept raw at the network's decimals. When no price is available, the
    // answer is 503 rather than a checkout at some other rate.
    const auto coins = payments::coin_amount(*amount, service->usd_per_coin(*asset), asset->display_decimals, network->decimals);
    if (!coins) return detail(503, "No price is available for this asset right now.");
    PaymentIntent p;
    // The identifiers get fresh random hex suffixes on each attempt. A replay below returns the
    // first attempt's identifiers, not these.
    p.id = "pi_" + random::hex(12);
    p.payment_id = "pay_" + random::hex(12);
    p.invoice_id = "inv_" + random::hex(8);
    p.user_id = who.user;
    p.master_id = master;
    p.target_sub_id = target;
    p.asset_code = asset->code;
    p.blockchain_code = network->code;
    // The deposit address is derived from the network code and 32 fresh random hex characters.
    p.recipient_address = payments::deposit_address(network->code, random::hex(32));
    p.crypto_amount = coins->formatted;
    p.crypto_amount_raw = coins->raw;
    p.created_at_ms = now_ms();
    p.checkout.amount_usd = *amount;
    // The checkout stays open for kWindowMs from its creation time.
    p.checkout.expires_at_ms = p.created_at_ms + payments::kWindowMs;
    // The answer is rendered before saving, so that it is stored under the idempotency key
    // together with status 200.
    const nlohmann::json answer = checkout_json(p, p.created_at_ms);
    // create gives three outcomes: an error when saving failed, an empty value when this row was
    // saved, or the answer already stored for this key.
    auto stored = store->create(p, who.idempotency_key, req.path, {200, answer.dump()});
    if (!stored) return detail(503, "The checkout could not be saved. Try again.");
    if (*stored) {
      // A retry with the same key raced this one: both get the first answer.
      Response r = Response::json(static_cast<unsigned>((*stored)->status), nlohmann::json::parse((*stored)->body, nullptr, false));
      r.headers.set("X-Idempotent-Replay", "true");
      return r;
    }
    return Response::json(200, answer);
  }));

  router.get("/payments/atlos/checkout/{paymentId}/status", route([store, service](const Request& req, const Caller& who) {
    const std::string payment_id = param(req, "paymentId");
    auto found = store->by_payment_id(who.user, payment_id);
    if (!found) return detail(503, "Could not read payment status.");
    if (!*found) return detail(404, "This payment was not found.");
    // A confirmed payment is credited before it is reported as success.
    if (auto credited = service->credit_if_due(**found); !credited) return detail(503, "Could not read payment status.");
    // The intent is read again after crediting, so the status reflects a credit that just
    // happened. A failure or a missing row at this point is also a 503.
    found = store->by_payment_id(who.user, payment_id);
    if (!found || !*found) return detail(503, "Could not read payment status.");
    return Response::json(200, status_json(**found, now_ms()));
  }));

  router.get("/payments/atlos/pending-intents", route([store](const Request&, const Caller& who) {
    // Only the intents returned by recent, capped at 100, are examined. Any that are not open at
    // this moment are left out of the list.
    auto recent = store->recent(who.user, 100);
    if (!recent) return detail(503, "Could not load pending deposits.");
    nlohmann::json intents = nlohmann::json::array();
    const int64_t now = now_ms();
    for (const auto& p : *recent)
      if (payments::open_at(p.checkout, now)) intents.push_back(intent_json(p));
    return Response::json(200, {{"intents", intents}});
  }));

  router.post("/payments/atlos/checkout/{intentId}/cancel", route([store](const Request& req, const Caller& who) {
    // Only a store failure is an error. Otherwise the store's answer is sent back as canceled,
    // with status 200.
    auto canceled = store->cancel(who.user, param(req, "intentId"));
    if (!canceled) return detail(503, "Could not cancel the deposit.");
    return Response::json(200, {{"canceled", *canceled}});
  }));

  router.post("/payments/atlos/reconcile-now", route([service](const Request&, const Caller& who) {
    // Even a failed settle answers 200, with reapplied set to 0 and a sentence. Callers must read
    // detail to tell a failure from there being nothing to reapply.
    auto credited = service->settle(who.user);
    if (!credited) return Response::json(200, {{"reapplied", 0}, {"detail", "Reconciliation is not possible right now."}});
    return Response::json(200, {{"reapplied", *credited}});
  }));

  // The provider's own payment page is registered on the same router, runs on the worker pool and
  // shares this service.
  add_payments_page(router, ctx.workers, service);
}

}  // namespace kv::engine::routes

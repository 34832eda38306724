// Funds: withdrawals, master <-> sub-account and sub <-> sub transfers, demo refills.
//
// Each move is one execute(): planned under the trading lock with the wallets' balances
// read from the database at that moment, then stored in one transaction (balances,
// ledger rows, the transactions row) whose last statement re-checks that no debited
// wallet went below zero, and only then applied in memory.
#include <cctype>
#include <cmath>
#include <regex>

#include "funds.hpp"
#include "payments_service.hpp"
#include "payments_store.hpp"
#include "support.hpp"

namespace kv::engine::routes {

namespace {

// One hour in milliseconds. A refill inside this span after the previous one is refused with 429.
constexpr int64_t kRefillCooldownMs = 3600 * 1000;
// The span, in seconds, within which an identical master/sub transfer counts as a repeat.
constexpr int kDuplicateWindowSeconds = 5;

using funds::Wallet;

// The terminal shows these refusals as they are, so they are sentences.
Response refusal(unsigned status, const std::string& sentence) { return Response::json(status, {{"error", sentence}}); }

// Rewrites an error code of the form PREFIX:text to the text after the first colon, so
// "BAD_REQUEST:amount too small" becomes "amount too small". Without such text (no colon, or a
// trailing colon), 503 and 404 get fixed sentences and other statuses keep their code.
Response funds_answer(Answer a) {
  if (a.status >= 300 && a.body.contains("error") && a.body["error"].is_string()) {
    const std::string e = a.body["error"].get<std::string>();
    if (const auto colon = e.find(':'); colon != std::string::npos && colon + 1 < e.size())
      a.body["error"] = e.substr(colon + 1);
    else if (a.status == 503)
      a.body["error"] = "The operation could not be saved. Nothing was moved; try again.";
    else if (a.status == 404)
      a.body["error"] = "The account was not found.";
  }
  return to_response(a);
}

// Fails the write when a debited wallet ended below zero (money moved by another
// service between the plan and the write).
Store::WriteCheck no_overdraft(const Wallet& w) {
  // Runs inside the write's transaction. A sub wallet is checked in sub_accounts and the master
  // wallet in master_accounts, and a missing row counts as overdrawn.
  return [w](pg::Connection& db) -> Expected<std::optional<Rejection>, pg::Error> {
    auto r = w.sub_id ? db.exec("select balance >= 0 from public.sub_accounts where id = $1::uuid", *w.sub_id)
                      : db.exec("select balance >= 0 from public.master_accounts where id = $1::uuid", w.master_id);
    if (!r) return unexpected(r.error());
    if (r->empty() || !r->get<bool>(0, 0))
      return std::optional<Rejection>{Rejection{Reject::InsufficientMargin, "Insufficient funds in sender account."}};
    return std::optional<Rejection>{};
  };
}

// Runs a, then runs b only when a neither failed nor returned a rejection, so the first error or
// rejection wins.
Store::WriteCheck both(Store::WriteCheck a, Store::WriteCheck b) {
  return [a, b](pg::Connection& db) -> Expected<std::optional<Rejection>, pg::Error> {
    auto first = a(db);
    if (!first || *first) return first;
    return b(db);
  };
}

// Exactly three ASCII uppercase letters, so "usd" fails. Callers that accept lower case must
// uppercase first, as internal-transfers does.
bool currency_code(const std::string& c) {
  return c.size() == 3 && std::all_of(c.begin(), c.end(), [](char ch) { return ch >= 'A' && ch <= 'Z'; });
}

struct MasterInfo {
  std::string id, number;
};

// The caller's master account (one per user), from the database.
Expected<std::optional<MasterInfo>, DbError> master_of(Engine& engine, const std::string& user) {
  auto rows = engine.store().pool().exec(
      "select id::text, account_number from public.master_accounts where user_id = $1::uuid", user);
  if (!rows) return unexpected(rows.error().to_string());
  // No row gives an empty optional, which callers answer as 404, apart from a database error,
  // which they answer as storage down.
  if (rows->empty()) return std::optional<MasterInfo>{};
  return std::optional<MasterInfo>{MasterInfo{rows->get<std::string>(0, 0), rows->get<std::string>(0, 1)}};
}

// The sub-account of this master with the given login number.
Expected<std::optional<std::string>, DbError> sub_by_login(Engine& engine, const std::string& master,
                                                           const std::string& login) {
  // login_number is compared in its text form against the number taken from the comment's label.
  auto rows = engine.store().pool().exec(
      "select id::text from public.sub_accounts where master_account_id = $1::uuid and login_number::text = $2", master,
      login);
  if (!rows) return unexpected(rows.error().to_string());
  if (rows->empty()) return std::optional<std::string>{};
  return std::optional<std::string>{rows->get<std::string>(0, 0)};
}

// The idempotency key of a request that must carry one: the header, or the body's copy.
std::optional<std::string> request_key(const Caller& who, const std::optional<std::string>& in_body, std::string& why) {
  // The header wins, a body key alone is refused, and when both are present they must agree. For
  // example, header "k1" with body "k2" is refused; header "k1" with no body key gives "k1"; no
  // header and an empty body key gives the "required" message.
  if (!who.idempotency_key.empty() && in_body && *in_body != who.idempotency_key) {
    why = "The Idempotency-Key header and idempotency_key differ.";
    return std::nullopt;
  }
  if (!who.idempotency_key.empty()) return who.idempotency_key;
  if (in_body && !in_body->empty()) {
    why = "Send the idempotency key in the Idempotency-Key header.";
    return std::nullopt;
  }
  why = "An Idempotency-Key header is required.";
  return std::nullopt;
}

// Builds the reply callback from the extra fields plus ok set to true, which overrides any extra
// field also named ok.
Engine::Reply ok_with(nlohmann::json extra = nlohmann::json::object()) {
  return [extra](const Change&, const TradingCore&) {
    nlohmann::json j = extra;
    j["ok"] = true;
    return j;
  };
}

}  // namespace

void add_funds_routes(const Context& ctx) {
  Engine& engine = ctx.engine;
  auto route = [&ctx](Authed fn) { return ctx.authed(std::move(fn)); };
  http::Router& router = ctx.router;
  // Fresh random v4 ids, handed to the funds helpers as their id generator and used for the
  // withdrawal's transaction id.
  auto new_id = [] { return random::uuid_v4(); };

  router.post("/withdrawals", route([&engine, new_id](const Request& req, const Caller& who) {
    std::string why;
    auto body = Body::parse(req.body, why);
    if (!body) return refusal(400, "The request body must be a JSON object.");
    const auto amount_in = body->number("amount");
    // Currency, provider and comment fall back to USD, manual and "Manual withdrawal" when absent.
    const std::string currency = body->text("currency", 8).value_or("USD");
    const std::string provider = body->text("provider", 32).value_or("manual");
    const std::string comment = body->text("comment", 300).value_or("Manual withdrawal");
    const auto body_key = body->text("idempotency_key", 200);
    (void)body->text("provider_reference", 200);
    // body->ok() also covers provider_reference, which is read only so its type and length are
    // checked; its value is never used.
    if (!body->ok()) return refusal(400, "Invalid request: " + body->error() + ".");
    const auto key = request_key(who, body_key, why);
    if (!key) return refusal(400, why);
    if (provider != "manual") return refusal(400, "Only manual withdrawals are accepted.");
    if (!currency_code(currency)) return refusal(400, "The currency must be a three-letter code.");
    auto amount = funds::money_amount(amount_in);
    if (!amount) return refusal(400, amount.error().reason);

    auto master = master_of(engine, who.user);
    if (!master) return storage_down();
    if (!*master) return refusal(404, "The master account was not found.");
    // The terminal names the account only inside the comment; no label means the master wallet.
    Wallet from{(*master)->id, std::nullopt};
    // A master label must name the caller's own master account number. A sub label is resolved by
    // its login under that master, and an unmatched label answers 404.
    if (auto label = funds::parse_account_label(comment)) {
      if (label->master) {
        if (label->number != (*master)->number) return refusal(404, "The account to withdraw from was not found.");
      } else {
        auto sub = sub_by_login(engine, from.master_id, label->number);
        if (!sub) return storage_down();
        if (!*sub) return refusal(404, "The account to withdraw from was not found.");
        from.sub_id = **sub;
      }
    }
    // The wallet found in the database is also checked through owns against the trading core,
    // using owned_sub or owned_master.
    const std::string account_id = from.sub_id.value_or(from.master_id);
    if (!owns(engine, who.user, account_id, [&](TradingCore& c) {
          return from.sub_id ? c.owned_sub(who.user, *from.sub_id) != nullptr : c.owned_master(who.user, from.master_id) != nullptr;
        }))
      return refusal(404, "The account to withdraw from was not found.");

    const std::string transaction_id = new_id();
    // These are filled during planning and read by the write check's insert, which runs after the
    // plan within the same execute.
    double debited = 0;
    std::string debited_currency;
    const Answer a = engine.execute(who.user, *key, "POST", req.path, [&](TradingCore& c) -> Result<Change> {
      if (!refresh_wallets(engine, c, from.master_id, from.sub_id)) return refuse(Reject::StorageFailure);
      auto change = funds::withdraw(c, c.market(), {from, *amount, currency, comment, transaction_id},
                                    {new_id, now_ms()});
      if (change && !change->ledger.empty()) {
        // The first ledger entry is the debit and its amount is negative, so negating it gives the
        // sum withdrawn: -250 becomes 250. The transactions row then stores -debited, which is
        // -250 again.
        debited = -change->ledger.front().amount;
        debited_currency = change->ledger.front().currency;
      }
      return change;
    }, ok_with({{"transaction_id", transaction_id}, {"status", "pending"}}),
        both(no_overdraft(from), [&](pg::Connection& db) -> Expected<std::optional<Rejection>, pg::Error> {
          // Manual withdrawals wait for the back office: pending, with the key as the reference.
          auto r = db.exec(
              "insert into public.transactions (id, master_account_id, sub_account_id, provider, provider_reference, "
              "description, amount, currency, status) values ($1::uuid, $2::uuid, $3::uuid, 'manual', $4, $5, $6, $7, "
              "'pending')",
              transaction_id, from.master_id, from.sub_id, *key, comment, -debited, debited_currency);
          if (!r) return unexpected(r.error());
          return std::optional<Rejection>{};
        }));
    return funds_answer(a);
  }));

  router.post("/master-sub-transfers", route([&engine, new_id](const Request& req, const Caller& who) {
    std::string why;
    auto body = Body::parse(req.body, why);
    if (!body) return refusal(400, "The request body must be a JSON object.");
    const std::string direction = body->text("direction", 20).value_or("");
    const std::string sub_id = body->text("sub_account_id", 64).value_or("");
    const auto amount_in = body->number("amount");
    const std::string currency = body->text("currency", 8).value_or("USD");
    const std::string comment = body->text("comment", 300).value_or("Internal transfer");
    if (!body->ok()) return refusal(400, "Invalid request: " + body->error() + ".");
    if (direction != "master_to_sub" && direction != "sub_to_master")
      return refusal(400, "direction must be master_to_sub or sub_to_master.");
    if (sub_id.empty()) return refusal(400, "sub_account_id is required.");
    if (!currency_code(currency)) return refusal(400, "The currency must be a three-letter code.");
    auto amount = funds::money_amount(amount_in);
    if (!amount) return refusal(400, amount.error().reason);
    std::string master;
    if (!owns(engine, who.user, sub_id, [&](TradingCore& c) {
          const SubAccount* s = c.owned_sub(who.user, sub_id);
          if (s) master = s->master_id;
          return s != nullptr;
        }))
      return refusal(404, "The sub-account was not found.");
    // Both wallets use the master id taken from the sub-account during the ownership check.
    const Wallet master_wallet{master, std::nullopt}, sub_wallet{master, sub_id};
    const bool to_sub = direction == "master_to_sub";
    const Wallet from = to_sub ? master_wallet : sub_wallet, to = to_sub ? sub_wallet : master_wallet;
    // This request carries no idempotency key: the same transfer again within a few
    // seconds is taken for a double click and answered without moving money twice.
    bool duplicate = false;
    // No idempotency key is passed, so the duplicate lookup below is the only guard against
    // repeats.
    const Answer a = engine.execute(who.user, "", "POST", req.path, [&](TradingCore& c) -> Result<Change> {
      // Looks for an outgoing transfer ledger row from the same wallet, with the same negated
      // amount, currency and comment, in the last 5 seconds. "is not distinct from" lets a null
      // sub_id, the master wallet, match too.
      auto seen = engine.store().pool().exec(
          "select exists (select 1 from public.account_ledger where master_account_id = $1::uuid "
          "and type = 'internal_transfer_out' and sub_account_id is not distinct from $2::uuid and amount = $3::numeric "
          "and currency = $4 and comment = $5 and created_at > now() - make_interval(secs => $6))",
          from.master_id, from.sub_id, -*amount, currency, comment, kDuplicateWindowSeconds);
      if (!seen) return refuse(Reject::StorageFailure);
      if (seen->get<bool>(0, 0)) {
        duplicate = true;
        // An empty Change answers ok without moving money, and the response carries the
        // X-Duplicate-Request header.
        return Change{};
      }
      if (!refresh_wallets(engine, c, master, sub_id)) return refuse(Reject::StorageFailure);
      return funds::transfer(c, c.market(), {from, to, *amount, currency, comment}, {new_id, now_ms()});
    }, ok_with(), no_overdraft(from));
    Response r = funds_answer(a);
    if (duplicate) r.headers.set("X-Duplicate-Request", "true");
    return r;
  }));

  router.post("/internal-transfers", route([&engine, new_id](const Request& req, const Caller& who) {
    std::string why;
    auto body = Body::parse(req.body, why);
    if (!body) return refusal(400, "The request body must be a JSON object.");
    const std::string from_id = body->text("from_sub_account_id", 64).value_or("");
    const std::string to_id = body->text("to_sub_account_id", 64).value_or("");
    const auto amount_in = body->number("amount");
    const auto currency_in = body->text("currency", 8);
    const std::string comment = body->text("comment", 300).value_or("Internal transfer");
    const auto body_key = body->text("idempotency_key", 200);
    if (!body->ok()) return refusal(400, "Invalid request: " + body->error() + ".");
    const auto key = request_key(who, body_key, why);
    if (!key) return refusal(400, why);
    if (from_id.empty() || to_id.empty()) return refusal(400, "from_sub_account_id and to_sub_account_id are required.");
    if (from_id == to_id) return refusal(400, "Choose two different accounts.");
    auto amount = funds::money_amount(amount_in);
    if (!amount) return refusal(400, amount.error().reason);
    std::string master, source_currency;
    // Both ids must belong to the caller. source_currency is taken only from the sending
    // sub-account.
    for (const auto& id : {from_id, to_id})
      if (!owns(engine, who.user, id, [&](TradingCore& c) {
            const SubAccount* s = c.owned_sub(who.user, id);
            if (s) master = s->master_id;
            if (s && id == from_id) source_currency = s->currency;
            return s != nullptr;
          }))
        return refusal(404, "The sub-account was not found.");
    // Without a currency field, the sender's currency is used. Either value is uppercased before
    // the check, so "eur" becomes "EUR".
    std::string currency = currency_in.value_or(source_currency);
    for (auto& ch : currency) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (!currency_code(currency)) return refusal(400, "The currency must be a three-letter code.");
    const Wallet from{master, from_id}, to{master, to_id};
    const Answer a = engine.execute(who.user, *key, "POST", req.path, [&](TradingCore& c) -> Result<Change> {
      // Both wallets are reloaded from the database before planning, so balances changed elsewhere
      // are seen.
      if (!refresh_wallets(engine, c, master, from_id) || !refresh_wallets(engine, c, master, to_id))
        return refuse(Reject::StorageFailure);
      return funds::transfer(c, c.market(), {from, to, *amount, currency, comment}, {new_id, now_ms()});
    }, ok_with(), no_overdraft(from));
    return funds_answer(a);
  }));

  router.post("/sub-accounts/{id}/demo-refill", route([&engine, new_id](const Request& req, const Caller& who) {
    std::string why;
    // The body's content is ignored, but it must still parse as a JSON object.
    if (!Body::parse(req.body, why)) return refusal(400, "The request body must be a JSON object.");
    const std::string id = param(req, "id");
    std::string master;
    if (!owns(engine, who.user, id, [&](TradingCore& c) {
          const SubAccount* s = c.owned_sub(who.user, id);
          if (s) master = s->master_id;
          return s != nullptr;
        }))
      return refusal(404, "The sub-account was not found.");
    std::optional<int64_t> retry_after_s;
    double new_balance = 0;
    PaymentsStore money(engine.store().pool());
    const Answer a = engine.execute(who.user, "", "POST", req.path, [&](TradingCore& c) -> Result<Change> {
      // Read under the trading lock: two refills at once cannot both pass the limit.
      auto since = money.since_last_refill(id);
      if (!since) return refuse(Reject::StorageFailure);
      // since is empty when no refill was recorded, and otherwise holds milliseconds since the
      // last refill. The wait is rounded up to whole seconds: 3,600,000 - 3,598,500 = 1,500 ms
      // gives 2 seconds.
      if (*since && **since < kRefillCooldownMs) {
        retry_after_s = (kRefillCooldownMs - **since + 999) / 1000;
        // retry_after_s is set only on this path, and it is what turns the answer into the 429
        // below.
        return refuse(Reject::BadRequest, "too_many_requests");
      }
      if (!refresh_wallets(engine, c, master, id)) return refuse(Reject::StorageFailure);
      auto change = funds::demo_refill(c, id, {new_id, now_ms()});
      // new_balance comes from this sub's entry in the change. When there is no such entry, 0 is
      // reported.
      if (change)
        if (auto it = change->subs.find(id); it != change->subs.end()) new_balance = it->second.balance;
      return change;
    }, [&](const Change&, const TradingCore&) { return nlohmann::json{{"ok", true}, {"new_balance", new_balance}}; },
        [&](pg::Connection& db) -> Expected<std::optional<Rejection>, pg::Error> {
          // The upsert keeps one row per sub-account holding the latest refill time. It runs in
          // the same write as the refill itself.
          auto r = db.exec(
              "insert into kv_engine.demo_refills (sub_account_id, refilled_at) values ($1::uuid, now()) "
              "on conflict (sub_account_id) do update set refilled_at = excluded.refilled_at",
              id);
          if (!r) return unexpected(r.error());
          return std::optional<Rejection>{};
        });
    // Checked before funds_answer, so the cooldown answers 429 with a retryAfter field and a
    // Retry-After header, both in seconds.
    if (retry_after_s) {
      Response r = Response::json(429, {{"error", "too_many_requests"}, {"retryAfter", *retry_after_s}});
      r.headers.set("Retry-After", std::to_string(*retry_after_s));
      return r;
    }
    return funds_answer(a);
  }));
}

}  // namespace kv::engine::routes

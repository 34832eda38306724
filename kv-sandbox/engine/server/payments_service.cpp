/*
 * Credits simulated crypto deposits to trading accounts and turns payment intents into the JSON
 * the API sends. settle walks a user's recent intents and calls credit_if_due on each.
 * credit_if_due runs a deposit through Engine::execute: its plan reloads master and sub balances
 * from the database into the trading core before booking the deposit, and its write check is
 * PaymentsStore::credit_check for that intent. The JSON helpers derive the status from the
 * checkout and the time given at each call, so the same intent reads differently as its window
 * passes.
 */
#include "payments_service.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "funds.hpp"
#include "wire.hpp"

namespace kv::engine {

namespace {
// Built once, on first use, and shared by every call.
const log::Logger& logger() {
  static const log::Logger l("payments");
  return l;
}
}  // namespace

// "5000" gives 5000. "5s", "-1" or "700000" log a warning and give 3000; the end-pointer check
// rejects trailing characters. Unset or empty gives 3000 silently.
int64_t payment_confirm_delay_ms() {
  constexpr int64_t kDefault = 3000;
  const char* env = std::getenv("KV_ENGINE_PAYMENT_CONFIRM_MS");
  if (!env || !*env) return kDefault;
  char* end = nullptr;
  const long long v = std::strtoll(env, &end, 10);
  if (*end != '\0' || v < 0 || v > 600000) {
    logger().warn("KV_ENGINE_PAYMENT_CONFIRM_MS must be 0..600000; using 3000");
    return kDefault;
  }
  return v;
}

// Runs inside an execute plan, under the trading lock, so balances moved by other services are
// current before a deposit is booked. It returns false only on a read error; a missing row leaves
// the core unchanged and still returns true.
bool refresh_wallets(Engine& engine, TradingCore& core, const std::string& master, const std::optional<std::string>& sub) {
  auto m = engine.store().master_balance(master);
  if (!m) return false;
  if (*m) core.sync_master_balance(master, **m);
  if (sub) {
    auto s = engine.store().sub_balance(*sub);
    if (!s) return false;
    if (*s) core.sync_balance(*sub, **s);
  }
  return true;
}

// Assets with no usd_symbol count one dollar per coin. Otherwise the symbol is resolved under the
// core lock, then the last cycle's quote is read without it, taking the mid, e.g. bid 99 and ask
// 101 give 100. With no quote or a zero side, fallback_usd is used.
double PaymentsService::usd_per_coin(const payments::Asset& a) const {
  if (a.usd_symbol.empty()) return 1.0;
  const std::string id = engine_.with_core([&](TradingCore& c) {
    const Instrument* i = c.market().by_symbol(a.usd_symbol);
    return i ? i->id : std::string();
  });
  if (auto q = engine_.quote(id); q && q->bid > 0 && q->ask > 0) return (q->bid + q->ask) / 2;
  return a.fallback_usd;
}

Expected<bool, DbError> PaymentsService::credit_if_due(const PaymentIntent& p) {
  if (!payments::due_for_credit(p.checkout, now_ms())) return false;
  if (auto loaded = engine_.ensure_user(p.user_id); !loaded) return unexpected(loaded.error());
  // Made once, outside the plan, so the booked deposit and the credit check name the same
  // transaction.
  const std::string transaction_id = random::uuid_v4();
  std::optional<std::string> credited_sub;
  // Set only by the plan's balance read failure, so that failure is reported as a storage error
  // rather than as a refusal.
  bool storage_ok = true;
  const Answer a = engine_.execute(
      p.user_id, "", "POST", "/payments/atlos/credit",
      [&](TradingCore& c) -> Result<Change> {
        if (!refresh_wallets(engine_, c, p.master_id, p.target_sub_id)) {
          storage_ok = false;
          return refuse(Reject::StorageFailure);
        }
        funds::Deposit d{{p.master_id, p.target_sub_id}, p.checkout.amount_usd,
                         "Crypto deposit " + p.asset_code + " (" + p.blockchain_code + ") " + p.payment_id, transaction_id};
        auto change = funds::credit_deposit(c, c.market(), d, {[] { return random::uuid_v4(); }, now_ms()});
        // The write check reads credited_sub later, relying on execute running the plan before the
        // store step.
        if (change && !change->ledger.empty()) credited_sub = change->ledger.front().sub_account_id;
        return change;
      },
      [](const Change&, const TradingCore&) { return nlohmann::json{{"ok", true}}; },
      [&](pg::Connection& db) { return PaymentsStore::credit_check(p, transaction_id, credited_sub)(db); });
  if (!storage_ok || a.status == 503) return unexpected(DbError("crediting " + p.id + " could not be stored"));
  // Non-success answers return false. Refusals other than "already credited" are logged, and the
  // money waits for a later settle call.
  if (a.status >= 300) {
    // Credited by a concurrent call, or refused by the plan (logged: the money waits for a retry).
    if (a.body.value("error", "").find("already credited") == std::string::npos)
      logger().warn("checkout " + p.id + " not credited: " + a.body.dump());
    return false;
  }
  logger().info("checkout " + p.id + " credited " + std::to_string(p.checkout.amount_usd) + " USD");
  return true;
}

// Stops at the first storage error, so later intents wait for the next call; otherwise it returns
// how many were credited now.
Expected<int, DbError> PaymentsService::settle(const std::string& user) {
  auto recent = store_.recent(user, 200);
  if (!recent) return unexpected(recent.error());
  int credited = 0;
  for (const auto& p : *recent) {
    auto done = credit_if_due(p);
    if (!done) return unexpected(done.error());
    credited += *done ? 1 : 0;
  }
  return credited;
}

namespace {
nlohmann::json nullable(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); }

// Raw coins received so far, in proportion to the USD paid.
std::string received_raw(const PaymentIntent& p) {
  // Nothing paid gives "0", and paid in full or more returns the stored raw amount unchanged. A
  // partial payment scales it down, e.g. raw "1000000" with 25 of 100 USD paid gives 250000.
  if (p.checkout.paid_usd <= 0) return "0";
  if (p.checkout.paid_usd >= p.checkout.amount_usd) return p.crypto_amount_raw;
  const long double share = static_cast<long double>(p.checkout.paid_usd) / p.checkout.amount_usd;
  char buf[80];
  std::snprintf(buf, sizeof buf, "%.0Lf", std::floor(std::strtold(p.crypto_amount_raw.c_str(), nullptr) * share));
  return buf;
}

// Expired is split by whether anything was paid, and Pending by whether confirmation has started.
const char* raw_status(const PaymentIntent& p, int64_t now) {
  switch (payments::status_at(p.checkout, now)) {
    case payments::Status::Success: return "completed";
    case payments::Status::Canceled: return "canceled";
    case payments::Status::Expired: return p.checkout.paid_usd > 0 ? "expired_partially_paid" : "expired";
    case payments::Status::Pending: return p.checkout.confirms_at_ms ? "confirming" : "partially_paid";
    case payments::Status::New: return "awaiting_payment";
  }
  // Reached only for a status value outside the listed cases.
  return "awaiting_payment";
}
}  // namespace

// If the asset or network lookup fails, names fall back to the codes and decimals to 0 and 2. The
// fee fields are always null.
nlohmann::json checkout_json(const PaymentIntent& p, int64_t now_ms) {
  const payments::Asset* a = payments::find_asset(p.asset_code);
  const payments::Network* n = a ? payments::find_network(*a, p.blockchain_code) : nullptr;
  return {{"ok", true},
          {"intentId", p.id},
          {"invoiceId", p.invoice_id},
          {"paymentId", p.payment_id},
          {"assetCode", p.asset_code},
          {"assetName", a ? a->name : p.asset_code},
          {"blockchainCode", p.blockchain_code},
          {"blockchainName", n ? n->name : p.blockchain_code},
          {"recipientAddress", p.recipient_address},
          {"cryptoAmountRaw", p.crypto_amount_raw},
          {"blockchainDecimals", n ? n->decimals : 0},
          {"displayDecimals", a ? a->display_decimals : 2},
          {"cryptoAmountFormatted", p.crypto_amount},
          {"feeRaw", nullptr},
          {"feeFormatted", nullptr},
          {"orderAmount", p.checkout.amount_usd},
          {"orderCurrency", "USD"},
          {"targetSubAccountId", nullable(p.target_sub_id)},
          {"status", payments::to_string(payments::status_at(p.checkout, now_ms))},
          {"expiresAt", iso_time(p.checkout.expires_at_ms)}};
}

nlohmann::json status_json(const PaymentIntent& p, int64_t now_ms) {
  return {{"status", payments::to_string(payments::status_at(p.checkout, now_ms))},
          {"rawStatus", raw_status(p, now_ms)},
          {"txid", nullable(p.txid)},
          {"recipientAddress", p.recipient_address},
          {"amountRaw", received_raw(p)}};
}

// Carries no status, only stored fields, so the result does not depend on the time.
nlohmann::json intent_json(const PaymentIntent& p) {
  return {{"intentId", p.id},
          {"invoiceId", p.invoice_id},
          {"paymentId", p.payment_id},
          {"assetCode", p.asset_code},
          {"blockchainCode", p.blockchain_code},
          {"cryptoAmountFormatted", p.crypto_amount},
          {"amountUsd", p.checkout.amount_usd},
          {"targetSubAccountId", nullable(p.target_sub_id)},
          {"expiresAt", iso_time(p.checkout.expires_at_ms)},
          {"createdAt", iso_time(p.created_at_ms)}};
}

}  // namespace kv::engine

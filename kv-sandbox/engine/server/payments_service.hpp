#pragma once
// The simulated crypto payment provider behind the engine's payment endpoints and
// its page: checkouts, payments arriving, and crediting a paid checkout exactly once
// (the intent is marked credited in the same transaction as the balance and ledger).
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "engine.hpp"
#include "payments_store.hpp"

namespace kv::engine {

// Delay between the whole amount arriving and the payment counting as confirmed;
// KV_ENGINE_PAYMENT_CONFIRM_MS (0..600000), 3000 by default.
int64_t payment_confirm_delay_ms();

// Inside an operation's plan (under the trading lock): the wallets' balances as the
// database holds them now, since other services move money too. False when unreadable.
bool refresh_wallets(Engine& engine, TradingCore& core, const std::string& master, const std::optional<std::string>& sub);

class PaymentsService {
 public:
  PaymentsService(Engine& engine, PaymentsStore& store, int64_t confirm_delay_ms)
      : engine_(engine), store_(store), confirm_delay_ms_(confirm_delay_ms) {}

  PaymentsStore& store() { return store_; }
  int64_t confirm_delay_ms() const { return confirm_delay_ms_; }

  // USD value of one coin of the asset: the simulated market's price, else its fallback.
  double usd_per_coin(const payments::Asset& a) const;

  // Credits every confirmed, uncredited checkout of `user` (everyone's when empty);
  // returns how many were credited now. Safe to call concurrently: each checkout is
  // credited in the transaction that marks it, so only once.
  Expected<int, DbError> settle(const std::string& user);
  // Credits one checkout if it is due; true when this call credited it.
  Expected<bool, DbError> credit_if_due(const PaymentIntent& p);

 private:
  Engine& engine_;
  PaymentsStore& store_;
  int64_t confirm_delay_ms_;
};

// JSON of the payment endpoints (camelCase, as the terminal reads them).
nlohmann::json checkout_json(const PaymentIntent& p, int64_t now_ms);
nlohmann::json status_json(const PaymentIntent& p, int64_t now_ms);
nlohmann::json intent_json(const PaymentIntent& p);

}  // namespace kv::engine

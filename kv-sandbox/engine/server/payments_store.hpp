#pragma once
// Checkouts of the simulated crypto payment provider in PostgreSQL
// (kv_engine.payment_intents), and the demo refill's last time per sub-account.
#include <optional>
#include <string>
#include <vector>

#include "kv/kv.hpp"
#include "payments_checkout.hpp"
#include "store.hpp"

namespace kv::engine {

struct PaymentIntent {
  std::string id, payment_id, invoice_id, user_id, master_id;
  std::optional<std::string> target_sub_id;
  std::string asset_code, blockchain_code, recipient_address, crypto_amount, crypto_amount_raw;
  std::optional<std::string> txid;
  int64_t created_at_ms = 0;
  payments::Checkout checkout;
};

class PaymentsStore {
 public:
  explicit PaymentsStore(pg::Pool& pool) : pool_(pool) {}

  // Inserts the checkout and, when keyed, the answer for its Idempotency-Key in one
  // transaction. A key answered meanwhile (a parallel retry) wins: nothing is inserted
  // and the stored answer comes back.
  Expected<std::optional<StoredAnswer>, DbError> create(const PaymentIntent& p, const std::string& key,
                                                        const std::string& path, const StoredAnswer& answer);

  Expected<std::optional<PaymentIntent>, DbError> by_payment_id(const std::string& user, const std::string& payment_id);
  Expected<std::optional<PaymentIntent>, DbError> by_id(const std::string& id);
  // A user's checkouts (newest first), or everyone's when `user` is empty (the provider page).
  Expected<std::vector<PaymentIntent>, DbError> recent(const std::string& user, int limit);

  // Money arriving for a checkout, under a row lock; `make_late` first moves the end of
  // its window to the past (a payment that arrives after the window).
  Expected<payments::PayRefusal, DbError> receive(const std::string& id, double usd, bool make_late,
                                                  int64_t confirm_delay_ms, const std::string& txid);
  // Cancels a checkout of the user that has received nothing; false otherwise.
  Expected<bool, DbError> cancel(const std::string& user, const std::string& id);

  // For the crediting transaction: marks the checkout credited (only if it is not yet)
  // and writes its completed transactions row (for the wallet actually credited: the
  // master when `credited_sub` is none); a checkout credited already refuses.
  static Store::WriteCheck credit_check(const PaymentIntent& p, const std::string& transaction_id,
                                        const std::optional<std::string>& credited_sub);

  // The demo refill's rate limit: milliseconds since the sub-account's last refill, if any.
  Expected<std::optional<int64_t>, DbError> since_last_refill(const std::string& sub_id);

 private:
  pg::Pool& pool_;
};

}  // namespace kv::engine

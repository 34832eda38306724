/*
 * Keeps the simulated provider's checkouts in kv_engine.payment_intents through a pg::Pool,
 * turning each row into a PaymentIntent through one shared column list and row reader. Creating a
 * checkout writes the Idempotency-Key answer in the same transaction, so a parallel retry of the
 * same key leaves exactly one checkout. Receiving money locks the row, lets payments::receive
 * judge and update the checkout, and writes back only an accepted payment. Crediting is a closure
 * from credit_check that runs inside the caller's own transaction, so marking the checkout and
 * moving money commit or roll back together. Times leave the database as epoch milliseconds and go
 * in as epoch seconds.
 */
#include "payments_store.hpp"

#include <chrono>

namespace kv::engine {

namespace {

// Column positions are the contract with read_row, which reads index i as position i here, so
// adding or moving a column means changing both. Timestamps come out as epoch milliseconds, uuids
// as text, and canceled and credited as booleans saying whether their timestamp is set.
const char* kColumns =
    "id, payment_id, invoice_id, user_id::text, master_account_id::text, target_sub_account_id::text, asset_code, "
    "blockchain_code, recipient_address, crypto_amount, crypto_amount_raw, txid, "
    "(extract(epoch from created_at) * 1000)::bigint, amount_usd, paid_usd, "
    "(extract(epoch from expires_at) * 1000)::bigint, (extract(epoch from confirms_at) * 1000)::bigint, "
    "canceled_at is not null, credited_at is not null";

// Builds row i of a result selected with kColumns; target_sub_id, txid and confirms_at may be
// NULL, so they are read as optionals.
PaymentIntent read_row(const pg::Result& r, int i) {
  PaymentIntent p;
  p.id = r.get<std::string>(i, 0);
  p.payment_id = r.get<std::string>(i, 1);
  p.invoice_id = r.get<std::string>(i, 2);
  p.user_id = r.get<std::string>(i, 3);
  p.master_id = r.get<std::string>(i, 4);
  p.target_sub_id = r.get<std::optional<std::string>>(i, 5);
  p.asset_code = r.get<std::string>(i, 6);
  p.blockchain_code = r.get<std::string>(i, 7);
  p.recipient_address = r.get<std::string>(i, 8);
  p.crypto_amount = r.get<std::string>(i, 9);
  p.crypto_amount_raw = r.get<std::string>(i, 10);
  p.txid = r.get<std::optional<std::string>>(i, 11);
  p.created_at_ms = r.get<int64_t>(i, 12);
  p.checkout.amount_usd = r.get<double>(i, 13);
  p.checkout.paid_usd = r.get<double>(i, 14);
  p.checkout.expires_at_ms = r.get<int64_t>(i, 15);
  p.checkout.confirms_at_ms = r.get<std::optional<int64_t>>(i, 16);
  p.checkout.canceled = r.get<bool>(i, 17);
  p.checkout.credited = r.get<bool>(i, 18);
  return p;
}

// Milliseconds to the seconds that to_timestamp expects, e.g. 2500 becomes 2.5.
double secs(int64_t ms) { return static_cast<double>(ms) / 1000.0; }
std::string err(const pg::Error& e) { return e.to_string(); }

}  // namespace

Expected<std::optional<StoredAnswer>, DbError> PaymentsStore::create(const PaymentIntent& p, const std::string& key,
                                                                     const std::string& path, const StoredAnswer& answer) {
  // Set only when the key insert meets an existing (user_id, key) row; after the rollback it tells
  // that case apart from a real database failure.
  bool replay = false;
  auto done = pool_.transaction([&](pg::Connection& db) -> Expected<bool, pg::Error> {
    auto in = db.exec(
        "insert into kv_engine.payment_intents (id, payment_id, invoice_id, user_id, master_account_id, "
        "target_sub_account_id, amount_usd, asset_code, blockchain_code, recipient_address, crypto_amount, "
        "crypto_amount_raw, expires_at, created_at) values ($1, $2, $3, $4::uuid, $5::uuid, $6::uuid, $7, $8, $9, $10, "
        "$11, $12, to_timestamp($13::double precision), to_timestamp($14::double precision))",
        p.id, p.payment_id, p.invoice_id, p.user_id, p.master_id, p.target_sub_id, p.checkout.amount_usd, p.asset_code,
        p.blockchain_code, p.recipient_address, p.crypto_amount, p.crypto_amount_raw, secs(p.checkout.expires_at_ms),
        secs(p.created_at_ms));
    if (!in) return unexpected(in.error());
    // Without an Idempotency-Key only the checkout row is written and nothing is kept for replay.
    if (key.empty()) return true;
    auto kept = db.exec(
        "insert into kv_engine.idempotency_keys (user_id, key, method, path, status, body) "
        "values ($1::uuid, $2, 'POST', $3, $4, $5) on conflict (user_id, key) do nothing",
        p.user_id, key, path, answer.status, answer.body);
    if (!kept) return unexpected(kept.error());
    // Zero rows means another request stored an answer for this key first; returning an error
    // rolls back this checkout insert, and the KV409 error only signals that rollback.
    if (kept->affected() == 0) {
      replay = true;
      return unexpected(pg::Error{"KV409", "key answered meanwhile", {}, {}});
    }
    return true;
  });
  // Any failure other than the replay signal is passed on as a DbError.
  if (!done && !replay) return unexpected(err(done.error()));
  // An empty optional means the checkout was created and the caller answers with its own response.
  if (!replay) return std::optional<StoredAnswer>{};
  // Read after the rollback, outside the transaction: the winning request's stored status and body
  // are handed back to be replayed.
  auto rows = pool_.exec("select status, body from kv_engine.idempotency_keys where user_id = $1::uuid and key = $2",
                         p.user_id, key);
  if (!rows) return unexpected(err(rows.error()));
  // The key row that caused the conflict is gone by now, so there is nothing to replay.
  if (rows->empty()) return unexpected(DbError("idempotency answer vanished"));
  return std::optional<StoredAnswer>{StoredAnswer{static_cast<int>(rows->get<int64_t>(0, 0)), rows->get<std::string>(0, 1)}};
}

// The user filter makes another user's payment_id find nothing; an absent checkout is an empty
// optional, not an error.
Expected<std::optional<PaymentIntent>, DbError> PaymentsStore::by_payment_id(const std::string& user,
                                                                             const std::string& payment_id) {
  auto rows = pool_.exec(std::string("select ") + kColumns +
                             " from kv_engine.payment_intents where user_id = $1::uuid and payment_id = $2",
                         user, payment_id);
  if (!rows) return unexpected(err(rows.error()));
  if (rows->empty()) return std::optional<PaymentIntent>{};
  return std::optional<PaymentIntent>{read_row(*rows, 0)};
}

// Looks up by id alone, with no owner filter.
Expected<std::optional<PaymentIntent>, DbError> PaymentsStore::by_id(const std::string& id) {
  auto rows = pool_.exec(std::string("select ") + kColumns + " from kv_engine.payment_intents where id = $1", id);
  if (!rows) return unexpected(err(rows.error()));
  if (rows->empty()) return std::optional<PaymentIntent>{};
  return std::optional<PaymentIntent>{read_row(*rows, 0)};
}

Expected<std::vector<PaymentIntent>, DbError> PaymentsStore::recent(const std::string& user, int limit) {
  // An empty user becomes SQL NULL, so `$1::uuid is null` matches every row; otherwise only that
  // user's checkouts are listed.
  const std::optional<std::string> u = user.empty() ? std::nullopt : std::optional<std::string>(user);
  auto rows = pool_.exec(std::string("select ") + kColumns +
                             " from kv_engine.payment_intents where $1::uuid is null or user_id = $1::uuid "
                             "order by created_at desc limit $2",
                         u, limit);
  if (!rows) return unexpected(err(rows.error()));
  std::vector<PaymentIntent> out;
  for (int i = 0; i < rows->rows(); ++i) out.push_back(read_row(*rows, i));
  return out;
}

Expected<payments::PayRefusal, DbError> PaymentsStore::receive(const std::string& id, double usd, bool make_late,
                                                              int64_t confirm_delay_ms, const std::string& txid) {
  // Stays None only when payments::receive accepts the money; an unknown id turns it into Closed.
  payments::PayRefusal verdict = payments::PayRefusal::None;
  auto done = pool_.transaction([&](pg::Connection& db) -> Expected<bool, pg::Error> {
    // `for update` holds the row lock until commit, so concurrent payments to one checkout apply
    // one after another and each sees the other's paid_usd.
    auto rows = db.exec(std::string("select ") + kColumns + " from kv_engine.payment_intents where id = $1 for update", id);
    if (!rows) return unexpected(rows.error());
    // A missing checkout commits nothing, yet the transaction succeeds and the caller gets Closed
    // as its verdict.
    if (rows->empty()) {
      verdict = payments::PayRefusal::Closed;
      return true;
    }
    PaymentIntent p = read_row(*rows, 0);
    const int64_t now = static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::system_clock::now().time_since_epoch())
                                                 .count());
    // Simulates a late payment: an expiry still ahead is moved to one second before now, e.g. now
    // 50000 and expiry 80000 give 49000; an expiry already past stays as it is.
    if (make_late && p.checkout.expires_at_ms >= now) p.checkout.expires_at_ms = now - 1000;
    verdict = payments::receive(p.checkout, usd, now, confirm_delay_ms);
    // A refusal writes nothing and is returned as a verdict, not as a database error.
    if (verdict != payments::PayRefusal::None) return true;
    // coalesce keeps the first txid recorded, so a later payment does not replace it; confirms_at
    // is written as NULL while the checkout has no confirm time.
    auto up = db.exec(
        "update kv_engine.payment_intents set paid_usd = $2, expires_at = to_timestamp($3::double precision), "
        "confirms_at = to_timestamp($4::double precision), txid = coalesce(txid, $5) where id = $1",
        id, p.checkout.paid_usd, secs(p.checkout.expires_at_ms),
        p.checkout.confirms_at_ms ? std::optional<double>(secs(*p.checkout.confirms_at_ms)) : std::nullopt, txid);
    if (!up) return unexpected(up.error());
    return true;
  });
  if (!done) return unexpected(err(done.error()));
  return verdict;
}

// All conditions sit in the WHERE clause, so a payment, credit or cancel that lands first makes
// this affect no row and return false; a second cancel also returns false.
Expected<bool, DbError> PaymentsStore::cancel(const std::string& user, const std::string& id) {
  auto r = pool_.exec(
      "update kv_engine.payment_intents set canceled_at = now() where id = $1 and user_id = $2::uuid "
      "and canceled_at is null and credited_at is null and paid_usd = 0",
      id, user);
  if (!r) return unexpected(err(r.error()));
  return r->affected() > 0;
}

Store::WriteCheck PaymentsStore::credit_check(const PaymentIntent& p, const std::string& transaction_id,
                                              const std::optional<std::string>& credited_sub) {
  // The closure captures copies of its arguments because it runs later, inside the caller's
  // transaction.
  return [p, transaction_id, credited_sub](pg::Connection& db)
             -> Expected<std::optional<Rejection>, pg::Error> {
    // This conditional update is the once-only guard: it matches only an uncredited, uncanceled
    // checkout whose confirms_at has passed (a NULL confirms_at never matches), so a second
    // concurrent credit finds credited_at set and changes nothing.
    auto mark = db.exec(
        "update kv_engine.payment_intents set credited_at = now(), transaction_id = $2::uuid "
        "where id = $1 and credited_at is null and canceled_at is null and confirms_at <= now()",
        p.id, transaction_id);
    if (!mark) return unexpected(mark.error());
    // Already credited, canceled and not yet confirmed all reach this one rejection; returning it
    // as a value lets the caller roll back its balance change.
    if (mark->affected() == 0) return std::optional<Rejection>{Rejection{Reject::BadRequest, "already credited"}};
    // Records the deposit as a completed row for the master and the credited sub (NULL when the
    // master was credited), with the checkout's USD amount and the payment_id as
    // provider_reference.
    auto tx = db.exec(
        "insert into public.transactions (id, master_account_id, sub_account_id, provider, provider_reference, "
        "description, amount, currency, status, completed_at) values ($1::uuid, $2::uuid, $3::uuid, 'atlos', $4, $5, "
        "$6, $7, 'completed', now())",
        transaction_id, p.master_id, credited_sub, p.payment_id,
        "Crypto deposit " + p.crypto_amount + " " + p.asset_code + " (" + p.blockchain_code + ")", p.checkout.amount_usd,
        "USD");
    if (!tx) return unexpected(tx.error());
    return std::optional<Rejection>{};
  };
}

// The elapsed time is computed with the database's now(); a sub-account that was never refilled
// gives an empty optional.
Expected<std::optional<int64_t>, DbError> PaymentsStore::since_last_refill(const std::string& sub_id) {
  auto rows = pool_.exec(
      "select (extract(epoch from now() - refilled_at) * 1000)::bigint from kv_engine.demo_refills "
      "where sub_account_id = $1::uuid",
      sub_id);
  if (!rows) return unexpected(err(rows.error()));
  if (rows->empty()) return std::optional<int64_t>{};
  return std::optional<int64_t>{rows->get<int64_t>(0, 0)};
}

}  // namespace kv::engine

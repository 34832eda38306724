#pragma once
// PostgreSQL persistence of the trading state: loading at start (and per user on
// demand), writing each Change in one transaction, idempotency answers, alerts.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kv/kv.hpp"
#include "trading_core.hpp"

namespace kv::engine {

struct LoadedState {
  std::vector<MasterAccount> masters;
  std::vector<SubAccount> subs;
  std::vector<Position> positions;
  std::vector<Order> orders;
  std::map<std::string, double> realized;
};

struct StoredAnswer {
  int status = 200;
  std::string body;
};

struct IdempotencyRecord {
  std::string user_id, key, method, path;
  StoredAnswer answer;
};

struct PriceAlert {
  std::string id, sub_account_id, instrument_id, symbol, direction;
  double price = 0;
};

using DbError = std::string;

class Store {
 public:
  explicit Store(pg::Pool& pool) : pool_(pool) {}

  Expected<std::vector<Instrument>, DbError> load_instruments();
  Expected<uint64_t, DbError> market_seed();
  // The last daily rollover booked (ms), if any.
  Expected<std::optional<int64_t>, DbError> last_rollover();
  // Everything (user empty) or one user's accounts, open positions and pending orders.
  Expected<LoadedState, DbError> load(const std::string& user_id = {});
  Expected<int64_t, DbError> max_ticket();
  Expected<int64_t, DbError> next_login();
  Expected<std::vector<int64_t>, DbError> reserve_tickets(int count);

  // Writes the change (and the request's answer, when keyed) in one transaction.
  // Balances are written as differences from `core`'s current rows so money moved by
  // other services meanwhile is kept; the stored balances come back into `change`.
  // `check` runs last inside that transaction (conditions that must hold when the rows
  // are written, e.g. a balance that may not go below zero); a refusal it returns rolls
  // everything back and is handed out through `refused`.
  using WriteCheck = std::function<Expected<std::optional<Rejection>, pg::Error>(pg::Connection&)>;
  // With `replayed`, a key already answered (by an earlier request, or by a concurrent one
  // that committed first) writes nothing and hands back the stored answer there.
  Expected<void, DbError> write(Change& change, const TradingCore& core,
                                const std::optional<IdempotencyRecord>& answer = std::nullopt,
                                const WriteCheck& check = {}, std::optional<Rejection>* refused = nullptr,
                                std::optional<StoredAnswer>* replayed = nullptr);
  Expected<std::optional<StoredAnswer>, DbError> find_answer(const std::string& user, const std::string& key);
  // Answers are kept a week: long past any retry of the request that carried the key.
  void forget_old_answers();

  // Fresh balances (other services move money too).
  Expected<std::map<std::string, double>, DbError> sub_balances(const std::string& master_id);
  Expected<std::optional<double>, DbError> master_balance(const std::string& master_id);
  Expected<std::optional<double>, DbError> sub_balance(const std::string& sub_id);
  // Whether the database holds `account_id` as a master or sub-account of `user`.
  Expected<bool, DbError> user_has_account(const std::string& user, const std::string& account_id);

  // Derived figures refreshed in the rows now and then.
  void save_valuations(const std::vector<Position>& open, const std::vector<SubAccount>& subs);

  Expected<std::vector<PriceAlert>, DbError> load_alerts();
  Expected<void, DbError> insert_alert(const PriceAlert& a);
  Expected<bool, DbError> move_alert(const std::string& id, const std::string& user, double price);
  Expected<bool, DbError> delete_alert(const std::string& id, const std::string& user);
  Expected<void, DbError> mark_triggered(const std::string& id);

  // For stores of other areas that share the engine's connections.
  pg::Pool& pool() { return pool_; }

 private:
  static bool outcome_unknown(const pg::Error& e);
  static std::optional<pg::Statement> committed_probe(const Change& c, const std::optional<IdempotencyRecord>& answer);
  // Whether a write whose connection broke was committed: by its transaction id when it
  // came back, else by a row only it wrote once its session has ended; asked until the
  // database answers.
  Expected<bool, DbError> settle_transaction(int backend, const std::optional<std::string>& xid,
                                             const std::optional<pg::Statement>& probe);

  pg::Pool& pool_;
};

}  // namespace kv::engine

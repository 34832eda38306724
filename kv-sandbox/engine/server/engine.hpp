#pragma once
// The running engine: simulated market, trading core and persistence tied together.
// Every state change goes plan -> store -> apply under one lock, so memory never
// holds anything the database does not.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "alerts.hpp"
#include "kv/worker_pool.hpp"
#include "costs.hpp"
#include "settings.hpp"
#include "price_model.hpp"
#include "store.hpp"
#include "trading_core.hpp"

namespace kv::engine {

int64_t now_ms();

// What a market cycle produced, for the stream.
struct MarketCycle {
  int64_t now_ms = 0;
  std::vector<std::pair<std::string, Quote>> quotes;  // changed, or due for a keep-alive refresh
  std::map<std::string, bool> closed_changes;         // instrument id -> closed now
  std::vector<Event> events;
  std::vector<AlertHit> alerts;
};

struct Answer {
  int status = 200;
  nlohmann::json body;
  bool replayed = false;
  double db_ms = 0;  // time spent in the database for this answer (Server-Timing)
};

// Follows every stored trading Change under the trading lock (copy trading): it is
// shown each Change before it is applied, may act on it after (storing and applying
// changes of its own and adding their events), and runs once per market cycle.
class ChangeObserver {
 public:
  virtual ~ChangeObserver() = default;
  virtual void before_apply(const TradingCore& core, const Change& change) = 0;
  virtual void after_apply(TradingCore& core, int64_t now_ms, std::vector<Event>& events) = 0;
  virtual void on_cycle(TradingCore& core, int64_t now_ms, std::vector<Event>& events) = 0;
};

class Engine {
 public:
  Engine(Store& store, std::vector<Instrument> instruments, uint64_t seed, EngineSettings settings = {});
  ~Engine();

  Expected<void, DbError> recover();
  void start();
  void stop();

  // Loads a user's accounts the first time they are needed (accounts are created by
  // sign-up in the database too); `force` re-reads them when an id is unknown.
  Expected<void, DbError> ensure_user(const std::string& user, bool force = false);

  // Runs an operation: plan, store (with the answer when keyed), apply. A key answered
  // before gets that answer back (found by the write itself, see Store::write).
  using Plan = std::function<Result<Change>(TradingCore&)>;
  using Reply = std::function<nlohmann::json(const Change&, const TradingCore&)>;
  // `check` adds conditions verified in the write's transaction (see Store::write).
  Answer execute(const std::string& user, const std::string& idempotency_key, const std::string& method,
                 const std::string& path, const Plan& plan, const Reply& reply, const Store::WriteCheck& check = {});

  // Takes balances from the database (other services move money too), under the trading
  // lock so an answer read before a concurrent trade cannot overwrite the newer figure.
  bool refresh_balance(const std::string& sub);
  Expected<std::map<std::string, double>, DbError> refresh_balances(const std::string& master);

  template <class F>
  auto with_core(F&& f) {
    std::lock_guard lock(mu_);
    return f(core_);
  }

  PricePath* path(const std::string& instrument_id);
  PricePath* path_by_symbol(const std::string& symbol);
  const std::vector<std::string>& instrument_ids() const { return ids_; }
  // Market state as of the last cycle, read without the trading lock (REST quotes
  // and the stream never wait for a trade or its database write).
  bool is_open(const std::string& instrument_id) const;
  std::optional<Quote> quote(const std::string& instrument_id) const;
  Store& store() { return store_; }
  AlertBook& alerts() { return alerts_; }

  // Set before start(); never changed while running.
  void set_observer(ChangeObserver* observer) { observer_ = observer; }

  // A cycle's quotes and market status changes, as soon as they are set (before the
  // cycle's trading work); on_cycle follows with its events once the cycle is done.
  std::function<void(const MarketCycle&)> on_quotes;
  std::function<void(const MarketCycle&)> on_cycle;
  std::function<void(const std::vector<Event>&)> on_events;
  // Price alerts that fired, once they are stored as triggered (writer thread).
  std::function<void(const std::vector<AlertHit>&)> on_alerts;

 private:
  // Every instrument's price at one time: (id, quote, market open).
  using Prices = std::vector<std::tuple<std::string, Quote, bool>>;
  void loop();
  Prices prices_at(int64_t at_ms);
  void cycle(int64_t at_ms, Prices fresh);
  struct Snapshot {
    std::unordered_map<std::string, Quote> quotes;
    std::unordered_map<std::string, bool> open;
  };
  std::shared_ptr<const Snapshot> snapshot() const;
  void publish_snapshot();

  Store& store_;
  EngineSettings settings_;
  ChangeObserver* observer_ = nullptr;
  std::set<std::string> held_closed_;  // instrument ids
  MarketView market_;
  TradingCore core_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::unique_ptr<PricePath>> paths_;
  std::vector<std::string> ids_;
  std::set<std::string> loaded_users_;
  std::unordered_map<std::string, int64_t> last_sent_ms_;
  std::unordered_map<std::string, Quote> last_quote_;
  AlertBook alerts_;
  mutable std::mutex snapshot_mu_;
  std::shared_ptr<const Snapshot> snapshot_;
  WorkerPool writer_{1};  // database writes the market cycle does not wait for
  std::atomic<bool> running_{false};
  std::thread thread_;
  int64_t last_save_ms_ = 0;
  int64_t last_prune_ms_ = 0;
  int64_t last_rollover_ms_ = 0;  // the last daily rollover booked
  std::vector<int64_t> tickets_;  // reserved from the shared sequence, used from the back
};

}  // namespace kv::engine

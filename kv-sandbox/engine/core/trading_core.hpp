#pragma once
// In-memory trading state of every account, and every operation on it.
//
// Operations never mutate the state directly: they return a Change holding the new
// version of each row they touch (and the events to push). The caller stores the
// Change in PostgreSQL and only then applies it, so a refused or failed write leaves
// memory exactly as it was and nothing is ever half-applied.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "kv/expected.hpp"
#include "market_view.hpp"
#include "order_rules.hpp"
#include "rejection.hpp"
#include "trading_types.hpp"

namespace kv::engine {

struct Event {
  enum class Kind { PositionsChanged, AccountChanged, MarginCall, LiquidationPending, OrderRejected, OrderCancelled };
  Kind kind;
  std::string sub_account_id;
  double margin_level = 0;
  std::string detail;  // liquidation: the quote status; cancelled order: the refusal code
  std::string order_id, instrument_id;
};

struct Change {
  std::map<std::string, Position> positions;
  std::map<std::string, Order> orders;
  std::map<std::string, SubAccount> subs;
  std::map<std::string, MasterAccount> masters;
  std::vector<LedgerEntry> ledger;
  std::vector<Event> events;
  std::map<std::string, double> realized_delta;  // realised profit booked per sub-account
  std::string created_id;  // id of the row the operation created, if any
  std::optional<int64_t> rollover_done_ms;  // the daily rollover this change books
  bool empty() const {
    return positions.empty() && orders.empty() && subs.empty() && masters.empty() && ledger.empty() && !rollover_done_ms;
  }
};

// Every operation answers the planned Change or the refusal, as kv::Expected.
template <typename T>
using Result = Expected<T, Rejection>;

struct NewOrder {
  std::string sub_account_id;
  std::string instrument_id;
  std::string symbol;
  Side side = Side::Buy;
  OrderType type = OrderType::Market;
  std::string time_in_force;
  double lots = 0;
  std::optional<double> price, stop_limit_price, stop_loss, take_profit;
  std::string comment;
};

struct TrailingEdit {
  TrailingType type = TrailingType::None;
  double value = 0;  // points for pips, percent for percent
};

struct OrderEdit {
  std::optional<double> price, stop_limit_price, stop_loss, take_profit;
};

struct NewSubAccount {
  std::string master_id;
  std::string account_type;
  std::string currency;
  int leverage = 100;
  std::optional<double> initial_deposit;
  int64_t login_number = 0;  // drawn by the caller from the shared sequence; 0 = engine counter
};

class TradingCore {
 public:
  static constexpr double kMarginCallLevel = 100.0;
  static constexpr double kStopOutLevel = 50.0;
  static constexpr int64_t kLockTimeoutMs = 120000;
  static constexpr int kMaxSubAccounts = 20;

  TradingCore(MarketView& market, std::function<std::string()> new_id);

  // Loading state (recovery).
  void load(MasterAccount m);
  void load(SubAccount s);
  void load(Position p);
  void load(Order o);
  void set_ticket_floor(int64_t t) { next_ticket_ = std::max(next_ticket_, t + 1); }
  // Tickets from a shared source (the database sequence), so other writers never collide.
  void set_ticket_source(std::function<int64_t()> source) { ticket_source_ = std::move(source); }
  void set_login_floor(int64_t n) { next_login_ = std::max(next_login_, n + 1); }
  void set_realized(const std::string& sub, double v) { realized_[sub] = v; }

  // Lookups; ownership is by user id.
  const SubAccount* sub(const std::string& id) const;
  const MasterAccount* master(const std::string& id) const;
  const SubAccount* owned_sub(const std::string& user, const std::string& id) const;
  const MasterAccount* owned_master(const std::string& user, const std::string& id) const;
  const Position* position(const std::string& id) const;
  const Order* order(const std::string& id) const;
  std::vector<const Position*> open_positions(const std::string& sub) const;
  std::vector<const Order*> pending_orders(const std::string& sub) const;
  std::vector<const SubAccount*> subs_of_master(const std::string& master) const;
  AccountMetrics metrics(const std::string& sub) const;
  double realized(const std::string& sub) const;
  bool liquidating(const std::string& sub) const { return liquidating_.count(sub) > 0; }
  MarketView& market() { return market_; }
  template <class F>
  void for_each_open(F&& f) const {
    for (const auto& [id, p] : positions_) f(p);
  }
  template <class F>
  void for_each_sub(F&& f) const {
    for (const auto& [id, s] : subs_) f(s);
  }
  // Balance as the database holds it (other services move money too).
  void sync_balance(const std::string& sub, double balance) {
    if (auto it = subs_.find(sub); it != subs_.end()) it->second.balance = balance;
  }
  void sync_master_balance(const std::string& master, double balance) {
    if (auto it = masters_.find(master); it != masters_.end()) it->second.balance = balance;
  }

  // Trading.
  Result<Change> place_order(const NewOrder& req, int64_t now_ms);
  Result<Change> close_position(const std::string& sub, const std::string& id, int64_t now_ms);
  Result<Change> reduce_position(const std::string& sub, const std::string& id, double lots, int64_t now_ms);
  Result<Change> modify_position(const std::string& sub, const std::string& id, std::optional<double> sl,
                                 std::optional<double> tp, std::optional<TrailingEdit> trailing, int64_t now_ms);
  Result<Change> cancel_order(const std::string& sub, const std::string& id, int64_t now_ms);
  Result<Change> lock_order(const std::string& sub, const std::string& id, int64_t now_ms);
  Result<Change> unlock_order(const std::string& sub, const std::string& id, int64_t now_ms);
  Result<Change> modify_order(const std::string& sub, const std::string& id, const OrderEdit& edit, int64_t now_ms);

  // Accounts.
  Result<Change> create_sub_account(const std::string& user, const NewSubAccount& req, int64_t now_ms);
  Result<Change> set_display_currency(const std::string& master, const std::string& currency);
  Result<Change> close_sub_account(const std::string& sub, int64_t now_ms);
  Result<Change> set_max_drawdown(const std::string& sub, double pct);
  void mark_tournament(const std::string& sub) {
    if (auto it = subs_.find(sub); it != subs_.end()) it->second.is_tournament = true;
  }
  // Closes every open position at the latest price (market open or not), cancels pending
  // orders and sets the account's status: a tournament's start and end.
  Result<Change> close_to_trading(const std::string& sub, const std::string& status, int64_t now_ms);

  // Revalues open positions at the latest quotes (derived fields only; nothing to store).
  void revalue();
  // Pending triggers, stop loss / take profit / trailing, lock expiry, margin call and stop-out.
  Change on_market(int64_t now_ms);
  // The daily rollover at `at_ms`: each position open before it is charged (or paid)
  // its swap for the nights the rollover stands for, on the position and the balance.
  Change rollover(int64_t at_ms);

  void apply(const Change& c);

 private:
  struct View;  // the state seen through a pending Change
  int64_t next_ticket() {
    if (ticket_source_)
      if (int64_t t = ticket_source_(); t > 0) return t;
    return next_ticket_++;
  }
  std::optional<Rejection> check_account_for_open(const SubAccount& acc) const;
  void value_position(Position& p, const SubAccount& acc) const;
  AccountMetrics metrics_in(const View& v, const std::string& sub) const;
  void close_in(View& v, Position p, double price, int64_t now_ms, double lots);
  // A balance movement of a sub-account with its ledger row, in the account's currency.
  void book(View& v, const std::string& sub, const char* type, double amount, const std::string& comment,
            const std::optional<std::string>& position_id, int64_t now_ms);
  std::optional<Rejection> fill_in(View& v, Order o, const Quote& q, int64_t now_ms);

  MarketView& market_;
  std::function<std::string()> new_id_;
  std::unordered_map<std::string, MasterAccount> masters_;
  std::unordered_map<std::string, SubAccount> subs_;
  std::unordered_map<std::string, Position> positions_;  // open ones only
  std::unordered_map<std::string, Order> orders_;        // pending ones only
  std::unordered_map<std::string, std::set<std::string>> positions_by_sub_, orders_by_sub_;
  std::unordered_map<std::string, double> realized_;
  std::set<std::string> margin_called_, liquidating_;
  int64_t next_ticket_ = 10000001;
  std::function<int64_t()> ticket_source_;
  int64_t next_login_ = 500001;
};

}  // namespace kv::engine

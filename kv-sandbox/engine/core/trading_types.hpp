#pragma once
// Accounts, positions, orders and ledger rows as held in memory and stored.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv::engine {

enum class Side { Buy, Sell };
enum class OrderType { Market, Limit, Stop, StopLimit };
enum class TrailingType { None, Pips, Percent };

const char* to_string(Side s);
const char* to_string(OrderType t);
const char* to_string(TrailingType t);
std::optional<Side> parse_side(std::string_view s);
std::optional<OrderType> parse_order_type(std::string_view s);

struct Position {
  std::string id;
  std::string sub_account_id;
  std::string instrument_id;
  std::string symbol;
  int64_t ticket = 0;
  Side side = Side::Buy;
  bool open = true;
  double lots = 0;
  double original_lots = 0;
  double entry = 0;
  std::optional<double> close_price;
  std::optional<double> stop_loss, take_profit;
  TrailingType trailing = TrailingType::None;
  double trailing_value = 0;  // price distance for pips, percent for percent
  double commission = 0, swap = 0;
  double pnl_floating = 0;
  double pnl_closed = 0;
  double margin = 0;  // in account currency, at the last valuation
  int64_t opened_at_ms = 0;
  std::optional<int64_t> closed_at_ms;
  int64_t updated_at_ms = 0;
};

enum class OrderStatus { Pending, Filled, Cancelled, Rejected };
const char* to_string(OrderStatus s);

struct Order {
  std::string id;
  std::string sub_account_id;
  std::string instrument_id;
  std::string symbol;
  int64_t ticket = 0;
  Side side = Side::Buy;
  OrderType type = OrderType::Limit;
  OrderStatus status = OrderStatus::Pending;
  double lots = 0;
  std::optional<double> price;
  std::optional<double> stop_limit_price;
  std::optional<double> stop_loss, take_profit;
  std::string comment;
  int64_t placed_at_ms = 0;
  std::optional<int64_t> locked_at_ms;
  int64_t updated_at_ms = 0;
  std::optional<std::string> position_id;  // the position a fill opened
};

struct SubAccount {
  std::string id;
  std::string master_id;
  std::string user_id;
  int64_t login_number = 0;
  std::string account_type = "real";  // real | demo
  std::string currency = "USD";
  std::string status = "active";
  int leverage = 100;
  bool leverage_enforced = true;
  bool close_only = false;
  bool is_copy_provider = false;
  bool is_tournament = false;  // a tournament entry's account: never closed by its owner
  double balance = 0;
  double demo_initial_balance = 10000;
  double risk_max_drawdown_pct = 0;
  double peak_equity = 0;
  int64_t created_at_ms = 0;
};

struct MasterAccount {
  std::string id;
  std::string user_id;
  std::string currency = "USD";
  std::string display_currency = "USD";
  double balance = 0;
};

struct LedgerEntry {
  std::string id;
  std::string master_id;
  std::optional<std::string> sub_account_id;
  std::string type;
  double amount = 0;
  std::string currency = "USD";
  std::optional<int64_t> ticket;
  std::string comment;
  std::optional<std::string> position_id;  // commission and swap rows
  std::optional<std::string> reference_id;  // deposits and withdrawals: the transactions row
  int64_t created_at_ms = 0;
};

// Figures of one sub-account at current prices.
struct AccountMetrics {
  double balance = 0;
  double equity = 0;
  double margin_used = 0;
  double free_margin = 0;
  std::optional<double> margin_level;  // percent; none without margin
  double profit_unrealized = 0;
  double profit_realized = 0;
};

}  // namespace kv::engine

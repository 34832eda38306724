#pragma once
// The arithmetic of a recommendation: signals from candles, the side they
// favour and how strongly, stop loss and take profit from the average true
// range, and a volume that risks a chosen share of the account's equity on the
// instrument's lot grid and within its free margin.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "indicators.hpp"
#include "intent.hpp"

namespace kv::agent {

struct InstrumentSpec {
  std::string symbol;
  std::string asset_class;
  int digits = 5;
  double tick_size = 0;    // 0: none
  double min_lot = 0.01;
  double lot_step = 0;     // 0: the minimum lot
  std::optional<double> max_lot;
  int stops_level = 0;     // minimum stop distance in ticks
  double contract_size = 1;
  double margin_rate = 1;  // initial margin as a fraction of the notional
  bool forex = false;      // notional in the margin currency, not times the price
  std::string margin_currency = "USD";
  std::string profit_currency = "USD";
  bool trading_enabled = true;
};

struct Quote {
  double bid = 0, ask = 0;
  bool valid() const { return bid > 0 && ask > 0 && ask >= bid; }
  double mid() const { return (bid + ask) / 2; }
};

struct AccountView {
  double equity = 0;
  double free_margin = 0;
  std::string currency = "USD";
  int leverage = 0;
  bool leverage_enforced = false;
};

// Multipliers of the primary timeframe's ATR.
inline constexpr double kStopAtr = 1.5;
inline constexpr double kTargetAtr = 2.5;
// The share of equity risked when the trader names none, and the most we accept.
inline constexpr double kDefaultRiskPercent = 1.0;
inline constexpr double kMaxRiskPercent = 5.0;
inline constexpr double kMinRiskPercent = 0.1;

enum class RsiState { oversold, bearish, neutral, bullish, overbought };
RsiState rsi_state(double rsi);
// +1 favours buying, -1 selling. Overbought and oversold vote against the move.
int momentum_vote(double rsi);

struct Signals {
  TrendReading higher;   // 4-hour candles
  TrendReading primary;  // 1-hour candles
  double rsi = 50;       // primary
  double atr = 0;        // primary
  std::vector<int> votes() const;  // higher trend, primary trend, momentum
};
// Nothing when either series is too short for its indicators.
std::optional<Signals> read_signals(const std::vector<Candle>& primary, const std::vector<Candle>& higher);

struct Decision {
  Direction direction = Direction::none;  // none: no edge either way
  int agreeing = 0;                        // signals that favour the direction
  int opposing = 0;
  double confidence = 0;                   // 0..1, two decimals
  bool against_request = false;            // the trader asked for the other side
};
// The side most signals favour; on a tie the side the trader asked about.
Decision decide(const Signals& signals, Direction requested);

struct Levels {
  double entry = 0, stop_loss = 0, take_profit = 0;
};
// Market entry (ask to buy, bid to sell); stop and target on the tick grid, at
// least the instrument's minimum stop distance away. Nothing when a level
// would not be a positive price.
std::optional<Levels> levels_for(Direction direction, const Quote& quote, double atr, const InstrumentSpec& spec);

// Largest volume on the lot grid not above `lots` (the grid starts at the minimum lot).
double floor_to_lot_grid(double lots, const InstrumentSpec& spec);

enum class SizeNote { sized, at_minimum, too_risky, margin_limited, no_margin, no_equity };

struct Sizing {
  std::optional<double> lots;
  double risk_amount = 0;   // account currency, lost if the stop is hit
  double risk_percent = 0;  // of equity
  SizeNote note = SizeNote::sized;
};
// `profit_rate`: one unit of the profit currency in the account currency;
// `margin_rate`: one unit of the notional's currency in the account currency.
Sizing size_position(const Levels& levels, const InstrumentSpec& spec, const AccountView& account, double risk_percent,
                     std::optional<double> profit_rate, std::optional<double> margin_rate);

// The currency of a notional: the margin currency for forex, else the profit currency.
std::string notional_currency(const InstrumentSpec& spec);

using QuoteLookup = std::function<std::optional<Quote>(const std::string& symbol)>;
// One unit of `from` in `to`: directly, through the pair's mid either way round,
// or through US dollars.
std::optional<double> conversion_rate(const std::string& from, const std::string& to, const QuoteLookup& quotes);
// The symbols conversion_rate may look up.
std::vector<std::string> conversion_symbols(const std::string& from, const std::string& to);

}  // namespace kv::agent

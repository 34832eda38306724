#pragma once
// Catalogue rows as the engine uses them.
#include <optional>
#include <string>
#include <vector>

#include "number_rules.hpp"

namespace kv::engine {

enum class CalcType { Forex, Cfd };

struct SessionRow {
  int weekday = 0;        // 0 = Sunday .. 6 = Saturday, in the session's zone
  int start_minute = 0;   // minutes after local midnight
  int end_minute = 0;     // exclusive; 1440 allowed
  std::string timezone;   // IANA name
};

struct Instrument {
  std::string id;
  std::string symbol;
  std::string asset_class;  // lower case
  double contract_size = 1;
  double margin_rate_initial = 0.01;
  int digits = 5;
  double tick_size = 0.00001;
  LotRules lots;
  double stops_level = 0;
  bool trading_enabled = true;
  CalcType calc = CalcType::Cfd;
  std::string margin_currency = "USD";
  std::string profit_currency = "USD";
  double seed_price = 0;       // realistic current level the simulated path revolves around
  double seed_volatility = 0;  // annualised, as a fraction; 0 = the asset class default
  double seed_spread = 0;      // typical ask - bid in price units; 0 = the asset class default
  double commission_per_lot = 0;    // USD per round lot
  double swap_long = 0, swap_short = 0;  // points per lot and night, signed (negative = charged)
  std::vector<SessionRow> sessions;  // empty = always open

  double point() const { return point_size(tick_size, digits); }
  double stop_distance() const { return min_stop_distance(stops_level, tick_size); }
};

// Symbol key used by quotes, candles and subscriptions: trimmed, upper-cased, "/" removed.
std::string symbol_key(std::string_view s);

// Weekday name ("monday", any case) to 0..6 with Sunday = 0, or -1.
int weekday_from_name(std::string_view name);

// "H:MM", "HH:MM" or with ":SS" (ignored) to minutes; "24:00" allowed. -1 when malformed.
int minutes_from_clock(std::string_view text);

}  // namespace kv::engine

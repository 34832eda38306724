#pragma once
// Small catalogue and candle series shared by the agent's tests.
#include <cmath>
#include <vector>

#include "indicators.hpp"
#include "instrument_names.hpp"
#include "recommendation.hpp"

namespace kv::agent::test {

inline std::vector<CatalogueEntry> catalogue() {
  return {{"EURUSD", "forex"}, {"GBPUSD", "forex"}, {"USDJPY", "forex"},  {"XAUUSD", "metals"},
          {"XAGUSD", "metals"}, {"BTCUSD", "crypto"}, {"ETHUSD", "crypto"}, {"USOIL", "commodities"},
          {"US500", "indices"}, {"#AAPL", "shares"},  {"#T", "shares"},     {"#MA", "shares"}};
}

// Gold-like contract: 100 oz a lot, cent ticks, 0.01 lots.
inline InstrumentSpec gold() {
  InstrumentSpec s;
  s.symbol = "XAUUSD";
  s.asset_class = "metals";
  s.digits = 2;
  s.tick_size = 0.01;
  s.min_lot = 0.01;
  s.lot_step = 0.01;
  s.max_lot = 50;
  s.stops_level = 50;
  s.contract_size = 100;
  s.margin_rate = 0.01;
  return s;
}

// A steady series: `step` per bar with a wobble of `wobble` so that bars have
// ranges and closes do not move in one direction only.
inline std::vector<Candle> series(int bars, double start, double step, double wobble, long long seconds = 3600) {
  std::vector<Candle> out;
  double prev = start;
  for (int i = 0; i < bars; ++i) {
    const double close = start + step * (i + 1) + wobble * std::sin(i * 1.7);
    Candle c;
    c.ts = 1'700'000'000 + i * seconds;
    c.open = prev;
    c.close = close;
    c.high = std::max(prev, close) + wobble / 2;
    c.low = std::min(prev, close) - wobble / 2;
    out.push_back(c);
    prev = close;
  }
  return out;
}

}  // namespace kv::agent::test

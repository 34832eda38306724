/*
 * Builds the test market: forex() fills a currency pair with a 100000 contract, a 1% initial
 * margin rate and currencies split from the symbol, cfd() fills a USD-priced contract whose digits
 * follow its tick size, and quote() packs bid, ask and timestamp. add_catalogue registers six such
 * instruments into a MarketView.
 */
#pragma once
// Small catalogue and market used by the unit tests.
#include <string>

#include "market_view.hpp"

namespace kv::engine::testing {

inline Instrument forex(std::string id, std::string symbol, int digits = 5) {
  Instrument i;
  i.id = std::move(id);
  i.symbol = symbol;
  i.asset_class = "forex";
  i.contract_size = 100000;
  i.margin_rate_initial = 0.01;
  i.digits = digits;
  // A digits value of 3 gives a 0.001 tick; every other value gives 0.00001, so digits 2 still
  // gets a five-decimal tick.
  i.tick_size = digits == 3 ? 0.001 : 0.00001;
  i.lots = {0.01, 0.01, 100.0};
  i.stops_level = 10;
  i.calc = CalcType::Forex;
  // Expects a six-letter pair, so EURUSD margins in EUR and profits in USD; a symbol under three
  // letters makes substr(3, 3) throw std::out_of_range.
  i.margin_currency = symbol.substr(0, 3);
  i.profit_currency = symbol.substr(3, 3);
  i.seed_price = digits == 3 ? 150.0 : 1.1;
  return i;
}

inline Instrument cfd(std::string id, std::string symbol, std::string cls, double contract, double tick,
                      double rate, double seed) {
  Instrument i;
  i.id = std::move(id);
  i.symbol = std::move(symbol);
  i.asset_class = std::move(cls);
  i.contract_size = contract;
  i.margin_rate_initial = rate;
  // Tick 1 gives 0 digits, 0.1 gives 1, 0.01 gives 2, and anything finer falls to 3.
  i.digits = tick >= 1 ? 0 : tick >= 0.1 ? 1 : tick >= 0.01 ? 2 : 3;
  i.tick_size = tick;
  i.lots = {0.01, 0.01, 50.0};
  i.calc = CalcType::Cfd;
  i.profit_currency = "USD";
  i.seed_price = seed;
  return i;
}

inline Quote quote(double bid, double ask, int64_t ts_ms = 1'000'000) { return {bid, ask, ts_ms}; }

// EURUSD, USDJPY, GBPUSD, XAUUSD, US500 and a JPY-priced index.
inline void add_catalogue(MarketView& m) {
  m.add_instrument(forex("1", "EURUSD"));
  m.add_instrument(forex("2", "USDJPY", 3));
  m.add_instrument(forex("3", "GBPUSD"));
  m.add_instrument(cfd("4", "XAUUSD", "metals", 100, 0.01, 0.01, 2000));
  m.add_instrument(cfd("5", "US500", "indices", 1, 0.1, 0.05, 5000));
  // JP225 is left priced in JPY, so valuing it needs the USDJPY quote.
  auto jp = cfd("6", "JP225", "indices", 1, 1, 0.05, 38000);
  jp.profit_currency = "JPY";
  m.add_instrument(jp);
}

}  // namespace kv::engine::testing

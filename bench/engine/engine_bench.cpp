// Hot paths of the engine without network or database: a market order opened and
// closed in the trading core, a market cycle over many accounts, the live quote of
// an instrument, and candle history. BM_Baseline_MapLookup is the same-run yardstick.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>

#include "trading_core.hpp"

using namespace kv::engine;

namespace {

constexpr int64_t kNow = 1'797'400'000'000;  // a Wednesday, markets open

// One instrument shared by the order, market-cycle and price-path benchmarks, so all of them price
// the same contract.
Instrument eurusd() {
  Instrument i;
  i.id = "1", i.symbol = "EURUSD", i.asset_class = "forex", i.contract_size = 100000, i.margin_rate_initial = 0.01;
  i.digits = 5, i.tick_size = 0.00001, i.lots = {0.01, 0.01, 100.0}, i.calc = CalcType::Forex;
  i.margin_currency = "EUR", i.profit_currency = "USD", i.seed_price = 1.165;
  return i;
}

// Members are built in declaration order, so view and ids exist before core is constructed from
// them; the id generator yields "id-1", "id-2", … from the shared counter.
struct Market {
  MarketView view;
  int ids = 0;
  TradingCore core{view, [this] { return "id-" + std::to_string(++ids); }};
  // Sub-accounts are named s0, s1, … and each refers to master "m", which is loaded before them.
  explicit Market(int accounts) {
    view.add_instrument(eurusd());
    view.set_quote("1", {1.10000, 1.10002, kNow});
    core.load(MasterAccount{"m", "u"});
    for (int a = 0; a < accounts; ++a) {
      SubAccount s;
      s.id = "s" + std::to_string(a), s.master_id = "m", s.user_id = "u", s.balance = 1e6;
      core.load(s);
    }
  }
};

NewOrder buy(const std::string& sub) {
  NewOrder o;
  o.sub_account_id = sub, o.instrument_id = "1", o.symbol = "EURUSD", o.side = Side::Buy, o.lots = 0.1;
  return o;
}

// Each lookup also builds its key with to_string, and i++ % 1000 cycles through keys that are all
// present, so every find is a hit.
void BM_Baseline_MapLookup(benchmark::State& state) {
  std::unordered_map<std::string, int> m;
  for (int i = 0; i < 1000; ++i) m["key-" + std::to_string(i)] = i;
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(m.find("key-" + std::to_string(i++ % 1000)));
}
BENCHMARK(BM_Baseline_MapLookup);

// Each iteration closes the position it just opened, by its created_id, so the account ends every
// loop as it began.
void BM_MarketOrderOpenAndClose(benchmark::State& state) {
  Market m(1);
  for (auto _ : state) {
    auto opened = m.core.place_order(buy("s0"), kNow);
    m.core.apply(opened.value());
    auto closed = m.core.close_position("s0", opened.value().created_id, kNow);
    m.core.apply(closed.value());
  }
}
BENCHMARK(BM_MarketOrderOpenAndClose);

// One market cycle: every account holds positions with stops that do not fire.
void BM_MarketCycle(benchmark::State& state) {
  Market m(static_cast<int>(state.range(0)));
  // Five positions per account are opened before timing; with Arg(1000) that is 5000 positions,
  // and the items count is iterations × 5000.
  for (int a = 0; a < state.range(0); ++a)
    for (int p = 0; p < 5; ++p) {
      NewOrder o = buy("s" + std::to_string(a));
      o.stop_loss = 1.05, o.take_profit = 1.2;
      m.core.apply(m.core.place_order(o, kNow).value());
    }
  for (auto _ : state) {
    m.core.revalue();
    benchmark::DoNotOptimize(m.core.on_market(kNow));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * 5);
}
BENCHMARK(BM_MarketCycle)->Arg(100)->Arg(1000);

// Each call asks for a time 250 later than the last, so the path moves forward instead of
// repeating one instant.
void BM_LiveQuote(benchmark::State& state) {
  PricePath path(eurusd(), std::make_shared<SessionCalendar>(std::vector<SessionRow>{}), 42);
  int64_t t = kNow;
  for (auto _ : state) benchmark::DoNotOptimize(path.quote_at(t += 250));
}
BENCHMARK(BM_LiveQuote);

void BM_Candles1000(benchmark::State& state) {
  const auto tf = static_cast<Timeframe>(state.range(0));
  for (auto _ : state) {
    // The path is rebuilt outside the timed part, so only the candles call is measured and it
    // never reuses an earlier iteration's path.
    state.PauseTiming();
    PricePath path(eurusd(), std::make_shared<SessionCalendar>(std::vector<SessionRow>{}), 42);
    state.ResumeTiming();
    benchmark::DoNotOptimize(path.candles(tf, std::nullopt, 1000, kNow));  // cold: nothing cached
  }
}
BENCHMARK(BM_Candles1000)->Arg(static_cast<int>(Timeframe::M1))->Arg(static_cast<int>(Timeframe::H1))
    ->Arg(static_cast<int>(Timeframe::D1))->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

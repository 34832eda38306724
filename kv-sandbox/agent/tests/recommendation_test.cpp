// Recommendation arithmetic: the side and confidence from the signals, stop loss
// and take profit from the ATR on the tick grid, volume from the risk budget.
#include <gtest/gtest.h>

#include <map>

#include "fixtures.hpp"
#include "recommendation.hpp"

namespace kv::agent {
namespace {

// The ATR is fixed at 2, so only the two trends and the RSI change the vote.
Signals signals(Trend higher, Trend primary, double rsi_value) {
  Signals s;
  s.higher.trend = higher;
  s.primary.trend = primary;
  s.rsi = rsi_value;
  s.atr = 2;
  return s;
}

// The higher trend, the primary trend and the RSI each vote; sideways trends and a neutral RSI
// abstain. RSI 75 votes against a buy and RSI 25 against a sell. On a tie the asked side wins at
// 0.5, or nothing is chosen if no side was asked. against_request holds only when a side was asked
// and the other one is chosen.
TEST(Decide, SideAndConfidenceFromAgreement) {
  const struct {
    Trend higher, primary;
    double rsi;
    Direction requested, side;
    int agreeing, opposing;
    double confidence;
    bool against;
  } cases[] = {
      {Trend::up, Trend::up, 60, Direction::none, Direction::buy, 3, 0, 0.89, false},
      {Trend::down, Trend::down, 40, Direction::buy, Direction::sell, 3, 0, 0.89, true},
      {Trend::up, Trend::up, 75, Direction::none, Direction::buy, 2, 1, 0.63, false},   // overbought votes against
      {Trend::up, Trend::sideways, 50, Direction::sell, Direction::buy, 1, 0, 0.63, true},
      {Trend::up, Trend::down, 50, Direction::sell, Direction::sell, 1, 1, 0.5, false}, // a tie: the asked side
      {Trend::up, Trend::down, 50, Direction::none, Direction::none, 0, 0, 0, false},   // a tie, nothing asked
      {Trend::down, Trend::sideways, 25, Direction::buy, Direction::buy, 1, 1, 0.5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.higher) << static_cast<int>(c.primary) << " rsi " << c.rsi);
    const Decision d = decide(signals(c.higher, c.primary, c.rsi), c.requested);
    EXPECT_EQ(d.direction, c.side);
    EXPECT_EQ(d.agreeing, c.agreeing);
    EXPECT_EQ(d.opposing, c.opposing);
    EXPECT_DOUBLE_EQ(d.confidence, c.confidence);
    EXPECT_EQ(d.against_request, c.against);
  }
}

TEST(Levels, StopAndTargetAreAtrMultiplesOnTheTickGrid) {
  InstrumentSpec spec = test::gold();
  // This setting is overwritten by every case in the loop.
  spec.stops_level = 0;
  const Quote q{100.00, 100.20};
  const struct {
    Direction side;
    double tick, atr;
    int stops_level;
    double entry, sl, tp;
  } cases[] = {
      {Direction::buy, 0.01, 2, 0, 100.20, 97.20, 105.20},
      {Direction::sell, 0.01, 2, 0, 100.00, 103.00, 95.00},
      // Coarse ticks: both levels rounded away from the entry (98.55 → 98.50, 102.95 → 103.00).
      {Direction::buy, 0.25, 1.1, 0, 100.20, 98.50, 103.00},
      {Direction::sell, 0.25, 1.1, 0, 100.00, 101.75, 97.25},
      // A minimum stop distance (5.00) wider than the ATR multiples puts both levels a tick beyond it.
      {Direction::buy, 0.01, 2, 500, 100.20, 95.19, 105.21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "tick " << c.tick << " atr " << c.atr);
    spec.tick_size = c.tick;
    spec.stops_level = c.stops_level;
    const auto l = levels_for(c.side, q, c.atr, spec);
    ASSERT_TRUE(l);
    EXPECT_DOUBLE_EQ(l->entry, c.entry);
    EXPECT_NEAR(l->stop_loss, c.sl, 1e-9);
    EXPECT_NEAR(l->take_profit, c.tp, 1e-9);
  }
  // A sell from 1.0 with a 2.5 target is refused because it would go below zero. A zero quote or
  // no side also gives no levels.
  EXPECT_FALSE(levels_for(Direction::sell, Quote{1.0, 1.1}, 1.0, spec));  // target below zero
  EXPECT_FALSE(levels_for(Direction::buy, Quote{0, 0}, 1.0, spec));
  EXPECT_FALSE(levels_for(Direction::none, q, 1.0, spec));
}

// Volumes step up from min_lot by lot_step and are clamped at max_lot; anything below the minimum
// gives 0. For the odd grid, 0.31 floors to 0.05 + 2 × 0.1 = 0.25.
TEST(Lots, FloorOntoTheGridFromTheMinimum) {
  InstrumentSpec index;
  index.min_lot = 0.1;
  index.lot_step = 0.1;
  index.max_lot = 2;
  InstrumentSpec shares;
  shares.min_lot = 1;
  shares.lot_step = 1;
  InstrumentSpec odd;  // steps counted from a minimum that is not a multiple of them
  odd.min_lot = 0.05;
  odd.lot_step = 0.1;
  EXPECT_DOUBLE_EQ(floor_to_lot_grid(0.37, index), 0.3);
  EXPECT_DOUBLE_EQ(floor_to_lot_grid(0.3, index), 0.3);  // exactly on the grid despite binary fractions
  EXPECT_DOUBLE_EQ(floor_to_lot_grid(7.5, index), 2.0);
  EXPECT_DOUBLE_EQ(floor_to_lot_grid(7.9, shares), 7.0);
  EXPECT_DOUBLE_EQ(floor_to_lot_grid(0.5, shares), 0.0);
  EXPECT_DOUBLE_EQ(floor_to_lot_grid(0.31, odd), 0.25);
}

// The budget is equity × share, and lots are budget / 300, floored. For example, 100 / 300 floors
// to 0.33, risking 99. When even min_lot exceeds the budget, the minimum is still taken while its
// 3 USD risk is within twice the budget (4 for equity 200) and refused otherwise (2 for equity
// 100).
TEST(Sizing, VolumeRisksTheChosenShareOfEquity) {
  const InstrumentSpec spec = test::gold();
  const Levels levels{100.20, 97.20, 105.20};  // 3.00 to the stop: 300 USD a lot
  const struct {
    const char* name;
    double equity, free_margin, risk_percent;
    std::optional<double> lots;
    SizeNote note;
    double risk_amount;
  } cases[] = {
      {"1% of 10 000", 10000, 10000, 1, 0.33, SizeNote::sized, 99},
      {"2% of 10 000", 10000, 10000, 2, 0.66, SizeNote::sized, 198},
      {"minimum within twice the budget", 200, 200, 1, 0.01, SizeNote::at_minimum, 3},
      {"minimum too risky", 100, 100, 1, std::nullopt, SizeNote::too_risky, 3},
      // 100.20 margin a lot (100 oz × 100.20 × 1 %): 20 of free margin holds 0.19 lots.
      {"free margin", 10000, 20, 1, 0.19, SizeNote::margin_limited, 57},
      {"no free margin", 10000, 0.5, 1, std::nullopt, SizeNote::no_margin, 0},
      {"no equity", 0, 0, 1, std::nullopt, SizeNote::no_equity, 0},
      {"capped by max lot", 1e7, 1e7, 1, 50, SizeNote::sized, 15000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccountView account{c.equity, c.free_margin, "USD", 100, false};
    // The last two arguments are the profit and margin conversion rates to the account currency,
    // both 1.0 for a USD contract on a USD account.
    const Sizing s = size_position(levels, spec, account, c.risk_percent, 1.0, 1.0);
    EXPECT_EQ(s.note, c.note);
    ASSERT_EQ(s.lots.has_value(), c.lots.has_value());
    if (c.lots) EXPECT_NEAR(*s.lots, *c.lots, 1e-9);
    EXPECT_NEAR(s.risk_amount, c.risk_amount, 1e-9);
  }
}

TEST(Sizing, ProfitCurrencyConvertedToTheAccounts) {
  InstrumentSpec usdjpy;
  usdjpy.symbol = "USDJPY";
  usdjpy.digits = 3;
  usdjpy.tick_size = 0.001;
  usdjpy.contract_size = 100000;
  usdjpy.margin_rate = 0.002;
  usdjpy.forex = true;
  usdjpy.margin_currency = "USD";
  usdjpy.profit_currency = "JPY";
  // 0.300 JPY a unit × 100 000 = 30 000 JPY a lot = 193.55 USD at 155: 100 USD buys 0.51 lots.
  const Levels levels{155.000, 154.700, 155.500};
  const Sizing s = size_position(levels, usdjpy, AccountView{10000, 10000, "USD", 100, false}, 1, 1 / 155.0, 1.0);
  ASSERT_TRUE(s.lots);
  EXPECT_DOUBLE_EQ(*s.lots, 0.51);
  EXPECT_NEAR(s.risk_amount, 98.71, 1e-9);
  // An enforced leverage below the instrument's raises the margin: 1:10 → 10 000 USD a lot.
  const Sizing tight = size_position(levels, usdjpy, AccountView{10000, 2500, "USD", 10, true}, 1, 1 / 155.0, 1.0);
  EXPECT_EQ(tight.note, SizeNote::margin_limited);
  EXPECT_DOUBLE_EQ(*tight.lots, 0.25);
}

// Rates use the mid price: EURUSD gives 1.165 directly, JPY uses the inverse of the USDJPY mid
// 155, and EUR to JPY chains through USD. A currency with no quote either way gives nothing, and
// the same currency needs no symbols.
TEST(Conversion, DirectInverseAndThroughTheDollar) {
  const std::map<std::string, Quote> quotes{{"EURUSD", {1.1649, 1.1651}}, {"USDJPY", {154.99, 155.01}}};
  // A missing symbol reads as no quote, which is how the CHF case fails.
  const QuoteLookup lookup = [&](const std::string& s) -> std::optional<Quote> {
    auto it = quotes.find(s);
    if (it == quotes.end()) return std::nullopt;
    return it->second;
  };
  EXPECT_DOUBLE_EQ(*conversion_rate("USD", "USD", lookup), 1.0);
  EXPECT_NEAR(*conversion_rate("EUR", "USD", lookup), 1.165, 1e-12);
  EXPECT_NEAR(*conversion_rate("JPY", "USD", lookup), 1 / 155.0, 1e-12);
  EXPECT_NEAR(*conversion_rate("EUR", "JPY", lookup), 1.165 * 155.0, 1e-9);
  EXPECT_FALSE(conversion_rate("CHF", "USD", lookup));
  EXPECT_EQ(conversion_symbols("EUR", "JPY").size(), 6u);
  EXPECT_TRUE(conversion_symbols("USD", "USD").empty());
}

}  // namespace
}  // namespace kv::agent

/*
 * Table-driven checks of the numeric helpers: tick-grid membership, lot limits and steps, rounding
 * to a tick, minimum stop distance, the fallback for price digits, and symbol normalisation.
 */
#include <gtest/gtest.h>

#include "case_name.hpp"
#include "instrument.hpp"
#include "number_rules.hpp"

namespace kv::engine {
namespace {

struct TickCase { double price, tick; bool ok; };
std::string describe(const TickCase& c) { return testing::words(c.price, "tick", c.tick); }
class OnTick : public ::testing::TestWithParam<TickCase> {};
TEST_P(OnTick, MatchesGrid) {
  const auto c = GetParam();
  EXPECT_EQ(on_tick(c.price, c.tick), c.ok) << c.price << " / " << c.tick;
}
// A zero tick accepts any price and NaN is never on the grid. 5012.25 sits on a 0.25 grid, while
// 1.100015 falls between five-decimal ticks.
INSTANTIATE_TEST_SUITE_P(Prices, OnTick, ::testing::Values(
    TickCase{1.10001, 0.00001, true}, TickCase{1.100015, 0.00001, false}, TickCase{2034.55, 0.01, true},
    TickCase{2034.555, 0.01, false}, TickCase{5012.3, 0.1, true}, TickCase{5012.25, 0.25, true},
    TickCase{5012.3, 0.25, false}, TickCase{98765.43, 0.01, true}, TickCase{1.23456789, 0, true},
    TickCase{NAN, 0.01, false}, TickCase{150.123, 0.001, true}), testing::CaseName());

struct LotCase { double lots; LotRules rules; bool ok; };
std::string describe(const LotCase& c) {
  return testing::words(c.lots, "lots min", c.rules.min_lot, "step", c.rules.lot_step, "max", c.rules.max_lot ? testing::words(*c.rules.max_lot) : "none");
}
class Lots : public ::testing::TestWithParam<LotCase> {};
TEST_P(Lots, FollowMinStepMax) {
  const auto c = GetParam();
  EXPECT_EQ(lots_valid(c.lots, c.rules), c.ok) << c.lots;
}
// Both bounds are inclusive (0.01 and 100 pass), and a missing maximum lifts the upper limit. With
// minimum 0.05 and step 0.1, 0.15 is one step up, while 0.2 is half a step off.
INSTANTIATE_TEST_SUITE_P(Volumes, Lots, ::testing::Values(
    LotCase{0.01, {0.01, 0.01, 100.0}, true}, LotCase{0.005, {0.01, 0.01, 100.0}, false},
    LotCase{0.0, {0.01, 0.01, 100.0}, false}, LotCase{-1, {0.01, 0.01, 100.0}, false},
    LotCase{100.0, {0.01, 0.01, 100.0}, true}, LotCase{100.01, {0.01, 0.01, 100.0}, false},
    LotCase{0.3, {0.1, 0.1, std::nullopt}, true}, LotCase{0.35, {0.1, 0.1, std::nullopt}, false},
    // steps count from the minimum lot
    LotCase{0.15, {0.05, 0.1, std::nullopt}, true}, LotCase{0.2, {0.05, 0.1, std::nullopt}, false},
    LotCase{1e6, {0.01, 0.01, std::nullopt}, true}), testing::CaseName());

TEST(NumberRules, RoundToTickCleansBinaryNoise) {
  EXPECT_DOUBLE_EQ(round_to_tick(1.1000049999, 0.00001), 1.1);
  EXPECT_DOUBLE_EQ(round_to_tick(2034.556, 0.01), 2034.56);
  // 5012.37 lies 0.12 above 5012.25 and 0.13 below 5012.5, so it rounds down.
  EXPECT_DOUBLE_EQ(round_to_tick(5012.37, 0.25), 5012.25);
  // The stops level in ticks times the tick size: 10 × 0.00001 = 0.0001; a zero tick gives zero.
  EXPECT_DOUBLE_EQ(min_stop_distance(10, 0.00001), 0.0001);
  EXPECT_DOUBLE_EQ(min_stop_distance(10, 0), 0);
}

// Missing digits give 0, and a value outside the accepted range (11, −1) falls back to 5.
TEST(NumberRules, DigitsFallBack) {
  EXPECT_EQ(effective_digits(std::nullopt), 0);
  EXPECT_EQ(effective_digits(3), 3);
  EXPECT_EQ(effective_digits(11), 5);
  EXPECT_EQ(effective_digits(-1), 5);
}

TEST(SymbolKey, TrimsUppercasesAndDropsSlashes) {
  EXPECT_EQ(symbol_key("  eur/usd "), "EURUSD");
  // Only spaces and slashes are dropped, so a leading # survives.
  EXPECT_EQ(symbol_key("#aapl"), "#AAPL");
  EXPECT_EQ(symbol_key(""), "");
}

}  // namespace
}  // namespace kv::engine

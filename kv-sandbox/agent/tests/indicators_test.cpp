// Indicators on candle fixtures small enough to check by hand.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "indicators.hpp"

namespace kv::agent {
namespace {

Candle bar(double high, double low, double close) { return Candle{0, close, high, low, close, 0}; }

TEST(Indicators, EmaSeedsWithTheAverageThenSmooths) {
  // Seed (1+2+3)/3 = 2, alpha 0.5: 3, 4, ... 9.
  EXPECT_DOUBLE_EQ(*ema({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 3), 9.0);
  EXPECT_FALSE(ema({1, 2}, 3));
  EXPECT_FALSE(ema({1, 2, 3}, 0));
}

TEST(Indicators, RsiFollowsWildersSmoothing) {
  // Changes +1, -1, +1 with period 2: gains 0.5 then 0.75, losses 0.5 then 0.25 → RS 3.
  std::vector<Candle> c{bar(1, 1, 1), bar(2, 2, 2), bar(1, 1, 1), bar(2, 2, 2)};
  EXPECT_NEAR(*rsi(c, 2), 75.0, 1e-12);
  EXPECT_DOUBLE_EQ(*rsi(test::series(30, 100, 1, 0), 14), 100.0);   // only gains
  EXPECT_DOUBLE_EQ(*rsi(test::series(30, 100, 0, 0), 14), 50.0);    // no change at all
  EXPECT_FALSE(rsi(test::series(14, 100, 1, 0), 14));              // 13 changes are too few
}

TEST(Indicators, AtrTakesGapsFromThePreviousClose) {
  // True ranges 2, 2 (a gap above the close), then 3.5; period 2 → 2, then (2 + 3.5) / 2.
  std::vector<Candle> c{bar(10, 8, 9), bar(11, 9, 10), bar(12, 10.5, 11), bar(11.5, 8, 9)};
  EXPECT_DOUBLE_EQ(*atr({c.begin(), c.begin() + 3}, 2), 2.0);
  EXPECT_DOUBLE_EQ(*atr(c, 2), 2.75);
  EXPECT_FALSE(atr({c.begin(), c.begin() + 2}, 2));
}

TEST(Indicators, TrendFromTheGapBetweenAverages) {
  EXPECT_EQ(trend(test::series(120, 100, 0.5, 0.4))->trend, Trend::up);
  EXPECT_EQ(trend(test::series(120, 200, -0.5, 0.4))->trend, Trend::down);
  EXPECT_EQ(trend(test::series(120, 100, 0, 0.4))->trend, Trend::sideways);
  EXPECT_FALSE(trend(test::series(49, 100, 0.5, 0.4)));  // the slow average needs 50 closes
}

}  // namespace
}  // namespace kv::agent

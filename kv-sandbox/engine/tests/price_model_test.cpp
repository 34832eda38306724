#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>

#include "case_name.hpp"
#include "fixtures.hpp"
#include "price_model.hpp"

namespace kv::engine {
namespace {

using testing::cfd;
using testing::forex;

constexpr int64_t kWed = 1797379200;  // 2026-12-16T00:00:00Z, a Wednesday
constexpr int64_t kSat = 1797638400;  // 2026-12-19T00:00:00Z

std::shared_ptr<const SessionCalendar> always() { return std::make_shared<SessionCalendar>(std::vector<SessionRow>{}); }
std::shared_ptr<const SessionCalendar> weekdays_utc() {
  std::vector<SessionRow> rows;
  for (int d = 1; d <= 5; ++d) rows.push_back({d, 0, 1440, "UTC"});
  return std::make_shared<SessionCalendar>(rows);
}

TEST(PricePath, SameSeedSamePathOtherSeedOtherPath) {
  PricePath a(forex("1", "EURUSD"), always(), 42), b(forex("1", "EURUSD"), always(), 42),
      c(forex("1", "EURUSD"), always(), 43);
  const int64_t t = kWed * 1000 + 12 * 3600 * 1000 + 1234;
  EXPECT_EQ(a.quote_at(t).bid, b.quote_at(t).bid);
  EXPECT_EQ(a.quote_at(t).ask, b.quote_at(t).ask);
  EXPECT_NE(a.quote_at(t).bid, c.quote_at(t).bid);
}

struct LevelCase { Instrument inst; };
std::string describe(const LevelCase& c) { return c.inst.symbol; }
class Levels : public ::testing::TestWithParam<LevelCase> {};
TEST_P(Levels, QuotesStayOnTickWithPositiveSpreadNearTheSeedLevel) {
  PricePath p(GetParam().inst, always(), 7);
  const auto& inst = p.instrument();
  for (int i = 0; i < 400; ++i) {
    const int64_t t = kWed * 1000 + int64_t{i} * 997'003;  // spread over ~4.6 days
    const Quote q = p.quote_at(t);
    ASSERT_TRUE(on_tick(q.bid, inst.tick_size)) << q.bid;
    ASSERT_TRUE(on_tick(q.ask, inst.tick_size)) << q.ask;
    ASSERT_GT(q.ask, q.bid);
    ASSERT_LT(q.ask - q.bid, q.bid * 0.002 + 3 * inst.tick_size);
    ASSERT_GT(q.bid, inst.seed_price * 0.5);
    ASSERT_LT(q.bid, inst.seed_price * 1.6);
  }
}
INSTANTIATE_TEST_SUITE_P(Classes, Levels, ::testing::Values(
    LevelCase{forex("1", "EURUSD")}, LevelCase{forex("2", "USDJPY", 3)},
    LevelCase{cfd("4", "XAUUSD", "metals", 100, 0.01, 0.01, 2650)},
    LevelCase{cfd("7", "BTCUSD", "crypto", 1, 0.01, 0.5, 98000)},
    LevelCase{cfd("8", "#AAPL", "shares", 1, 0.01, 0.2, 240)}), testing::CaseName());

TEST(PricePath, LargerTimeframesAggregateTheirMinutes) {
  PricePath p(cfd("4", "XAUUSD", "metals", 100, 0.01, 0.01, 2650), always(), 9);
  const int64_t now = (kWed + 86400 + 3 * 3600 + 17 * 60) * 1000 + 40'000;
  const auto minutes = p.candles(Timeframe::M1, std::nullopt, 1000, now);
  ASSERT_EQ(minutes.size(), 1000u);
  for (Timeframe tf : {Timeframe::M5, Timeframe::M15, Timeframe::H1, Timeframe::H4}) {
    const int64_t span = timeframe_seconds(tf);
    const auto bars = p.candles(tf, std::nullopt, 5, now);
    ASSERT_EQ(bars.size(), 5u);
    for (const auto& bar : bars) {
      if (bar.ts < minutes.front().ts) continue;
      Bar agg{bar.ts, 0, -1e300, 1e300, 0, 0};
      bool first = true;
      for (const auto& m : minutes) {
        if (m.ts < bar.ts || m.ts >= bar.ts + span) continue;
        if (first) agg.open = m.open, first = false;
        agg.high = std::max(agg.high, m.high);
        agg.low = std::min(agg.low, m.low);
        agg.close = m.close;
        agg.volume += m.volume;
      }
      EXPECT_EQ(bar.ts % span, 0);
      EXPECT_DOUBLE_EQ(bar.open, agg.open) << timeframe_name(tf);
      EXPECT_DOUBLE_EQ(bar.high, agg.high) << timeframe_name(tf);
      EXPECT_DOUBLE_EQ(bar.low, agg.low) << timeframe_name(tf);
      EXPECT_DOUBLE_EQ(bar.close, agg.close) << timeframe_name(tf);
      EXPECT_DOUBLE_EQ(bar.volume, agg.volume) << timeframe_name(tf);
    }
  }
}

TEST(PricePath, LiveQuoteIsTheCloseOfTheFormingBarAndStaysInsideTheMinute) {
  PricePath p(forex("1", "EURUSD"), always(), 11);
  const int64_t minute = (kWed + 5 * 3600) * 1000;
  double hi = 0, lo = 1e9;
  for (int ms = 0; ms < 60000; ms += 50) {  // every step of the tick path
    const Quote q = p.quote_at(minute + ms);
    const auto bar = p.forming_bar(Timeframe::M1, minute + ms);
    ASSERT_TRUE(bar);
    EXPECT_DOUBLE_EQ(bar->close, q.bid);
    hi = std::max(hi, q.bid), lo = std::min(lo, q.bid);
    EXPECT_DOUBLE_EQ(bar->high, std::max(hi, bar->open));
  }
  // Once the minute is over, the finished bar is exactly what the ticks traced.
  const auto done = p.candles(Timeframe::M1, std::nullopt, 1, minute + 60000 + 10);
  const auto closed = p.candles(Timeframe::M1, (minute + 60000) / 1000, 1, minute + 60000 + 10);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_DOUBLE_EQ(closed[0].high, std::max(hi, closed[0].open));
  EXPECT_DOUBLE_EQ(closed[0].low, std::min(lo, closed[0].open));
  EXPECT_DOUBLE_EQ(closed[0].close, p.quote_at(minute + 59999).bid);
  EXPECT_EQ(done[0].ts, (minute + 60000) / 1000);
}

TEST(PricePath, PagingWithBeforeIsExclusiveAndSeamless) {
  PricePath p(forex("1", "EURUSD"), weekdays_utc(), 5);
  const int64_t now = (kWed + 10 * 3600) * 1000;
  for (Timeframe tf : {Timeframe::M1, Timeframe::H1, Timeframe::D1}) {
    const auto newest = p.candles(tf, std::nullopt, 300, now);
    ASSERT_EQ(newest.size(), 300u) << timeframe_name(tf);
    const auto older = p.candles(tf, newest.front().ts, 300, now);
    ASSERT_EQ(older.size(), 300u);
    EXPECT_LT(older.back().ts, newest.front().ts);
    const auto both = p.candles(tf, std::nullopt, 600, now);
    ASSERT_EQ(both.size(), 600u);
    EXPECT_EQ(both[299].ts, older.back().ts);
    EXPECT_EQ(both[300].ts, newest.front().ts);
    for (std::size_t i = 1; i < both.size(); ++i) ASSERT_LT(both[i - 1].ts, both[i].ts);
  }
}

TEST(PricePath, ClosedMarketHasNoBarsAndAFrozenQuote) {
  PricePath p(forex("1", "EURUSD"), weekdays_utc(), 5);
  const int64_t sat_noon = (kSat + 12 * 3600) * 1000;
  EXPECT_FALSE(p.is_open_at(sat_noon));
  const Quote a = p.quote_at(sat_noon), b = p.quote_at(sat_noon + 3600'000);
  EXPECT_EQ(a.bid, b.bid);
  EXPECT_EQ(a.ts_ms, kSat * 1000);  // the last tick was Friday's final one
  const auto bars = p.candles(Timeframe::H1, std::nullopt, 3, sat_noon);
  ASSERT_EQ(bars.size(), 3u);
  EXPECT_EQ(bars.back().ts, kSat - 3600);
  EXPECT_DOUBLE_EQ(bars.back().close, a.bid);
  EXPECT_FALSE(p.forming_bar(Timeframe::M5, sat_noon));
}

TEST(PricePath, PreviousCloseReadsTheSecondToLastDailyBar) {
  PricePath p(cfd("7", "BTCUSD", "crypto", 1, 0.01, 0.5, 98000), always(), 3);
  const int64_t now = (kWed + 6 * 3600) * 1000;
  const auto two = p.candles(Timeframe::D1, std::nullopt, 2, now);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].ts, kWed);
  EXPECT_EQ(two[0].ts, kWed - 86400);
  EXPECT_DOUBLE_EQ(two[1].open, two[0].close);
  const auto years = p.candles(Timeframe::D1, std::nullopt, 1000, now);
  EXPECT_EQ(years.size(), 1000u);
}

// The forex week as the catalogue's session rows state it: Sunday 17:00 to Friday
// 17:00 New York time.
std::shared_ptr<const SessionCalendar> forex_week() {
  const std::string ny = "America/New_York";
  std::vector<SessionRow> rows{{0, 17 * 60, 1440, ny}, {5, 0, 17 * 60, ny}};
  for (int d = 1; d <= 4; ++d) rows.push_back({d, 0, 1440, ny});
  return std::make_shared<SessionCalendar>(rows);
}

TEST(PricePath, ForexDaysEndAtTheNewYorkCloseFiveBarsAWeek) {
  PricePath p(forex("1", "EURUSD"), forex_week(), 5);
  // Winter (New York = UTC-5): bars open at 22:00 UTC, Sunday evening to Thursday evening.
  const auto winter = p.candles(Timeframe::D1, std::nullopt, 6, (kSat + 12 * 3600) * 1000);
  ASSERT_EQ(winter.size(), 6u);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(winter[k + 1].ts, kSat - 6 * 86400 + 22 * 3600 + k * 86400) << k;
  EXPECT_EQ(winter[0].ts, kSat - 9 * 86400 + 22 * 3600);  // the week before ends on its Friday: no weekend bar
  EXPECT_DOUBLE_EQ(winter[2].open, winter[1].close);
  // Summer (UTC-4): the close moves to 21:00 UTC with New York's clock.
  constexpr int64_t kSat4Jul = 1783123200;  // 2026-07-04T00:00:00Z
  const auto summer = p.candles(Timeframe::D1, std::nullopt, 1, (kSat4Jul + 12 * 3600) * 1000);
  ASSERT_EQ(summer.size(), 1u);
  EXPECT_EQ(summer[0].ts, kSat4Jul - 2 * 86400 + 21 * 3600);  // Thursday 21:00 UTC: Friday's bar
  // The forming bar of a Monday afternoon is the one opened on Sunday evening.
  const auto forming = p.forming_bar(Timeframe::D1, (kSat + 2 * 86400 + 15 * 3600) * 1000);
  ASSERT_TRUE(forming);
  EXPECT_EQ(forming->ts, kSat + 86400 + 22 * 3600);
}

// A cross follows its dollar legs (EURJPY = EURUSD × USDJPY, EURGBP = EURUSD / GBPUSD):
// minute closes are the product to the tick, live quotes stay within about a spread of
// it, and the cross's candles still agree with its own quotes.
TEST(PricePath, CrossesFollowTheProductOfTheirDollarLegs) {
  auto cal = forex_week();
  Instrument gbp = forex("4", "GBPUSD"), eurjpy_inst = forex("3", "EURJPY", 3);
  gbp.seed_price = 1.27;
  eurjpy_inst.seed_price = 165;
  PricePath eurusd(forex("1", "EURUSD"), cal, 3), usdjpy(forex("2", "USDJPY", 3), cal, 3), eurjpy(eurjpy_inst, cal, 3),
      gbpusd(gbp, cal, 3), eurgbp(forex("5", "EURGBP"), cal, 3), lonely(forex("6", "EURNOK"), cal, 3);
  link_crosses({{"EURUSD", &eurusd}, {"USDJPY", &usdjpy}, {"EURJPY", &eurjpy}, {"GBPUSD", &gbpusd},
                {"EURGBP", &eurgbp}, {"EURNOK", &lonely}});
  struct Cross {
    PricePath* cross;
    std::function<double(double, double)> product;
    PricePath* a;
    PricePath* b;
  };
  const Cross crosses[] = {
      {&eurjpy, [](double a, double b) { return a * b; }, &eurusd, &usdjpy},
      {&eurgbp, [](double a, double b) { return a / b; }, &eurusd, &gbpusd},
  };
  const int64_t start = (kWed + 10 * 3600) * 1000;
  for (const Cross& c : crosses) {
    const std::string name = c.cross->instrument().symbol;
    const double tick = c.cross->instrument().tick_size;
    int within = 0, samples = 0;
    double worst = 0;
    for (int i = 0; i < 2000; ++i) {
      const int64_t t = start + int64_t{i} * 7'919;
      const Quote q = c.cross->quote_at(t);
      const double product = c.product(c.a->quote_at(t).bid, c.b->quote_at(t).bid);
      const double off = std::fabs(q.bid - product) / (q.ask - q.bid);
      within += off <= 1.0;
      worst = std::max(worst, off);
      ++samples;
      // The forming minute ends at the live quote.
      auto bar = c.cross->forming_bar(Timeframe::M1, t);
      ASSERT_TRUE(bar) << name;
      ASSERT_DOUBLE_EQ(bar->close, q.bid) << name;
    }
    std::printf("%s: %d of %d within a spread, worst %.2f spreads\n", name.c_str(), within, samples, worst);
    EXPECT_GE(within, samples * 95 / 100) << name;
    // Completed minutes close on the product of the legs' closes.
    const int64_t now = start + 4 * 3600 * 1000;
    auto x = c.cross->candles(Timeframe::M1, std::nullopt, 180, now);
    auto a = c.a->candles(Timeframe::M1, std::nullopt, 180, now), b = c.b->candles(Timeframe::M1, std::nullopt, 180, now);
    ASSERT_EQ(x.size(), 180u);
    for (std::size_t k = 0; k + 1 < x.size(); ++k) {
      ASSERT_EQ(x[k].ts, a[k].ts);
      EXPECT_NEAR(x[k].close, c.product(a[k].close, b[k].close), tick * 0.51) << name << " minute " << k;
      EXPECT_LE(x[k].low, std::min(x[k].open, x[k].close));
      EXPECT_GE(x[k].high, std::max(x[k].open, x[k].close));
    }
  }
  // Without both dollar legs a pair keeps its own path near its own level.
  EXPECT_NEAR(lonely.quote_at(start).bid, 1.1, 0.3);
}

// The path has life in it: fat-tailed daily moves, volatility that clusters, and
// busier London and New York hours. Deterministic, so the figures are fixed per seed.
TEST(PricePath, DailyMovesHaveFatTailsAndClusteredVolatilityAndBusyHoursMoveMore) {
  PricePath p(cfd("7", "BTCUSD", "crypto", 1, 0.01, 0.5, 98000), always(), 21);
  const auto days = p.candles(Timeframe::D1, std::nullopt, 1000, kWed * 1000);
  ASSERT_EQ(days.size(), 1000u);
  std::vector<double> r;
  for (std::size_t i = 1; i < days.size(); ++i) r.push_back(std::log(days[i].close / days[i - 1].close));
  double mean = 0, m2 = 0, m4 = 0;
  for (double x : r) mean += x;
  mean /= r.size();
  for (double x : r) m2 += std::pow(x - mean, 2), m4 += std::pow(x - mean, 4);
  m2 /= r.size(), m4 /= r.size();
  EXPECT_GT(m4 / (m2 * m2), 4.0);  // a Gaussian's kurtosis is 3
  // Clustering: the size of one day's move says something about the next day's.
  double abs_mean = 0;
  for (double x : r) abs_mean += std::fabs(x);
  abs_mean /= r.size();
  double cov = 0, var = 0;
  for (std::size_t i = 1; i < r.size(); ++i) cov += (std::fabs(r[i]) - abs_mean) * (std::fabs(r[i - 1]) - abs_mean);
  for (double x : r) var += std::pow(std::fabs(x) - abs_mean, 2);
  EXPECT_GT(cov / var, 0.1);
  // Minute ranges: the London / New York overlap against the quiet Asian hours, over a week.
  double busy = 0, quiet = 0;
  for (int d = 0; d < 7; ++d) {
    const int64_t day = kWed + d * 86400;
    for (const auto& b : p.candles(Timeframe::M1, day + 16 * 3600, 180, (day + 86400) * 1000)) busy += b.high - b.low;
    for (const auto& b : p.candles(Timeframe::M1, day + 5 * 3600, 180, (day + 86400) * 1000)) quiet += b.high - b.low;
  }
  EXPECT_GT(busy, quiet * 1.5);
}

TEST(Timeframes, ParseOnlyTheSixBaseOnes) {
  for (const char* ok : {"1m", "5m", "15m", "1h", "4h", "1d"}) EXPECT_TRUE(parse_timeframe(ok)) << ok;
  for (const char* bad : {"", "2m", "1w", "1D", "60"}) EXPECT_FALSE(parse_timeframe(bad)) << bad;
}

}  // namespace
}  // namespace kv::engine

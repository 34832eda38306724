/*
 * Checks tournament rules and how a tournament ends. planned_tournaments keeps upcoming daily,
 * weekly and quarter-hour tournaments planned ahead of a given instant, each identified by series
 * and start time. check_join and check_rebuy return an error code, or nothing when the request is
 * allowed. rank_standings and prize_split order entries and share out a pool. The TournamentBell
 * fixture loads a tournament sub-account into TradingCore, trades, and then calls
 * close_to_trading. That call returns a Change which must be passed to apply before the core
 * reflects it.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "case_name.hpp"
#include "fixtures.hpp"
#include "tournament_rules.hpp"
#include "trading_core.hpp"

namespace kv::engine {
namespace {

// One minute in milliseconds. kDay below is 1440 of these.
constexpr int64_t kMinute = 60'000;
constexpr int64_t kDay = 24 * 60 * kMinute;
// 2026-03-11 10:07 UTC, a Wednesday.
constexpr int64_t kWednesday = 1'773'223'620'000;

TEST(TournamentSchedule, KeepsADailyAWeeklyAndASoonStartingTournamentAhead) {
  const auto plans = planned_tournaments(kWednesday, {});
  std::map<std::string, std::vector<TournamentPlan>> by_series;
  for (const auto& p : plans) by_series[p.series].push_back(p);
  ASSERT_EQ(by_series["daily_sprint"].size(), 2u);
  EXPECT_EQ(by_series["daily_sprint"][0].name, "Daily Sprint 2026-03-11");
  // The next daily sprint starts exactly when the current one ends, leaving no gap.
  EXPECT_EQ(by_series["daily_sprint"][1].starts_ms, by_series["daily_sprint"][0].ends_ms);
  ASSERT_EQ(by_series["weekly"].size(), 2u);
  EXPECT_EQ(by_series["weekly"][0].name, "Weekly Championship 2026-03-09");  // the Monday before
  // A weekly tournament spans exactly seven days, starting on the Monday before.
  EXPECT_EQ(by_series["weekly"][0].ends_ms - by_series["weekly"][0].starts_ms, 7 * kDay);
  // One quick tournament runs now and the next starts within one slot.
  const auto& quick = by_series["quick"];
  ASSERT_EQ(quick.size(), 3u);
  EXPECT_STREQ(status_at(quick[0].starts_ms, quick[0].ends_ms, kWednesday), "running");
  EXPECT_STREQ(status_at(quick[1].starts_ms, quick[1].ends_ms, kWednesday), "enrollment");
  // From 10:07 the next quarter-hour slot is 10:15, 8 minutes ahead, which is within the 15-minute
  // bound.
  EXPECT_LE(quick[1].starts_ms - kWednesday, 15 * kMinute);
  EXPECT_EQ(quick[1].name, "Quick Fire 2026-03-11 10:15 UTC");
  // Planning later in the same slot names the same tournaments (their identity is series + start).
  const auto again = planned_tournaments(kWednesday + 5 * kMinute, {});
  // Planning 5 minutes later gives the same starts index by index. This relies on the plans coming
  // back in the same order.
  for (std::size_t k = 0; k < plans.size(); ++k) EXPECT_EQ(again[k].starts_ms, plans[k].starts_ms);
}

TEST(TournamentSchedule, SundayBelongsToTheWeekThatStartedOnMonday) {
  // Four days after Wednesday is Sunday, which still belongs to the week that started on the
  // Monday before it.
  const int64_t sunday = kWednesday + 4 * kDay;
  const auto plans = planned_tournaments(sunday, {});
  for (const auto& p : plans)
    if (p.series == "weekly") {
      EXPECT_EQ(p.name, "Weekly Championship 2026-03-09");
      break;
    }
}

struct JoinCase {
  const char* name;
  const char* status;
  int64_t ends_in;
  bool has_entry;
  const char* expected;  // "" = allowed
};
std::string describe(const JoinCase& c) { return c.name; }
class Join : public ::testing::TestWithParam<JoinCase> {};
TEST_P(Join, Refusals) {
  const auto& c = GetParam();
  // The end time is given relative to now. An empty optional means the join is allowed.
  const auto got = check_join(c.status, kWednesday + c.ends_in, kWednesday, c.has_entry);
  EXPECT_EQ(got.value_or(""), c.expected);
}
// With ends_in 1 a running tournament accepts joins, but at ends_in 0 it refuses them, so the end
// instant itself is already closed.
INSTANTIATE_TEST_SUITE_P(Tournament, Join, ::testing::Values(
    JoinCase{"enrollment open", "enrollment", kDay, false, ""},
    JoinCase{"running open until the end", "running", 1, false, ""},
    JoinCase{"running but past its end", "running", 0, false, "TOURNAMENT_NOT_OPEN"},
    JoinCase{"finished", "finished", kDay, false, "TOURNAMENT_NOT_OPEN"},
    JoinCase{"cancelled", "cancelled", kDay, false, "TOURNAMENT_NOT_OPEN"},
    JoinCase{"already joined", "running", kDay, true, "ALREADY_JOINED"}), testing::CaseName());

struct RebuyCase {
  const char* name;
  RebuyCheck check;
  const char* expected;
};
std::string describe(const RebuyCase& c) { return c.name; }
class Rebuy : public ::testing::TestWithParam<RebuyCase> {};
TEST_P(Rebuy, Refusals) {
  EXPECT_EQ(check_rebuy(GetParam().check).value_or(""), GetParam().expected);
}
// With these fixed figures, 5000 passes and 5000.01 fails, so the balance threshold is 5000 and
// inclusive.
RebuyCheck rebuy(double balance, const char* status = "running", const char* entry = "active", int count = 0,
                 int max = 3) {
  return RebuyCheck{status, entry, kWednesday + kDay, kWednesday, balance, 10000, 50, count, max};
}
// A count equal to max is refused. A max of 0 means no limit, even at 30 rebuys.
INSTANTIATE_TEST_SUITE_P(Tournament, Rebuy, ::testing::Values(
    RebuyCase{"at the threshold", rebuy(5000), ""},
    RebuyCase{"below the threshold", rebuy(120.5), ""},
    RebuyCase{"a cent above the threshold", rebuy(5000.01), "REBUY_ABOVE_THRESHOLD"},
    RebuyCase{"before the start", rebuy(100, "enrollment"), "REBUY_NOT_AVAILABLE"},
    RebuyCase{"after the finish", rebuy(100, "finished"), "REBUY_NOT_AVAILABLE"},
    RebuyCase{"entry no longer active", rebuy(100, "running", "finished"), "REBUY_NOT_AVAILABLE"},
    RebuyCase{"limit reached", rebuy(100, "running", "active", 3, 3), "REBUY_LIMIT_REACHED"},
    RebuyCase{"no limit", rebuy(100, "running", "active", 30, 0), ""}), testing::CaseName());

// Reduces the standings to ids so that the whole order can be checked in one comparison.
std::vector<std::string> order_of(const std::vector<Standing>& s) {
  std::vector<std::string> ids;
  for (const auto& x : s) ids.push_back(x.entry_id);
  return ids;
}

TEST(TournamentRanking, ProfitFirstThenFewerRebuysThenEarlierEntry) {
  // Each entry is id, profit, rebuys and join time. Profit is compared in cents, so 250.004 ties
  // with 250, and the join at 250 places it between 200 and 300. Fewer rebuys rank first.
  // same-time-b is listed first but ranks after same-time-a, so input order does not decide a full
  // tie.
  const auto ranked = rank_standings({
      {"late-tie", 250, 0, 300},
      {"loss", -40, 0, 100},
      {"best", 900.5, 2, 500},
      {"early-tie", 250, 0, 200},
      {"rebuyer-tie", 250, 1, 100},
      {"same-time-b", 0, 0, 100},
      {"same-time-a", 0, 0, 100},
      {"cent-rounding", 250.004, 0, 250},  // equal to 250 in cents: the join time decides
  });
  EXPECT_EQ(order_of(ranked), (std::vector<std::string>{"best", "early-tie", "cent-rounding", "late-tie",
                                                        "rebuyer-tie", "same-time-a", "same-time-b", "loss"}));
}

struct PrizeCase {
  const char* name;
  double pool;
  std::vector<double> weights;
  std::size_t participants;
  std::vector<double> expected;
};
std::string describe(const PrizeCase& c) { return c.name; }
class Prizes : public ::testing::TestWithParam<PrizeCase> {};
TEST_P(Prizes, Split) {
  const auto& c = GetParam();
  EXPECT_EQ(prize_split(c.pool, c.weights, c.participants), c.expected);
}
// Shares are pool × weight / total weight. With 100 and weights 1, 1, 1 each share is 33.33, and
// the leftover 0.01 goes to first place. Weights 3, -1, 1 count as 3, 0, 1 out of 4, giving 75, 0
// and 25. With two participants only two places are paid, at their full-table shares.
INSTANTIATE_TEST_SUITE_P(Tournament, Prizes, ::testing::Values(
    PrizeCase{"by weights", 1000, {50, 30, 20}, 10, {500, 300, 200}},
    PrizeCase{"fewer participants than places", 1000, {50, 30, 20}, 2, {500, 300}},
    PrizeCase{"no participants", 1000, {50, 30, 20}, 0, {}},
    PrizeCase{"zero weights pay nothing", 1000, {0, 0}, 5, {0, 0}},
    PrizeCase{"cents left by rounding go to first place", 100, {1, 1, 1}, 3, {33.34, 33.33, 33.33}},
    PrizeCase{"negative weight counts zero", 100, {3, -1, 1}, 3, {75, 0, 25}}), testing::CaseName());

// A tournament ends while positions are open: they close at the price of the moment,
// their profit enters the balance once, and the account can no longer open trades.
class TournamentBell : public ::testing::Test {
 protected:
  // core is declared after market and ids, so both exist when it is constructed. The generator
  // yields id-1, id-2 and so on.
  TournamentBell() : core(market, [this] { return "id-" + std::to_string(++ids); }) {
    testing::add_catalogue(market);
    // The opening quote is bid 1.10000 and ask 1.10002.
    market.set_quote("1", testing::quote(1.10000, 1.10002, kWednesday));
    core.load(MasterAccount{"m1", "u1"});
    SubAccount s;
    s.id = "t1", s.master_id = "m1", s.user_id = "u1", s.balance = 5000, s.leverage = 500, s.account_type = "demo";
    core.load(s);
    // Marking t1 as a tournament account is what makes close_sub_account refuse it later.
    core.mark_tournament("t1");
  }
  // Stops the test if the engine refused the request, and otherwise applies the returned change to
  // the core.
  void apply(Result<Change> r) {
    ASSERT_TRUE(r) << r.error().wire();
    core.apply(*r);
  }
  NewOrder buy(double lots) {
    NewOrder o;
    o.sub_account_id = "t1", o.instrument_id = "1", o.side = Side::Buy, o.lots = lots, o.time_in_force = "fok";
    o.symbol = market.instrument("1")->symbol;
    return o;
  }
  MarketView market;
  int ids = 0;
  TradingCore core;
};

TEST_F(TournamentBell, EndClosesOpenPositionsAtTheEndPriceOnceAndStopsTrading) {
  apply(core.place_order(buy(1.0), kWednesday));
  NewOrder limit = buy(0.5);
  // A buy limit at 1.05, below the ask, stays pending, so the end of the tournament must cancel
  // it.
  limit.type = OrderType::Limit, limit.price = 1.05000, limit.time_in_force = "gtc";
  apply(core.place_order(limit, kWednesday));
  // The balance is read after both orders, so commission is already in it and the later check
  // isolates the profit.
  const double after_open = core.sub("t1")->balance;  // commission already charged
  market.set_quote("1", testing::quote(1.10500, 1.10502, kWednesday + kMinute));

  // Nothing changes in the core until the returned change is applied.
  auto end = core.close_to_trading("t1", "suspended", kWednesday + kMinute);
  ASSERT_TRUE(end);
  const Change c = *end;
  core.apply(c);
  ASSERT_EQ(c.positions.size(), 1u);
  const Position& closed = c.positions.begin()->second;
  EXPECT_FALSE(closed.open);
  EXPECT_DOUBLE_EQ(*closed.close_price, 1.10500);  // the bid of the moment
  // A price difference of 0.00498 on one lot comes to 498.
  EXPECT_DOUBLE_EQ(closed.pnl_closed, 498.0);  // 1 lot bought at the ask 1.10002, closed at the bid
  EXPECT_DOUBLE_EQ(core.sub("t1")->balance, after_open + 498.0);
  // The pending limit order is cancelled in the same change.
  EXPECT_EQ(c.orders.begin()->second.status, OrderStatus::Cancelled);
  EXPECT_TRUE(core.open_positions("t1").empty());
  EXPECT_TRUE(core.pending_orders("t1").empty());

  // Ringing again finds nothing to close: the profit is never counted twice.
  auto again = core.close_to_trading("t1", "suspended", kWednesday + 2 * kMinute);
  ASSERT_TRUE(again);
  // The second call returns an empty change, so applying it leaves the balance unchanged.
  EXPECT_TRUE(again->positions.empty());
  core.apply(*again);
  EXPECT_DOUBLE_EQ(core.sub("t1")->balance, after_open + 498.0);

  auto refused = core.place_order(buy(0.1), kWednesday + 2 * kMinute);
  ASSERT_FALSE(refused);
  // The refusal carries the status passed to close_to_trading after a colon.
  EXPECT_EQ(refused.error().wire(), "ACCOUNT_INACTIVE:suspended");
}

TEST_F(TournamentBell, EndWithTheMarketClosedUsesTheLastPrice) {
  apply(core.place_order(buy(0.1), kWednesday));
  market.set_quote("1", testing::quote(1.09900, 1.09902, kWednesday + kMinute));
  // With the market closed, the close still uses the last quoted bid, 1.09900.
  market.set_open("1", false);
  auto end = core.close_to_trading("t1", "suspended", kWednesday + kDay);
  ASSERT_TRUE(end);
  EXPECT_DOUBLE_EQ(*end->positions.begin()->second.close_price, 1.09900);
}

TEST_F(TournamentBell, OwnerCannotCloseATournamentAccount) {
  auto r = core.close_sub_account("t1", kWednesday);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().wire(), "SUB_IS_TOURNAMENT_ACCOUNT");
  // This refusal maps to status 409.
  EXPECT_EQ(reject_status(r.error().kind), 409);
}

}  // namespace
}  // namespace kv::engine

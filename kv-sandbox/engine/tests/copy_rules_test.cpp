#include <gtest/gtest.h>

#include "case_name.hpp"
#include "copy_rules.hpp"
#include "fixtures.hpp"
#include "trading_core.hpp"

namespace kv::engine {
namespace {

constexpr int64_t kNow = 1'800'000'000'000;

// Which operation a follower gets, by provider action, relationship state and
// whether the follower already holds the mirror of that position.
struct StepCase {
  ProviderAction action;
  CopyStatus status;
  bool holds;
  bool copy_sl_tp;
  MirrorStep expected;
};
std::string describe(const StepCase& c) {
  return testing::words(to_string(c.action), to_string(c.status), c.holds ? "holding" : "flat",
                        c.copy_sl_tp ? "sltp" : "nosltp");
}

class MirrorSteps : public ::testing::TestWithParam<StepCase> {};
TEST_P(MirrorSteps, FollowerGetsTheOperationItsStateAllows) {
  const auto& c = GetParam();
  EXPECT_EQ(to_string(mirror_step(c.action, c.status, c.holds, c.copy_sl_tp)), std::string(to_string(c.expected)));
}
using A = ProviderAction;
using S = CopyStatus;
using M = MirrorStep;
INSTANTIATE_TEST_SUITE_P(Copy, MirrorSteps, ::testing::Values(
    StepCase{A::Open, S::Active, false, true, M::Open},
    StepCase{A::Increase, S::Active, true, true, M::Open},
    StepCase{A::Reduce, S::Active, true, true, M::Reduce},
    StepCase{A::Reduce, S::Active, false, true, M::Skip},  // nothing mirrored (e.g. refused at open)
    StepCase{A::Close, S::Active, true, true, M::Close},
    StepCase{A::Modify, S::Active, true, true, M::Modify},
    StepCase{A::Modify, S::Active, true, false, M::Skip},  // the follower keeps their own stops
    // Paused and close-only: nothing new, but mirrored positions still follow the provider out.
    StepCase{A::Open, S::Paused, false, true, M::Skip},
    StepCase{A::Increase, S::CloseOnly, true, true, M::Skip},
    StepCase{A::Reduce, S::Paused, true, true, M::Reduce},
    StepCase{A::Close, S::CloseOnly, true, true, M::Close},
    StepCase{A::Modify, S::Paused, true, true, M::Modify},
    // Stopped and disconnected copies: the positions are the follower's own.
    StepCase{A::Open, S::Stopped, false, true, M::Skip},
    StepCase{A::Close, S::Stopped, true, true, M::Skip},
    StepCase{A::Close, S::ProviderDisconnected, true, true, M::Skip},
    StepCase{A::Open, S::ProviderDisconnected, false, true, M::Skip}), testing::CaseName());

// A provider with 10,000 of equity opens 1 lot of EURUSD; what the follower gets,
// by sizing and by the follower's account, through the follower's own margin check.
struct OpenCase {
  const char* what;
  bool fixed;
  double allocation, multiplier, fixed_lots;
  double follower_balance;
  bool follower_close_only;
  double lots;         // the follower's position, 0 = refused
  const char* reason;  // when refused
};
std::string describe(const OpenCase& c) { return c.what; }

class MirroredOpens : public ::testing::TestWithParam<OpenCase> {};
TEST_P(MirroredOpens, FollowerPositionOrReason) {
  const auto& c = GetParam();
  MarketView market;
  testing::add_catalogue(market);
  market.set_quote("1", testing::quote(1.10000, 1.10002, kNow));
  int ids = 0;
  TradingCore core(market, [&] { return "id-" + std::to_string(++ids); });
  core.load(MasterAccount{"m1", "u1"});
  SubAccount f;
  f.id = "f1", f.master_id = "m1", f.user_id = "u1", f.balance = c.follower_balance, f.leverage = 100;
  f.close_only = c.follower_close_only;
  core.load(f);

  CopyRelationship r;
  r.fixed_sizing = c.fixed;
  r.allocation_pct = c.allocation;
  r.risk_multiplier = c.multiplier;
  r.fixed_lots = c.fixed_lots;
  const double lots = mirror_open_lots(r, 1.0, 10000, core.metrics("f1").equity, market.instrument("1")->lots);
  NewOrder o;
  o.sub_account_id = "f1", o.instrument_id = "1", o.side = Side::Buy, o.lots = lots;
  auto planned = core.place_order(o, kNow);
  if (c.lots > 0) {
    ASSERT_TRUE(planned) << planned.error().wire();
    core.apply(planned.value());
    ASSERT_EQ(core.open_positions("f1").size(), 1u);
    EXPECT_DOUBLE_EQ(core.open_positions("f1").front()->lots, c.lots);
  } else {
    ASSERT_FALSE(planned);
    EXPECT_EQ(mirror_reason(planned.error()), c.reason);
    EXPECT_TRUE(core.open_positions("f1").empty());
  }
}
INSTANTIATE_TEST_SUITE_P(Copy, MirroredOpens, ::testing::Values(
    OpenCase{"proportional same capital half allocation", false, 0.5, 1, 0, 10000, false, 0.5, ""},
    OpenCase{"proportional quarter allocation doubled risk", false, 0.25, 2, 0, 10000, false, 0.5, ""},
    OpenCase{"proportional rounds down to the lot step", false, 0.333, 1, 0, 10000, false, 0.33, ""},
    OpenCase{"proportional below the minimum opens the minimum", false, 0.01, 1, 0, 100, false, 0.01, ""},
    OpenCase{"fixed lots whatever the capital", true, 0.01, 1, 0.3, 50000, false, 0.3, ""},
    OpenCase{"fixed lots beyond free margin", true, 1, 1, 1.0, 50, false, 0, "INSUFFICIENT_MARGIN"},
    OpenCase{"close only follower account", false, 0.5, 1, 0, 10000, true, 0, "DAILY_DRAWDOWN_BREACH"}),
    testing::CaseName());

TEST(CopyRules, NoCapitalOnEitherSideOpensNothing) {
  CopyRelationship r;
  const LotRules lots{0.01, 0.01, 100.0};
  EXPECT_EQ(mirror_open_lots(r, 1.0, 0, 10000, lots), 0);
  EXPECT_EQ(mirror_open_lots(r, 1.0, 10000, 0, lots), 0);
  EXPECT_EQ(mirror_open_lots(r, 1.0, 10000, -50, lots), 0);
  r.risk_multiplier = 10, r.allocation_pct = 1;
  EXPECT_EQ(mirror_open_lots(r, 50.0, 1000, 100000, lots), 100.0);  // capped at the maximum lot
}

struct ReduceCase {
  const char* what;
  double follower_lots, provider_before, provider_closed;
  double expected;
  double min_lot = 0.01;
};
std::string describe(const ReduceCase& c) { return c.what; }
class MirroredReductions : public ::testing::TestWithParam<ReduceCase> {};
TEST_P(MirroredReductions, SameFractionOnTheGrid) {
  const auto& c = GetParam();
  EXPECT_DOUBLE_EQ(mirror_reduce_lots(c.follower_lots, c.provider_before, c.provider_closed, LotRules{c.min_lot, 0.01, {}}),
                   c.expected);
}
INSTANTIATE_TEST_SUITE_P(Copy, MirroredReductions, ::testing::Values(
    ReduceCase{"half of the provider half of the follower", 0.5, 2.0, 1.0, 0.25},
    ReduceCase{"a third rounds to the step", 0.1, 3.0, 1.0, 0.03},
    ReduceCase{"rounded fraction leaves the minimum open", 0.02, 1.0, 0.7, 0.01},
    ReduceCase{"remainder below the minimum closes all", 0.15, 1.0, 0.7, 0.15, 0.1},
    ReduceCase{"too small a fraction does nothing", 0.02, 10.0, 1.0, 0},
    ReduceCase{"provider closing everything closes everything", 0.37, 1.0, 1.0, 0.37}), testing::CaseName());

// A performance fee is charged only on copy profit above the best level already charged
// for: losses are never charged, and recovering them earns the provider nothing.
TEST(CopyFees, HighWaterMarkAcrossPeriods) {
  struct Period {
    double profit;
    double gross, cut, net, hwm;
  };
  const Period periods[] = {
      {1000, 200, 40, 160, 1000},  // first period: 20% of 1000, the broker keeps a fifth
      {800, 0, 0, 0, 1000},        // a loss: nothing, the mark stays
      {1100, 20, 4, 16, 1100},     // only the 100 above the mark
      {1100, 0, 0, 0, 1100},       // flat: nothing twice for the same profit
      {-300, 0, 0, 0, 1100},
  };
  double hwm = 0;
  for (const auto& p : periods) {
    const FeeCharge f = performance_fee(p.profit, hwm, 20, 0.2);
    EXPECT_DOUBLE_EQ(f.gross, p.gross) << p.profit;
    EXPECT_DOUBLE_EQ(f.broker_cut, p.cut) << p.profit;
    EXPECT_DOUBLE_EQ(f.net, p.net) << p.profit;
    EXPECT_DOUBLE_EQ(f.high_water_mark, p.hwm) << p.profit;
    hwm = f.high_water_mark;
  }
  // No fee rate (demo copies are billed at 0): the mark still moves, nothing is charged.
  const FeeCharge free = performance_fee(500, 100, 0, 0.2);
  EXPECT_EQ(free.gross, 0);
  EXPECT_EQ(free.high_water_mark, 500);
  // Cents: 20% of 12.34 is 2.47, of which the broker keeps 0.49; the two parts add up.
  const FeeCharge cents = performance_fee(12.34, 0, 20, 0.2);
  EXPECT_DOUBLE_EQ(cents.gross, 2.47);
  EXPECT_DOUBLE_EQ(cents.broker_cut, 0.49);
  EXPECT_DOUBLE_EQ(cents.net, 1.98);
}

TEST(CopyRules, ParameterBounds) {
  EXPECT_FALSE(check_copy_parameters(0.25, 1, std::nullopt));
  EXPECT_FALSE(check_copy_parameters(1, 10, 0.0));
  EXPECT_FALSE(check_copy_parameters(0.01, 0.1, 100.0));
  EXPECT_TRUE(check_copy_parameters(0, 1, std::nullopt));
  EXPECT_TRUE(check_copy_parameters(1.01, 1, std::nullopt));
  EXPECT_TRUE(check_copy_parameters(0.5, 0, std::nullopt));
  EXPECT_TRUE(check_copy_parameters(0.5, 10.5, std::nullopt));
  EXPECT_TRUE(check_copy_parameters(0.5, 1, 0.5));
  EXPECT_TRUE(check_copy_parameters(0.5, 1, 101.0));
}

}  // namespace
}  // namespace kv::engine

/*
 * Tests trading costs: how many swap nights each rollover weekday books for forex, metals, indices
 * and crypto, the swap amount per side and lot, the commission charged at open, and the 22:00 UTC
 * rollover instants. A fixture then opens positions in a real TradingCore and checks that
 * commission at open and swap at each rollover land on the position, the balance and the ledger.
 * The core only applies a Change when apply is called.
 */
#include <gtest/gtest.h>

#include "case_name.hpp"
#include "costs.hpp"
#include "fixtures.hpp"
#include "session_calendar.hpp"
#include "trading_core.hpp"

namespace kv::engine {
namespace {

// 2026-12-14 is a Monday.
constexpr int64_t kMonday = 1797206400 / 86400;

// Takes the instrument by value and returns the priced copy.
Instrument priced(Instrument i, double commission, double swap_long, double swap_short) {
  i.commission_per_lot = commission, i.swap_long = swap_long, i.swap_short = swap_short;
  return i;
}
const Instrument kEurUsd = priced(testing::forex("1", "EURUSD"), 7, -13.5, 2.25);
const Instrument kGold = priced(testing::cfd("4", "XAUUSD", "metals", 100, 0.01, 0.01, 2000), 0, -55.5, 12.0);
const Instrument kUs500 = priced(testing::cfd("5", "US500", "indices", 1, 0.1, 0.05, 5000), 0, -9.7, 2.8);
// Both swap rates are negative, so crypto shorts pay as well as longs.
const Instrument kBtc = priced(testing::cfd("7", "BTCUSD", "crypto", 1, 0.01, 0.5, 98000), 0, -4900, -3266.67);

struct CostCase {
  const char* what;
  const Instrument* inst;
  Side side;
  double lots;
  int weekday;  // of the rollover's UTC day, 0 = Sunday
  int nights;
  double swap;        // in the profit currency
  double commission;  // USD, at open
};
std::string describe(const CostCase& c) { return c.what; }

class Costs : public ::testing::TestWithParam<CostCase> {};
TEST_P(Costs, CommissionAtOpenAndSwapPerRollover) {
  const auto& c = GetParam();
  // Maps a weekday to a day in the week starting kMonday. Monday, 1, adds 0; Wednesday, 3, adds 2;
  // Sunday, 0, adds 6 and lands on the following Sunday.
  const int64_t day = kMonday + ((c.weekday + 6) % 7);
  EXPECT_EQ(swap_nights(*c.inst, day), c.nights);
  EXPECT_NEAR(swap_amount(*c.inst, c.side, c.lots, swap_nights(*c.inst, day)), c.swap, 1e-9);
  EXPECT_NEAR(commission_usd(*c.inst, c.lots), c.commission, 1e-9);
}
INSTANTIATE_TEST_SUITE_P(Table, Costs, ::testing::Values(
    // forex: $7 a round lot; 13.5 points x 0.00001 x 100000 = $13.50 a lot and night
    CostCase{"forex long 1 lot Monday", &kEurUsd, Side::Buy, 1.0, 1, 1, -13.5, 7},
    CostCase{"forex long 1 lot Wednesday triple", &kEurUsd, Side::Buy, 1.0, 3, 3, -40.5, 7},
    CostCase{"forex short 0.1 lot Wednesday triple", &kEurUsd, Side::Sell, 0.1, 3, 3, 0.675, 0.7},
    CostCase{"forex Friday single", &kEurUsd, Side::Buy, 2.0, 5, 1, -27, 14},
    CostCase{"forex Saturday none", &kEurUsd, Side::Buy, 1.0, 6, 0, 0, 7},
    CostCase{"forex Sunday none", &kEurUsd, Side::Buy, 1.0, 0, 0, 0, 7},
    // metals follow forex value dates; 55.5 points x 0.01 x 100 oz = $55.50 a lot
    CostCase{"gold long Wednesday triple", &kGold, Side::Buy, 1.0, 3, 3, -166.5, 0},
    // index CFDs: Friday triple; 9.7 points x 0.1 x 1 = 0.97 a lot
    CostCase{"index long Friday triple", &kUs500, Side::Buy, 10.0, 5, 3, -29.1, 0},
    CostCase{"index short Wednesday single", &kUs500, Side::Sell, 10.0, 3, 1, 2.8, 0},
    // crypto: every night once, weekends included
    CostCase{"crypto long Saturday", &kBtc, Side::Buy, 0.5, 6, 1, -24.5, 0},
    CostCase{"crypto short Wednesday", &kBtc, Side::Sell, 1.0, 3, 1, -32.6667, 0}),
    testing::CaseName());

TEST(Rollover, InstantsAre22Utc) {
  EXPECT_EQ(rollover_ms(kMonday), (kMonday * 86400 + 22 * 3600) * 1000);
  // A time exactly at the rollover counts as that rollover; one millisecond earlier belongs to the
  // previous day's.
  EXPECT_EQ(last_rollover_at_or_before(rollover_ms(kMonday)), rollover_ms(kMonday));
  EXPECT_EQ(last_rollover_at_or_before(rollover_ms(kMonday) - 1), rollover_ms(kMonday - 1));
  EXPECT_EQ(last_rollover_at_or_before(rollover_ms(kMonday) + 3600 * 1000), rollover_ms(kMonday));
}

// The costs booked by the trading core: on the position, in the balance and in the ledger.
class BookedCosts : public ::testing::Test {
 protected:
  // market is declared before core, so it is constructed first and is ready when the core takes
  // it. The generator hands out id-1, id-2 and so on.
  BookedCosts() : core(market, [this] { return "id-" + std::to_string(++ids); }) {
    market.add_instrument(kEurUsd);
    market.add_instrument(priced(testing::forex("2", "USDJPY", 3), 7, 4.0, -12.0));
    market.set_quote("1", testing::quote(1.10000, 1.10002, kOpen));
    market.set_quote("2", testing::quote(150.000, 150.003, kOpen));
    market.set_open("1", true);
    market.set_open("2", true);
    core.load(MasterAccount{"m1", "u1"});
    SubAccount s;
    s.id = "s1", s.master_id = "m1", s.user_id = "u1", s.balance = 10000, s.leverage = 100;
    core.load(s);
  }
  // Places a fill-or-kill market order at kOpen, keeps its Change in opened for the ledger checks,
  // and returns the position as stored in the core.
  const Position& open(const std::string& inst, Side side, double lots) {
    NewOrder o;
    o.sub_account_id = "s1", o.instrument_id = inst, o.side = side, o.lots = lots, o.time_in_force = "fok";
    auto r = core.place_order(o, kOpen);
    EXPECT_TRUE(r) << (r ? "" : r.error().wire());
    opened = r.value();
    core.apply(opened);
    return *core.position(opened.created_id);
  }
  // kMonday plus 2 days is Wednesday, and noon falls before that day's 22:00 rollover.
  static constexpr int64_t kOpen = (kMonday + 2) * 86400 * 1000 + 12 * 3600 * 1000;  // Wednesday noon
  MarketView market;
  int ids = 0;
  TradingCore core;
  Change opened;
};

TEST_F(BookedCosts, CommissionIsPaidAtOpenOnThePositionTheBalanceAndTheLedger) {
  const Position& p = open("1", Side::Buy, 2.0);
  // 2 lots at $7 each is 14, so the balance drops from 10,000 to 9,986.
  EXPECT_DOUBLE_EQ(p.commission, 14);
  EXPECT_DOUBLE_EQ(core.sub("s1")->balance, 9986);
  ASSERT_EQ(opened.ledger.size(), 1u);
  EXPECT_EQ(opened.ledger[0].type, "commission");
  EXPECT_DOUBLE_EQ(opened.ledger[0].amount, -14);
  EXPECT_EQ(opened.ledger[0].position_id, p.id);
  // Equity counts it once: balance already holds it, the floating profit does not.
  const AccountMetrics m = core.metrics("s1");
  EXPECT_NEAR(m.equity, 9986 + p.pnl_floating, 1e-9);
}

TEST_F(BookedCosts, WednesdayRolloverBooksThreeNightsOnPositionsOpenBeforeIt) {
  const Position& held = open("1", Side::Buy, 1.0);
  const std::string held_id = held.id;
  const Change night = core.rollover(rollover_ms(kMonday + 2));
  core.apply(night);
  EXPECT_DOUBLE_EQ(core.position(held_id)->swap, -40.5);
  // Wednesday books triple: 3 x -13.5 = -40.5 on top of the $7 commission, leaving a balance of
  // 9,952.5.
  EXPECT_DOUBLE_EQ(core.sub("s1")->balance, 10000 - 7 - 40.5);
  ASSERT_EQ(night.ledger.size(), 1u);
  EXPECT_EQ(night.ledger[0].type, "swap");
  EXPECT_EQ(night.rollover_done_ms, rollover_ms(kMonday + 2));
  // A position opened after the rollover is not charged for it.
  market.set_quote("2", testing::quote(150.000, 150.003, rollover_ms(kMonday + 2) + 1000));
  NewOrder o;
  o.sub_account_id = "s1", o.instrument_id = "2", o.side = Side::Sell, o.lots = 1, o.time_in_force = "fok";
  auto later = core.place_order(o, rollover_ms(kMonday + 2) + 1000);
  ASSERT_TRUE(later);
  core.apply(later.value());
  const Change thursday = core.rollover(rollover_ms(kMonday + 3));
  // Thursday: one night each; USDJPY short earns -12 points = -1200 JPY = -8.00 USD at 150.0015.
  EXPECT_DOUBLE_EQ(core.position(held_id)->swap, -40.5);
  core.apply(thursday);
  // Thursday adds one night: -40.5 - 13.5 = -54.
  EXPECT_DOUBLE_EQ(core.position(held_id)->swap, -54);
  EXPECT_DOUBLE_EQ(core.position(later.value().created_id)->swap, -8);
}

}  // namespace
}  // namespace kv::engine

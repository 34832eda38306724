/*
 * Checks the order-validation rules one table at a time: stop-loss and take-profit distance,
 * pending-order placement against the current quote, trigger crossings, exits of open positions,
 * trailing stops, partial-close volumes and quote freshness. Each rule returns either an optional
 * Rejection, turned into its code string or "OK" by code(), or a plain value compared directly.
 */
#include <gtest/gtest.h>

#include "case_name.hpp"
#include "fixtures.hpp"
#include "order_rules.hpp"

namespace kv::engine {
namespace {

using testing::quote;

std::string level(const std::optional<double>& v) { return v ? testing::words(*v) : std::string("none "); }
std::string type_name(OrderType t) { return to_string(t); }
std::string code(const std::optional<Rejection>& r) { return r ? reject_code(r->kind) : "OK"; }

// r is the reference price and d the minimum distance the levels must keep from it.
struct SlTpCase { Side side; double r, d; std::optional<double> sl, tp; const char* expect; };
std::string describe(const SlTpCase& c) {
  return testing::words(to_string(c.side), "from", c.r, "distance", c.d, "sl", level(c.sl), "tp", level(c.tp));
}
class SlTp : public ::testing::TestWithParam<SlTpCase> {};
TEST_P(SlTp, DistanceFromReference) {
  const auto c = GetParam();
  EXPECT_EQ(code(check_sl_tp(c.side, c.r, c.d, c.sl, c.tp)), c.expect);
}
// A buy's stop must sit at or below r − d and its take-profit at or above r + d, so 1.09991 (only
// 0.00009 below) fails. With d = 0, a buy stop above the reference still fails. A sell mirrors
// this: its take-profit at exactly r fails because it is not d below.
INSTANTIATE_TEST_SUITE_P(Levels, SlTp, ::testing::Values(
    SlTpCase{Side::Buy, 1.1, 0.0001, 1.0999, 1.1001, "OK"},  // exactly D away passes
    SlTpCase{Side::Buy, 1.1, 0.0001, 1.09991, std::nullopt, "INVALID_SL_BUY"},
    SlTpCase{Side::Buy, 1.1, 0.0001, std::nullopt, 1.10009, "INVALID_TP_BUY"},
    SlTpCase{Side::Buy, 1.1, 0, 1.1001, std::nullopt, "INVALID_SL_BUY"},
    SlTpCase{Side::Sell, 1.1, 0.0001, 1.1001, 1.0999, "OK"},
    SlTpCase{Side::Sell, 1.1, 0.0001, 1.10005, std::nullopt, "INVALID_SL_SELL"},
    SlTpCase{Side::Sell, 1.1, 0.0001, std::nullopt, 1.1, "INVALID_TP_SELL"},
    SlTpCase{Side::Sell, 1.1, 0, std::nullopt, std::nullopt, "OK"}), testing::CaseName());

struct PlaceCase { Side side; OrderType type; double price; const char* expect; };
std::string describe(const PlaceCase& c) { return testing::words(to_string(c.side), type_name(c.type), "at", c.price); }
class Placement : public ::testing::TestWithParam<PlaceCase> {};
TEST_P(Placement, PendingMustNotBeExecutableNow) {
  const auto c = GetParam();
  // Every case uses bid 1.1000 and ask 1.1002.
  EXPECT_EQ(code(check_placement(c.side, c.type, c.price, quote(1.1000, 1.1002))), c.expect);
}
// A buy limit must sit below the ask and a sell limit above the bid; touching the price counts as
// executable now. Buy stops must sit above the ask and sell stops below the bid, and stop-limit
// orders follow the stop rule.
INSTANTIATE_TEST_SUITE_P(Sides, Placement, ::testing::Values(
    PlaceCase{Side::Buy, OrderType::Limit, 1.1001, "OK"},
    PlaceCase{Side::Buy, OrderType::Limit, 1.1002, "PENDING_WOULD_TRIGGER_NOW"},
    PlaceCase{Side::Sell, OrderType::Limit, 1.1001, "OK"},
    PlaceCase{Side::Sell, OrderType::Limit, 1.1000, "PENDING_WOULD_TRIGGER_NOW"},
    PlaceCase{Side::Buy, OrderType::Stop, 1.1003, "OK"},
    PlaceCase{Side::Buy, OrderType::Stop, 1.1002, "PENDING_WOULD_TRIGGER_NOW"},
    PlaceCase{Side::Sell, OrderType::Stop, 1.0999, "OK"},
    PlaceCase{Side::Sell, OrderType::StopLimit, 1.1000, "PENDING_WOULD_TRIGGER_NOW"},
    PlaceCase{Side::Buy, OrderType::StopLimit, 1.1010, "OK"}), testing::CaseName());

struct TriggerCase { Side side; OrderType type; double price; double bid, ask; bool fires; };
std::string describe(const TriggerCase& c) {
  return testing::words(to_string(c.side), type_name(c.type), "at", c.price, "bid", c.bid, "ask", c.ask);
}
class Triggers : public ::testing::TestWithParam<TriggerCase> {};
TEST_P(Triggers, FireWhenTheExecutionSideCrosses) {
  const auto c = GetParam();
  EXPECT_EQ(order_triggers(c.side, c.type, c.price, quote(c.bid, c.ask)), c.fires);
}
// Buys watch the ask and sells watch the bid. A buy limit fires at ask ≤ price and a buy stop at
// ask ≥ price; a sell limit fires at bid ≥ price and a sell stop at bid ≤ price. The sell
// stop-limit stays idle while the bid (1.1001) is above 1.1000.
INSTANTIATE_TEST_SUITE_P(Crossings, Triggers, ::testing::Values(
    TriggerCase{Side::Buy, OrderType::Limit, 1.1000, 1.0998, 1.1000, true},   // ask reached the limit
    TriggerCase{Side::Buy, OrderType::Limit, 1.1000, 1.0999, 1.1001, false},  // bid below, ask above
    TriggerCase{Side::Sell, OrderType::Limit, 1.1000, 1.1000, 1.1002, true},
    TriggerCase{Side::Sell, OrderType::Limit, 1.1000, 1.0999, 1.1001, false},
    TriggerCase{Side::Buy, OrderType::Stop, 1.1000, 1.0998, 1.1000, true},
    TriggerCase{Side::Buy, OrderType::Stop, 1.1000, 1.0997, 1.0999, false},
    TriggerCase{Side::Sell, OrderType::Stop, 1.1000, 1.1000, 1.1002, true},
    TriggerCase{Side::Sell, OrderType::StopLimit, 1.1000, 1.1001, 1.1003, false}), testing::CaseName());

// Builds a one-lot position entered at 1.1 with the given levels.
Position pos(Side side, std::optional<double> sl, std::optional<double> tp) {
  Position p;
  p.side = side;
  p.entry = 1.1;
  p.lots = 1;
  p.stop_loss = sl;
  p.take_profit = tp;
  return p;
}

struct ExitCase { Side side; std::optional<double> sl, tp; double bid, ask; ExitReason expect; };
std::string describe(const ExitCase& c) {
  return testing::words(to_string(c.side), "sl", level(c.sl), "tp", level(c.tp), "bid", c.bid, "ask", c.ask);
}
class Exits : public ::testing::TestWithParam<ExitCase> {};
TEST_P(Exits, BuyWatchesBidSellWatchesAsk) {
  const auto c = GetParam();
  EXPECT_EQ(exit_hit(pos(c.side, c.sl, c.tp), quote(c.bid, c.ask)), c.expect);
}
// A buy closes on the bid: stop-loss at bid ≤ SL, take-profit at bid ≥ TP. A sell closes on the
// ask, so an ask of 1.1201 above a 1.12 stop still counts as a stop-loss.
INSTANTIATE_TEST_SUITE_P(Levels, Exits, ::testing::Values(
    ExitCase{Side::Buy, 1.09, 1.12, 1.0900, 1.0902, ExitReason::StopLoss},
    ExitCase{Side::Buy, 1.09, 1.12, 1.0899, 1.0902, ExitReason::StopLoss},
    ExitCase{Side::Buy, 1.09, 1.12, 1.0901, 1.0899 + 0.0004, ExitReason::None},
    ExitCase{Side::Buy, 1.09, 1.12, 1.1199, 1.1201, ExitReason::None},  // ask alone does not close a buy
    ExitCase{Side::Buy, std::nullopt, 1.12, 1.1200, 1.1202, ExitReason::TakeProfit},
    ExitCase{Side::Sell, 1.12, 1.09, 1.1198, 1.1200, ExitReason::StopLoss},
    ExitCase{Side::Sell, 1.12, 1.09, 1.1201, 1.1203, ExitReason::StopLoss},  // gapped through
    ExitCase{Side::Sell, 1.12, 1.09, 1.0899, 1.0901, ExitReason::None},  // bid alone does not close a sell
    ExitCase{Side::Sell, 1.12, 1.09, 1.0898, 1.0900, ExitReason::TakeProfit}), testing::CaseName());

TEST(Trailing, FollowsTheBestPriceAndNeverMovesBack) {
  const double tick = 0.00001;
  Position p = pos(Side::Buy, std::nullopt, std::nullopt);
  p.trailing = TrailingType::Pips;
  p.trailing_value = 0.0020;
  auto sl = trailed_stop(p, quote(1.1010, 1.1012), tick);
  ASSERT_TRUE(sl);
  // The stop trails the bid by 0.0020 pips: 1.1010 − 0.0020 = 1.0990. At bid 1.1005 the candidate
  // 1.0985 is below the current stop, so nothing is returned.
  EXPECT_DOUBLE_EQ(*sl, 1.0990);
  p.stop_loss = sl;
  EXPECT_FALSE(trailed_stop(p, quote(1.1005, 1.1007), tick));  // price fell back: stop stays
  sl = trailed_stop(p, quote(1.1030, 1.1032), tick);
  ASSERT_TRUE(sl);
  EXPECT_DOUBLE_EQ(*sl, 1.1010);

  Position s = pos(Side::Sell, 1.2, std::nullopt);
  s.trailing = TrailingType::Percent;
  s.trailing_value = 1.0;
  // A percent trail on a sell sits above the ask: 1.1000 × 1.01 = 1.111, which replaces 1.2
  // because it is lower. At ask 1.1052 the candidate is above 1.111, so the stop stays.
  sl = trailed_stop(s, quote(1.0998, 1.1000), tick);
  ASSERT_TRUE(sl);
  EXPECT_DOUBLE_EQ(*sl, 1.111);
  s.stop_loss = sl;
  EXPECT_FALSE(trailed_stop(s, quote(1.1050, 1.1052), tick));
}

struct ReduceCase { double open, lots; const char* expect; };
std::string describe(const ReduceCase& c) { return testing::words(c.lots, "of", c.open); }
class Reduce : public ::testing::TestWithParam<ReduceCase> {};
TEST_P(Reduce, KeepsATradableRemainder) {
  const auto c = GetParam();
  EXPECT_EQ(code(check_reduce(testing::forex("1", "EURUSD"), c.open, c.lots)), c.expect) << c.lots;
}
// With EURUSD's 0.01 minimum and step, closing all or more than the open volume is refused, as are
// 0.005 (below the minimum) and 0.305 (off step). Leaving exactly 0.01 (0.99 of 1.0, 0.01 of 0.02)
// is accepted.
INSTANTIATE_TEST_SUITE_P(Volumes, Reduce, ::testing::Values(
    ReduceCase{1.0, 0.3, "OK"}, ReduceCase{1.0, 1.0, "INVALID_VOLUME"}, ReduceCase{1.0, 0.0, "INVALID_VOLUME"},
    ReduceCase{1.0, 0.005, "INVALID_VOLUME"}, ReduceCase{1.0, 0.305, "INVALID_VOLUME"},
    ReduceCase{1.0, 0.99, "OK"}, ReduceCase{0.02, 0.01, "OK"}, ReduceCase{1.0, 1.5, "INVALID_VOLUME"}), testing::CaseName());

TEST(QuoteCheck, MissingStaleAndCrossedQuotesAreRefused) {
  EXPECT_EQ(code(check_quote(std::nullopt, 0)), "NO_QUOTE_AVAILABLE");
  // A quote exactly kStaleQuoteMs old still passes; one millisecond more makes it stale.
  EXPECT_EQ(code(check_quote(quote(1.1, 1.1002, 1000), 1000 + kStaleQuoteMs + 1)), "STALE_QUOTE");
  EXPECT_EQ(code(check_quote(quote(1.1, 1.1002, 1000), 1000 + kStaleQuoteMs)), "OK");
  // A bid above the ask or a zero bid is refused as invalid.
  EXPECT_EQ(code(check_quote(quote(1.1002, 1.1, 1000), 1000)), "INVALID_QUOTE");
  EXPECT_EQ(code(check_quote(quote(0, 1.1, 1000), 1000)), "INVALID_QUOTE");
}

}  // namespace
}  // namespace kv::engine

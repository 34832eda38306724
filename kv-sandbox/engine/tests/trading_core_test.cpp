/*
 * Unit tests for TradingCore, run through a fixture that loads a quoted instrument catalogue, two
 * master accounts and one funded sub-account. Each command (place_order, close_position,
 * modify_order, on_market and the rest) returns a Result<Change> that only plans the effect.
 * Nothing in core changes until the test passes that Change to core.apply, which the ok() helper
 * does. Market moves are simulated by rewriting quotes in the shared MarketView and then applying
 * core.on_market, so each step runs set quote, plan, apply. Refusals are compared by their wire
 * code string.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures.hpp"
#include "trading_core.hpp"

namespace kv::engine {
namespace {

// Fixed clock in milliseconds, used as the time of every order and quote; the stale-quote case
// backs off 20000 from it.
constexpr int64_t kNow = 1'800'000'000'000;

class Core : public ::testing::Test {
 protected:
  // The id generator lambda captures this and bumps ids, so the first id handed out is "id-1".
  // core is built from market, which works only because market and ids are declared before core
  // and so are constructed first.
  Core() : core(market, [this] { return "id-" + std::to_string(++ids); }) {
    // Quotes are set for instruments 1, 2, 4 and 5 only; instrument 3 stays unquoted, which the
    // no-quote refusal relies on.
    testing::add_catalogue(market);
    set("1", 1.10000, 1.10002);
    set("2", 150.000, 150.003);
    set("4", 2000.00, 2000.20);
    set("5", 5000.0, 5000.5);
    // m1 belongs to u1 and m2 to u2; the sub-account test relies on this pairing when u2 is
    // refused m1 and s1.
    core.load(MasterAccount{"m1", "u1"});
    core.load(MasterAccount{"m2", "u2"});
    SubAccount s;
    // s1 is the only trading account: balance 10000 at leverage 100, so one lot of instrument 1 at
    // 1.10002 ties up 100000 × 1.10002 / 100 = 1100.02 of margin in the tests below.
    s.id = "s1", s.master_id = "m1", s.user_id = "u1", s.balance = 10000, s.leverage = 100, s.login_number = 7;
    core.load(s);
  }
  void set(const std::string& id, double bid, double ask, int64_t at = kNow) {
    market.set_quote(id, testing::quote(bid, ask, at));
  }
  // On a refused result it records a failure but still applies an empty Change, so later
  // assertions report their own mismatches instead of reading a missing value.
  Change ok(Result<Change> r) {
    if (!r) ADD_FAILURE() << r.error().wire();
    Change c = r ? r.value() : Change{};
    core.apply(c);
    return c;
  }
  // Returns "OK" for an accepted plan, which never equals a reject code, so an unexpected
  // acceptance shows up as a mismatch; the plan is not applied.
  std::string refused(Result<Change> r) { return r ? "OK" : reject_code(r.error().kind); }
  // Builds a fill-or-kill order for s1. The symbol is copied from the catalogue, so the symbol
  // check passes unless a case overrides it.
  NewOrder market_order(Side side, double lots, const std::string& inst = "1") {
    NewOrder o;
    o.sub_account_id = "s1", o.instrument_id = inst, o.side = side, o.lots = lots, o.time_in_force = "fok";
    o.symbol = market.instrument(inst)->symbol;
    return o;
  }
  // Pending orders are fixed at 0.1 lots and good-till-cancelled, the only time in force the
  // refusal cases accept for pending types.
  NewOrder pending(Side side, OrderType type, double price, std::optional<double> limit = std::nullopt) {
    NewOrder o = market_order(side, 0.1);
    o.type = type, o.price = price, o.stop_limit_price = limit, o.time_in_force = "gtc";
    return o;
  }
  // Uses EXPECT rather than ASSERT, so a count mismatch is recorded and the test goes on.
  const Position& only_position() {
    auto open = core.open_positions("s1");
    EXPECT_EQ(open.size(), 1u);
    return *open.front();
  }

  MarketView market;
  int ids = 0;
  TradingCore core;
};

// The buy fills at ask 1.10002 and the sell at bid 1.10000, and the two stay separate positions
// rather than being netted. Each loses one spread, 0.00002 × 100000 = 2, so unrealised profit is
// -4 and equity is 10000 - 4 = 9996. The test expects 1100.02 margin per position, free margin
// 9996 - 2200.04 = 7795.96 and a level of 9996 / 2200.04 × 100 ≈ 454.35 %.
TEST_F(Core, MarketOrdersFillBuyAtAskSellAtBidAndHedge) {
  ok(core.place_order(market_order(Side::Buy, 1.0), kNow));
  ok(core.place_order(market_order(Side::Sell, 1.0), kNow));
  auto open = core.open_positions("s1");
  ASSERT_EQ(open.size(), 2u);  // opposite positions coexist
  EXPECT_DOUBLE_EQ(open[0]->entry, 1.10002);
  EXPECT_DOUBLE_EQ(open[1]->entry, 1.10000);
  EXPECT_NE(open[0]->ticket, open[1]->ticket);
  const AccountMetrics m = core.metrics("s1");
  EXPECT_DOUBLE_EQ(m.profit_unrealized, -4.0);  // two spreads of 0.00002 x 100000
  EXPECT_DOUBLE_EQ(m.margin_used, 2 * 1100.02);
  EXPECT_DOUBLE_EQ(m.equity, 9996.0);
  EXPECT_DOUBLE_EQ(m.free_margin, 9996.0 - 2200.04);
  EXPECT_NEAR(*m.margin_level, 9996.0 / 2200.04 * 100, 0.01);
}

// Closing the buy at the new bid 1.10102 books (1.10102 - 1.10002) × 100000 = 100 into the
// balance. A second close of the same id is refused as ORDER_NOT_FOUND because the position is no
// longer open.
TEST_F(Core, ClosingBooksRealisedProfitIntoTheBalance) {
  ok(core.place_order(market_order(Side::Buy, 1.0), kNow));
  const std::string id = only_position().id;
  set("1", 1.10102, 1.10104);
  const Change c = ok(core.close_position("s1", id, kNow));
  const Position& closed = c.positions.at(id);
  EXPECT_FALSE(closed.open);
  EXPECT_DOUBLE_EQ(*closed.close_price, 1.10102);
  EXPECT_DOUBLE_EQ(closed.pnl_closed, 100.0);
  EXPECT_DOUBLE_EQ(core.sub("s1")->balance, 10100.0);
  EXPECT_TRUE(core.open_positions("s1").empty());
  EXPECT_EQ(refused(core.close_position("s1", id, kNow)), "ORDER_NOT_FOUND");
}

// Reducing by 0.3 lots at bid 1.10012 books 0.0001 × 100000 × 0.3 = 3 and leaves 0.7 lots, with
// original_lots still 1.0. Reducing by the whole remaining 0.7 is refused, and that refusal leaves
// the balance at 10003.
TEST_F(Core, PartialCloseKeepsThePositionOpen) {
  ok(core.place_order(market_order(Side::Buy, 1.0), kNow));
  const std::string id = only_position().id;
  set("1", 1.10012, 1.10014);
  ok(core.reduce_position("s1", id, 0.3, kNow));
  const Position& p = only_position();
  EXPECT_DOUBLE_EQ(p.lots, 0.7);
  EXPECT_DOUBLE_EQ(p.original_lots, 1.0);
  EXPECT_DOUBLE_EQ(p.pnl_closed, 3.0);
  EXPECT_EQ(refused(core.reduce_position("s1", id, 0.7, kNow)), "INVALID_VOLUME");
  EXPECT_DOUBLE_EQ(core.sub("s1")->balance, 10003.0);
}

// One refusal case: a label that also becomes the test name, a mutation of the order, market or
// core, and the expected wire code.
struct RefusalCase {
  const char* what;
  std::function<void(NewOrder&, MarketView&, TradingCore&)> setup;
  const char* code;
};
class Refusals : public Core, public ::testing::WithParamInterface<RefusalCase> {};
// Starts from a valid 1-lot buy and applies one mutation. It then checks the code, and that no
// position or pending order exists afterwards.
TEST_P(Refusals, OrderIsRefusedAndNothingChanges) {
  NewOrder o = market_order(Side::Buy, 1.0);
  GetParam().setup(o, market, core);
  EXPECT_EQ(refused(core.place_order(o, kNow)), GetParam().code) << GetParam().what;
  EXPECT_TRUE(core.open_positions("s1").empty());
  EXPECT_TRUE(core.pending_orders("s1").empty());
}
// 9.5 lots need about 9.5 × 1100.02 = 10450.19 of margin, over the 10000 balance. A close-only
// account is refused with DAILY_DRAWDOWN_BREACH. The name generator replaces every
// non-alphanumeric character with an underscore, so "stop loss too close" becomes
// stop_loss_too_close.
INSTANTIATE_TEST_SUITE_P(Orders, Refusals, ::testing::Values(
    RefusalCase{"unknown instrument", [](NewOrder& o, auto&, auto&) { o.instrument_id = "99"; }, "UNKNOWN_INSTRUMENT"},
    RefusalCase{"symbol out of sync", [](NewOrder& o, auto&, auto&) { o.symbol = "GBPUSD"; }, "SYMBOL_MISMATCH"},
    RefusalCase{"market closed", [](NewOrder&, MarketView& m, auto&) { m.set_open("1", false); }, "MARKET_CLOSED"},
    RefusalCase{"volume off step", [](NewOrder& o, auto&, auto&) { o.lots = 0.015; }, "INVALID_VOLUME"},
    RefusalCase{"no quote", [](NewOrder& o, auto&, auto&) { o.instrument_id = "3"; o.symbol = "GBPUSD"; }, "NO_QUOTE_AVAILABLE"},
    RefusalCase{"stale quote", [](NewOrder&, MarketView& m, auto&) { m.set_quote("1", testing::quote(1.1, 1.10002, kNow - 20000)); }, "STALE_QUOTE"},
    RefusalCase{"not enough margin", [](NewOrder& o, auto&, auto&) { o.lots = 9.5; }, "INSUFFICIENT_MARGIN"},
    RefusalCase{"stop loss too close", [](NewOrder& o, auto&, auto&) { o.stop_loss = 1.09999; }, "INVALID_SL_BUY"},
    RefusalCase{"stop loss off tick", [](NewOrder& o, auto&, auto&) { o.stop_loss = 1.099995; }, "INVALID_PRICE"},
    RefusalCase{"pending without price", [](NewOrder& o, auto&, auto&) { o.type = OrderType::Limit; o.time_in_force = "gtc"; }, "PRICE_REQUIRED"},
    RefusalCase{"pending not gtc", [](NewOrder& o, auto&, auto&) { o.type = OrderType::Limit; o.price = 1.09; o.time_in_force = "day"; }, "UNSUPPORTED_TIME_IN_FORCE_FOR_PENDING"},
    RefusalCase{"buy limit above ask", [](NewOrder& o, auto&, auto&) { o.type = OrderType::Limit; o.price = 1.1001; o.time_in_force = "gtc"; }, "PENDING_WOULD_TRIGGER_NOW"},
    RefusalCase{"stop limit on the wrong side", [](NewOrder& o, auto&, auto&) { o.type = OrderType::StopLimit; o.price = 1.101; o.stop_limit_price = 1.102; o.time_in_force = "gtc"; }, "INVALID_STOP_LIMIT_PRICES"},
    RefusalCase{"stop limit without limit", [](NewOrder& o, auto&, auto&) { o.type = OrderType::StopLimit; o.price = 1.101; o.time_in_force = "gtc"; }, "STOP_LIMIT_PRICE_REQUIRED"},
    RefusalCase{"trading disabled", [](NewOrder& o, MarketView& m, auto&) { auto i = *m.instrument("1"); i.trading_enabled = false; m.add_instrument(i); (void)o; }, "TRADING_DISABLED"},
    RefusalCase{"close-only account", [](NewOrder&, auto&, TradingCore& c) { auto s = *c.sub("s1"); s.close_only = true; c.load(s); }, "DAILY_DRAWDOWN_BREACH"}),
    [](const auto& info) { std::string n = info.param.what; for (auto& ch : n) if (!isalnum(ch)) ch = '_'; return n; });

// The first quote step crosses nothing, and each later step is planned by on_market and applied
// before the next quote. The sell stop opens at bid 1.09949. The stop-limit turns into a limit at
// 1.10080 and stays pending. At ask 1.09892 both the buy limit at 1.09900 and the converted limit
// fill, giving three positions.
TEST_F(Core, PendingOrdersTriggerAsPricesCross) {
  ok(core.place_order(pending(Side::Buy, OrderType::Limit, 1.09900), kNow));
  ok(core.place_order(pending(Side::Sell, OrderType::Stop, 1.09950), kNow));
  ok(core.place_order(pending(Side::Buy, OrderType::StopLimit, 1.10100, 1.10080), kNow));
  EXPECT_EQ(core.pending_orders("s1").size(), 3u);

  set("1", 1.09960, 1.09962);  // nothing crossed yet
  core.apply(core.on_market(kNow));
  EXPECT_EQ(core.pending_orders("s1").size(), 3u);

  set("1", 1.09949, 1.09951);  // sell stop: bid fell to its price
  core.apply(core.on_market(kNow));
  ASSERT_EQ(core.open_positions("s1").size(), 1u);
  EXPECT_DOUBLE_EQ(core.open_positions("s1")[0]->entry, 1.09949);

  set("1", 1.10100, 1.10102);  // stop-limit trigger hit; becomes a limit at 1.10080, ask still above
  core.apply(core.on_market(kNow));
  auto orders = core.pending_orders("s1");
  ASSERT_EQ(orders.size(), 2u);
  // The test expects the converted order second in the list, after the original buy limit.
  EXPECT_EQ(orders[1]->type, OrderType::Limit);
  EXPECT_DOUBLE_EQ(*orders[1]->price, 1.10080);

  set("1", 1.09890, 1.09892);  // both limits now fill at the ask
  core.apply(core.on_market(kNow));
  EXPECT_TRUE(core.pending_orders("s1").empty());
  EXPECT_EQ(core.open_positions("s1").size(), 3u);
}

// on_market skips a locked pending order even when its price is crossed, and a second lock is
// refused while the first holds. Once the clock reaches kNow + kLockTimeoutMs the lock has lapsed,
// and the same crossing fills the order.
TEST_F(Core, LockedOrderWaitsAndLockExpires) {
  const Change placed = ok(core.place_order(pending(Side::Buy, OrderType::Limit, 1.09900), kNow));
  const std::string id = placed.created_id;
  ok(core.lock_order("s1", id, kNow));
  EXPECT_EQ(refused(core.lock_order("s1", id, kNow + 1000)), "ORDER_LOCKED");
  set("1", 1.09890, 1.09892, kNow + 1000);
  core.apply(core.on_market(kNow + 1000));
  EXPECT_EQ(core.pending_orders("s1").size(), 1u);  // locked: not executed
  set("1", 1.09890, 1.09892, kNow + TradingCore::kLockTimeoutMs);
  core.apply(core.on_market(kNow + TradingCore::kLockTimeoutMs));
  EXPECT_TRUE(core.pending_orders("s1").empty());
  EXPECT_EQ(core.open_positions("s1").size(), 1u);
}

// With the ask at 1.10002, a stop loss of 1.09895 on a buy limit at 1.09900 is refused. A new
// price of 1.10010 would fill at once, so it is refused too. Price 1.098 with levels 1.097 and
// 1.099 is accepted, and a cancelled order cannot be cancelled again.
TEST_F(Core, ModifyOrderChecksLevelsAndPlacement) {
  const std::string id = ok(core.place_order(pending(Side::Buy, OrderType::Limit, 1.09900), kNow)).created_id;
  EXPECT_EQ(refused(core.modify_order("s1", id, {1.09900, std::nullopt, 1.09895, std::nullopt}, kNow)), "INVALID_SL_BUY");
  EXPECT_EQ(refused(core.modify_order("s1", id, {1.10010, std::nullopt, std::nullopt, std::nullopt}, kNow)), "PENDING_WOULD_TRIGGER_NOW");
  ok(core.modify_order("s1", id, {1.09800, std::nullopt, 1.09700, 1.09900}, kNow));
  EXPECT_DOUBLE_EQ(*core.order(id)->price, 1.098);
  ok(core.cancel_order("s1", id, kNow));
  EXPECT_EQ(refused(core.cancel_order("s1", id, kNow)), "ORDER_NOT_FOUND");
}

// Opens a buy with SL 1.09800 and TP 1.10300, and a sell given a 50-pip trailing stop that is
// stored as 0.0005. At ask 1.09902 the sell's stop moves to 1.09902 + 0.0005 = 1.09952. A rise to
// ask 1.09932 leaves the stop where it is. Ask 1.09952 closes the sell, and bid 1.10300 then
// closes the buy at its take-profit price.
TEST_F(Core, StopLossTakeProfitAndTrailingRunInTheEngine) {
  NewOrder o = market_order(Side::Buy, 0.1);
  o.stop_loss = 1.09800;
  o.take_profit = 1.10300;
  ok(core.place_order(o, kNow));
  NewOrder s = market_order(Side::Sell, 0.1);
  ok(core.place_order(s, kNow));
  // The test takes the second listed position to be the sell.
  const std::string sell_id = core.open_positions("s1")[1]->id;
  ok(core.modify_position("s1", sell_id, std::nullopt, std::nullopt, TrailingEdit{TrailingType::Pips, 50}, kNow));
  EXPECT_DOUBLE_EQ(core.position(sell_id)->trailing_value, 0.0005);

  set("1", 1.09900, 1.09902);  // sell trails down to ask + 0.0005
  core.apply(core.on_market(kNow));
  EXPECT_DOUBLE_EQ(*core.position(sell_id)->stop_loss, 1.09952);
  set("1", 1.09930, 1.09932);  // back up, stop holds
  core.apply(core.on_market(kNow));
  EXPECT_DOUBLE_EQ(*core.position(sell_id)->stop_loss, 1.09952);
  set("1", 1.09950, 1.09952);  // ask reaches the trailed stop
  core.apply(core.on_market(kNow));
  ASSERT_EQ(core.open_positions("s1").size(), 1u);
  set("1", 1.10300, 1.10302);  // take profit of the buy at bid
  const Change tp = core.on_market(kNow);
  core.apply(tp);
  EXPECT_TRUE(core.open_positions("s1").empty());
  for (const auto& [id, p] : tp.positions) EXPECT_DOUBLE_EQ(*p.close_price, 1.10300);
}

// For a buy, levels are judged against the closing price, bid 1.10000. SL 1.09995, TP 1.10005, a
// 5-pip trail and a 100 % trail are all refused. SL 1.09990 with TP 1.10010 passes, and a later
// call with every level null clears them.
TEST_F(Core, ModifyPositionValidatesAgainstTheClosingPrice) {
  ok(core.place_order(market_order(Side::Buy, 0.1), kNow));
  const std::string id = only_position().id;
  EXPECT_EQ(refused(core.modify_position("s1", id, 1.09995, std::nullopt, std::nullopt, kNow)), "INVALID_SL_BUY");
  EXPECT_EQ(refused(core.modify_position("s1", id, std::nullopt, 1.10005, std::nullopt, kNow)), "INVALID_TP_BUY");
  EXPECT_EQ(refused(core.modify_position("s1", id, std::nullopt, std::nullopt, TrailingEdit{TrailingType::Pips, 5}, kNow)), "INVALID_TRAILING");
  EXPECT_EQ(refused(core.modify_position("s1", id, std::nullopt, std::nullopt, TrailingEdit{TrailingType::Percent, 100}, kNow)), "INVALID_TRAILING");
  ok(core.modify_position("s1", id, 1.09990, 1.10010, std::nullopt, kNow));
  ok(core.modify_position("s1", id, std::nullopt, std::nullopt, std::nullopt, kNow));  // null removes both levels
  EXPECT_FALSE(core.position(id)->stop_loss);
}

// With a balance of 3000 and two long positions, the price drop yields a plan carrying a
// MarginCall event. Applying it closes only the EURUSD position, the larger loser, after which the
// margin level is above kStopOutLevel and the gold position is kept.
TEST_F(Core, StopOutClosesTheLargestLoserFirstUntilTheLevelRecovers) {
  auto s = *core.sub("s1");
  s.balance = 3000;
  core.load(s);
  ok(core.place_order(market_order(Side::Buy, 1.0, "1"), kNow));   // margin 1100.02
  ok(core.place_order(market_order(Side::Buy, 0.5, "4"), kNow));   // margin 1000.10
  const std::string fx = core.open_positions("s1")[0]->id, gold = core.open_positions("s1")[1]->id;
  // EURUSD -1000.02 and gold -999.9 -> equity ~ 1000, margin ~ 2100: level ~ 48 %
  set("1", 1.09000, 1.09002);
  set("4", 1980.20, 1980.40);
  const Change c = core.on_market(kNow);
  bool called = false;
  for (const auto& e : c.events) called |= e.kind == Event::Kind::MarginCall;
  EXPECT_TRUE(called);
  core.apply(c);
  ASSERT_EQ(core.open_positions("s1").size(), 1u);
  EXPECT_EQ(core.open_positions("s1")[0]->id, gold);  // the EURUSD loss was the larger one
  EXPECT_FALSE(core.position(fx));
  EXPECT_GT(*core.metrics("s1").margin_level, TradingCore::kStopOutLevel);
}

// With the market closed there is no price to close at, so the plan ends in a LiquidationPending
// event instead of a close. The account stays flagged as liquidating, and new orders are refused
// with LIQUIDATION_PENDING even after the market reopens.
TEST_F(Core, StopOutWithoutAPriceAnnouncesLiquidation) {
  auto s = *core.sub("s1");
  s.balance = 1500;
  core.load(s);
  ok(core.place_order(market_order(Side::Buy, 1.0, "1"), kNow));
  set("1", 1.09000, 1.09002);  // equity 499.8 on 1090.02 margin: 45.9 %
  market.set_open("1", false);
  const Change c = core.on_market(kNow);
  ASSERT_FALSE(c.events.empty());
  EXPECT_EQ(c.events.back().kind, Event::Kind::LiquidationPending);
  core.apply(c);
  EXPECT_TRUE(core.liquidating("s1"));
  market.set_open("1", true);
  EXPECT_EQ(refused(core.place_order(market_order(Side::Buy, 0.01), kNow)), "LIQUIDATION_PENDING");
}

// With a 5 % limit, 1 lot bought at 1.10002 and marked at bid 1.09400 loses 0.00602 × 100000 =
// 602. That is 6.02 % below the 10000 peak, so the account turns close-only. Closing still works,
// raising the limit to 10 clears the flag, and 100.5 is refused as BAD_REQUEST.
TEST_F(Core, DrawdownLimitPutsTheAccountInCloseOnly) {
  ok(core.set_max_drawdown("s1", 5));
  ok(core.place_order(market_order(Side::Buy, 1.0), kNow));
  set("1", 1.09400, 1.09402);  // -602: 6 % below the 10000 peak
  const Change breach = core.on_market(kNow);
  core.apply(breach);
  EXPECT_TRUE(core.sub("s1")->close_only);
  // The stream is told at once (account_update carries is_close_only).
  EXPECT_TRUE(std::any_of(breach.events.begin(), breach.events.end(),
                          [](const Event& e) { return e.kind == Event::Kind::AccountChanged && e.sub_account_id == "s1"; }));
  EXPECT_EQ(refused(core.place_order(market_order(Side::Buy, 0.01), kNow)), "DAILY_DRAWDOWN_BREACH");
  ok(core.close_position("s1", only_position().id, kNow));  // closing stays possible
  ok(core.set_max_drawdown("s1", 10));
  EXPECT_FALSE(core.sub("s1")->close_only);
  EXPECT_EQ(refused(core.set_max_drawdown("s1", 100.5)), "BAD_REQUEST");
}

// The refusals come in this order: m1 is not u2's, currency GBP, leverage 300, a negative starting
// balance. A demo sub gets its requested balance plus one demo_funding ledger row, while a real
// one starts at 0 with no ledger whatever amount was asked. Closing a sub needs a zero real
// balance and no open positions; demo money does not count.
TEST_F(Core, SubAccountsCreateAndCloseWithTheirRefusals) {
  EXPECT_EQ(refused(core.create_sub_account("u2", {"m1", "demo", "USD", 100, 5000}, kNow)), "MASTER_ACCOUNT_NOT_FOUND");
  EXPECT_EQ(refused(core.create_sub_account("u1", {"m1", "demo", "GBP", 100, 5000}, kNow)), "BAD_REQUEST");
  EXPECT_EQ(refused(core.create_sub_account("u1", {"m1", "demo", "USD", 300, 5000}, kNow)), "BAD_REQUEST");
  EXPECT_EQ(refused(core.create_sub_account("u1", {"m1", "demo", "USD", 100, -1}, kNow)), "BAD_REQUEST");
  const Change demo = ok(core.create_sub_account("u1", {"m1", "demo", "EUR", 200, 5000}, kNow));
  const SubAccount& d = *core.sub(demo.created_id);
  EXPECT_EQ(d.balance, 5000);
  EXPECT_EQ(d.login_number, 500001);  // logins start at 500001
  ASSERT_EQ(demo.ledger.size(), 1u);
  EXPECT_EQ(demo.ledger[0].type, "demo_funding");
  const Change real = ok(core.create_sub_account("u1", {"m1", "real", "USD", 100, 777}, kNow));
  EXPECT_EQ(core.sub(real.created_id)->balance, 0);
  EXPECT_TRUE(real.ledger.empty());

  EXPECT_EQ(refused(core.close_sub_account("s1", kNow)), "SUB_HAS_BALANCE");
  ok(core.place_order(market_order(Side::Buy, 0.01), kNow));
  EXPECT_EQ(refused(core.close_sub_account("s1", kNow)), "SUB_HAS_OPEN_POSITIONS");
  ok(core.close_sub_account(demo.created_id, kNow));  // demo money does not block
  EXPECT_EQ(refused(core.close_sub_account(demo.created_id, kNow)), "SUB_ACCOUNT_ALREADY_CLOSED");
  EXPECT_EQ(refused(core.close_sub_account("nope", kNow)), "SUB_ACCOUNT_NOT_FOUND");
  EXPECT_EQ(core.owned_sub("u2", "s1"), nullptr);
}

// 9 lots at 1.09900 need about 9900 of margin, and the 1-lot market buy then uses 1100.02, so free
// margin falls short. When the ask reaches 1.09900, the plan marks the limit Cancelled and emits
// OrderCancelled with detail INSUFFICIENT_MARGIN instead of filling it.
TEST_F(Core, APendingOrderWithoutFreeMarginAtItsTriggerIsCancelledWithTheReason) {
  // 9 lots of EURUSD need 9900 of margin; the account has 10000 but opens 1 lot first.
  NewOrder limit = pending(Side::Buy, OrderType::Limit, 1.09900);
  limit.lots = 9.0;
  const std::string order_id = ok(core.place_order(limit, kNow)).created_id;
  ok(core.place_order(market_order(Side::Buy, 1.0), kNow));
  set("1", 1.09898, 1.09900);
  const Change c = core.on_market(kNow);
  core.apply(c);
  EXPECT_TRUE(core.pending_orders("s1").empty());
  ASSERT_EQ(c.orders.count(order_id), 1u);
  EXPECT_EQ(c.orders.at(order_id).status, OrderStatus::Cancelled);
  auto told = std::find_if(c.events.begin(), c.events.end(), [](const Event& e) { return e.kind == Event::Kind::OrderCancelled; });
  ASSERT_NE(told, c.events.end());
  EXPECT_EQ(told->sub_account_id, "s1");
  EXPECT_EQ(told->order_id, order_id);
  EXPECT_EQ(told->detail, "INSUFFICIENT_MARGIN");
  EXPECT_EQ(core.open_positions("s1").size(), 1u);
}

// place_order only plans: the returned Change holds the new position, yet without apply the core
// still shows no position and the full 10000 balance.
TEST_F(Core, RefusedFillLeavesStateUntouched) {
  const Change planned = core.place_order(market_order(Side::Buy, 1.0), kNow).value();
  EXPECT_FALSE(planned.positions.empty());
  // Not applied (say the database write failed): memory is as before.
  EXPECT_TRUE(core.open_positions("s1").empty());
  EXPECT_DOUBLE_EQ(core.sub("s1")->balance, 10000);
}

}  // namespace
}  // namespace kv::engine

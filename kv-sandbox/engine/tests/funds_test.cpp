/*
 * Exercises wallet money movements against a TradingCore holding one user's master wallet and
 * sub-accounts. Each funds call takes the core, the market and a Stamp, and returns either a
 * refusal carrying a reason sentence or a result holding the changed masters, subs and ledger
 * rows. A result reaches the core only when the test calls core.apply, so unapplied calls leave
 * the starting balances in place for the next call. Parameter tables cover transfer refusals,
 * reading account labels from comments, and amount validation.
 */
#include "funds.hpp"

#include <gtest/gtest.h>

#include "case_name.hpp"
#include "fixtures.hpp"

namespace kv::engine {
namespace {

// One fixed clock reading serves as both the EURUSD quote time and the stamp time, so the quote is
// never older than the operation that uses it.
constexpr int64_t kNow = 1'800'000'000'000;
using funds::Wallet;

// A Wallet with no sub id is the master wallet itself.
Wallet master() { return {"m1", std::nullopt}; }
Wallet sub(const std::string& id) { return {"m1", id}; }

// One user: a USD master wallet of 1000, real sub-accounts in USD (500) and EUR (100),
// a demo account (2000 of 10000) and a closed real account.
class Funds : public ::testing::Test {
 protected:
  // Members are declared market, ids, core, so the market exists and ids is zero before core is
  // built with a reference to it; reordering the fields would hand core an unbuilt object.
  Funds() : core(market, [this] { return "id-" + std::to_string(++ids); }) {
    testing::add_catalogue(market);
    // EURUSD is the only quote set, so every USD/EUR conversion in these tests goes through it.
    market.set_quote("1", testing::quote(1.10000, 1.10002, kNow));
    MasterAccount m{"m1", "u1"};
    m.balance = 1000;
    core.load(m);
    add("usd", "real", "USD", 500);
    add("eur", "real", "EUR", 100);
    add("demo", "demo", "USD", 2000);
    add("closed", "real", "USD", 0, "closed");
    // The cup account is loaded, copied back out, flagged as a tournament and loaded again under
    // the same id.
    add("cup", "demo", "USD", 500);
    SubAccount cup = *core.sub("cup");
    cup.is_tournament = true;
    core.load(cup);
  }
  void add(const std::string& id, const std::string& type, const std::string& currency, double balance,
           const std::string& status = "active") {
    SubAccount s;
    s.id = id, s.master_id = "m1", s.user_id = "u1", s.account_type = type, s.currency = currency;
    // Login numbers draw on the same ids counter as the core's id generator and at(), so no two
    // generated values repeat.
    s.balance = balance, s.status = status, s.login_number = 100 + static_cast<int64_t>(ids++);
    core.load(s);
  }
  // Each call gives a fresh Stamp whose row ids continue the shared counter and whose time is
  // kNow.
  funds::Stamp at() { return {[this] { return "row-" + std::to_string(++ids); }, kNow}; }

  MarketView market;
  int ids = 0;
  TradingCore core;
};

struct TransferCase {
  const char* name;
  Wallet from, to;
  double amount;
  // Matched as a substring of the refusal reason.
  const char* refusal;  // part of the sentence, or "" when it goes through
};
std::string describe(const TransferCase& c) { return c.name; }

class Transfers : public Funds, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(Transfers, RefuseOrMoveBothSides) {
  const TransferCase& c = GetParam();
  auto r = funds::transfer(core, market, {c.from, c.to, c.amount, "USD", "Internal transfer"}, at());
  // A non-empty refusal means the transfer must fail.
  if (*c.refusal) {
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().reason.find(c.refusal), std::string::npos) << r.error().reason;
    return;
  }
  ASSERT_TRUE(r) << r.error().reason;
  ASSERT_EQ(r->ledger.size(), 2u);
  // The debit row comes first and the credit row second.
  const LedgerEntry &out = r->ledger[0], &in = r->ledger[1];
  EXPECT_EQ(out.type, "internal_transfer_out");
  EXPECT_EQ(in.type, "internal_transfer_in");
  // The pair the terminal matches: same absolute amount, currency, comment and time.
  EXPECT_EQ(out.amount, -c.amount);
  EXPECT_EQ(in.amount, c.amount);
  EXPECT_EQ(out.currency, in.currency);
  EXPECT_EQ(out.comment, in.comment);
  EXPECT_EQ(out.created_at_ms, in.created_at_ms);
  // For a master-wallet side, sub_id is empty, so the ledger row carries no sub-account id.
  EXPECT_EQ(out.sub_account_id, c.from.sub_id);
  EXPECT_EQ(in.sub_account_id, c.to.sub_id);
}

// The balance limit is inclusive: moving the whole 500 passes, while 500.01 is refused and the
// reason quotes 500.00. A transfer from a wallet to itself is refused, as is any move across the
// demo/real line in either direction.
INSTANTIATE_TEST_SUITE_P(
    Funds, Transfers,
    ::testing::Values(TransferCase{"master to sub", master(), sub("usd"), 100, ""},
                      TransferCase{"sub to master whole balance", sub("usd"), master(), 500, ""},
                      TransferCase{"sub to sub across currencies", sub("usd"), sub("eur"), 110, ""},
                      TransferCase{"more than the sub holds", sub("usd"), master(), 500.01,
                                   "Available: 500.00 USD"},
                      TransferCase{"more than the master holds", master(), sub("usd"), 1000.01,
                                   "Available: 1000.00 USD"},
                      TransferCase{"demo money to the master", sub("demo"), master(), 1, "Demo accounts"},
                      TransferCase{"real money into a demo", master(), sub("demo"), 1, "Demo accounts"},
                      TransferCase{"into a closed account", master(), sub("closed"), 1, "is closed"},
                      TransferCase{"out of a tournament account", sub("cup"), sub("demo"), 1, "Tournament accounts"},
                      TransferCase{"unknown sub-account", master(), sub("nope"), 1, "not found"},
                      TransferCase{"to itself", sub("usd"), sub("usd"), 1, "two different"}),
    testing::CaseName());

// 110 USD leaves the USD sub at 390, and the EUR sub gains the amount converted at the EURUSD
// quote and rounded to money. The first result is never applied, so the second transfer starts
// from the original 1000 and leaves 750.
TEST_F(Funds, ATransferMovesEachBalanceInItsOwnCurrency) {
  auto r = funds::transfer(core, market, {sub("usd"), sub("eur"), 110, "USD", "x"}, at());
  ASSERT_TRUE(r);
  const double eur = round_money(*market.convert(110, "USD", "EUR"));
  EXPECT_EQ(r->subs.at("usd").balance, 390);
  EXPECT_DOUBLE_EQ(r->subs.at("eur").balance, round_money(100 + eur));
  auto back = funds::transfer(core, market, {master(), sub("usd"), 250, "USD", "x"}, at());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->masters.at("m1").balance, 750);
}

TEST_F(Funds, OpenPositionsKeepTheirMarginOutOfReach) {
  NewOrder o;
  o.sub_account_id = "usd", o.instrument_id = "1", o.symbol = "EURUSD", o.side = Side::Buy, o.lots = 0.1;
  o.time_in_force = "fok";
  // Marks EURUSD open before the fill-or-kill order is placed, and the fill is applied so the
  // sub-account holds the position.
  market.set_open("1", true);
  auto opened = core.place_order(o, kNow);
  ASSERT_TRUE(opened) << opened.error().wire();
  core.apply(*opened);
  const double available = funds::available_to_move(core, *core.sub("usd"));
  EXPECT_LT(available, 500 - 100);  // 0.1 lot of EURUSD at 1:100 holds about 110 USD
  EXPECT_GT(available, 350);
  // One cent over the free amount is refused, while exactly the free amount passes.
  EXPECT_FALSE(funds::withdraw(core, market, {sub("usd"), available + 0.01, "USD", "w", "tx"}, at()));
  EXPECT_TRUE(funds::withdraw(core, market, {sub("usd"), available, "USD", "w", "tx"}, at()));
}

// A master withdrawal of 250 yields one row of -250 that carries the transaction id and no
// sub-account; the same call on a demo account is refused.
TEST_F(Funds, AWithdrawalDebitsOnceAndPointsAtItsTransaction) {
  auto r = funds::withdraw(core, market, {master(), 250, "USD", "Manual withdrawal (master_account 1)", "tx-1"}, at());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->masters.at("m1").balance, 750);
  ASSERT_EQ(r->ledger.size(), 1u);
  EXPECT_EQ(r->ledger[0].type, "withdrawal");
  EXPECT_EQ(r->ledger[0].amount, -250);
  EXPECT_EQ(r->ledger[0].reference_id, "tx-1");
  EXPECT_FALSE(r->ledger[0].sub_account_id);
  auto demo = funds::withdraw(core, market, {sub("demo"), 1, "USD", "w", "tx-2"}, at());
  ASSERT_FALSE(demo);
  EXPECT_NE(demo.error().reason.find("real sub-account"), std::string::npos);
}

// The demo account holds 2000 of its 10000, so the refill writes the 8000 difference. Once
// applied, a second refill succeeds with no rows. Real, unknown and tournament accounts are
// refused.
TEST_F(Funds, DemoRefillWritesTheDifference) {
  auto r = funds::demo_refill(core, "demo", at());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->subs.at("demo").balance, 10000);
  ASSERT_EQ(r->ledger.size(), 1u);
  EXPECT_EQ(r->ledger[0].type, "demo_funding");
  EXPECT_EQ(r->ledger[0].amount, 8000);
  core.apply(*r);
  auto again = funds::demo_refill(core, "demo", at());
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->ledger.empty());  // nothing to restore, nothing written
  EXPECT_FALSE(funds::demo_refill(core, "usd", at()));
  EXPECT_FALSE(funds::demo_refill(core, "missing", at()));
  EXPECT_FALSE(funds::demo_refill(core, "cup", at()));
}

// A deposit addressed to a closed sub is credited to the master instead (1000 + 40), with no
// sub-account on the row. The EUR deposit of 110 is recorded in EUR and comes out below 110
// because EURUSD trades near 1.1.
TEST_F(Funds, ADepositForAnAccountClosedMeanwhileLandsInTheMasterWallet) {
  auto r = funds::credit_deposit(core, market, {sub("closed"), 40, "Crypto deposit", "tx"}, at());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->masters.at("m1").balance, 1040);
  EXPECT_FALSE(r->ledger[0].sub_account_id);
  EXPECT_EQ(r->ledger[0].reference_id, "tx");
  auto eur = funds::credit_deposit(core, market, {sub("eur"), 110, "Crypto deposit", "tx2"}, at());
  ASSERT_TRUE(eur);
  EXPECT_EQ(eur->ledger[0].currency, "EUR");
  EXPECT_LT(eur->ledger[0].amount, 110);
}

struct LabelCase {
  const char* comment;
  bool found, master;
  // The expected account number as digits, or empty when nothing should be found.
  const char* number;
};
std::string describe(const LabelCase& c) { return c.comment; }
class Labels : public ::testing::TestWithParam<LabelCase> {};

TEST_P(Labels, NameTheAccount) {
  const auto& c = GetParam();
  auto label = funds::parse_account_label(c.comment);
  ASSERT_EQ(label.has_value(), c.found);
  if (!label) return;
  EXPECT_EQ(label->master, c.master);
  EXPECT_EQ(label->number, c.number);
}

// master_account and sub_account select the flag, and a leading # before the number is dropped. A
// comment with no label, or with a non-numeric number, yields nothing.
INSTANTIATE_TEST_SUITE_P(Funds, Labels,
                         ::testing::Values(LabelCase{"Manual withdrawal (master_account 20000001)", true, true, "20000001"},
                                           LabelCase{"Manual withdrawal (sub_account 100123)", true, false, "100123"},
                                           LabelCase{"Manual withdrawal (sub_account #100124)", true, false, "100124"},
                                           LabelCase{"Manual withdrawal", false, false, ""},
                                           LabelCase{"Manual withdrawal (sub_account abc)", false, false, ""}),
                         testing::CaseName());

struct AmountCase {
  std::optional<double> amount;
  bool ok;
};
std::string describe(const AmountCase& c) { return c.amount ? testing::words("amount", *c.amount) : "missing"; }
class Amounts : public ::testing::TestWithParam<AmountCase> {};

TEST_P(Amounts, AreWholeCentsAboveZero) { EXPECT_EQ(funds::money_amount(GetParam().amount).has_value(), GetParam().ok); }

// Missing, zero and negative amounts are refused, as are fractions of a cent (0.001, 1.005). 0.1 +
// 0.2, which is slightly above 0.3 in binary, still passes as whole cents. 1e9 is the largest
// accepted amount, and one more is refused.
INSTANTIATE_TEST_SUITE_P(Funds, Amounts,
                         ::testing::Values(AmountCase{std::nullopt, false}, AmountCase{0.0, false}, AmountCase{-5.0, false},
                                           AmountCase{0.001, false}, AmountCase{1.005, false}, AmountCase{0.01, true},
                                           AmountCase{0.1 + 0.2, true}, AmountCase{1e9, true}, AmountCase{1e9 + 1, false}),
                         testing::CaseName());

}  // namespace
}  // namespace kv::engine

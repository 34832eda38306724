/*
 * Checks margin_usd, raw_profit and MarketView::convert against hand-worked figures on the fixture
 * catalogue, then against a JSON table read from KV_MARGIN_CASES. The Valuation fixture quotes all
 * six instruments two-sided at the fixtures' default time. Table cases build a fresh MarketView
 * for each case from the table's own rate quotes, plus a single instrument assembled from the row.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>

#include "case_name.hpp"
#include "fixtures.hpp"
#include "market_view.hpp"

namespace kv::engine {
namespace {

class Valuation : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::add_catalogue(m);
    m.set_quote("1", testing::quote(1.09998, 1.10000));   // EURUSD
    m.set_quote("2", testing::quote(149.998, 150.002));   // USDJPY
    m.set_quote("3", testing::quote(1.26998, 1.27002));   // GBPUSD
    m.set_quote("4", testing::quote(1999.90, 2000.10));   // XAUUSD
    m.set_quote("5", testing::quote(4999.9, 5000.1));     // US500
    m.set_quote("6", testing::quote(37999, 38001));       // JP225 priced in yen
  }
  MarketView m;
};

struct MarginCase { const char* id; double lots; int leverage; bool enforced; double expect_usd; };
std::string describe(const MarginCase& c) {
  return testing::words("instrument", c.id, c.lots, "lots 1 to", c.leverage, c.enforced ? "enforced" : "not enforced");
}
class MarginRule : public Valuation, public ::testing::WithParamInterface<MarginCase> {};
TEST_P(MarginRule, NotionalTimesRateInUsd) {
  const auto c = GetParam();
  const Instrument& inst = *m.instrument(c.id);
  auto margin = margin_usd(inst, c.lots, *m.quote(c.id), c.leverage, c.enforced, m);
  ASSERT_TRUE(margin);
  EXPECT_NEAR(*margin, c.expect_usd, 0.005) << inst.symbol;
}
// The rate is 1/leverage when enforced and above the instrument's rate, and otherwise the
// instrument's rate. For example, EURUSD at 1:500 gives 100000 EUR × 1.10000 ask × 1% = 1100, and
// at 1:50 enforced gives × 2% = 2200. XAUUSD gives 0.1 × 100 × 2000.10 × 1% = 200.01, and US500
// gives 2 × 5000.1 × 5% = 500.01.
INSTANTIATE_TEST_SUITE_P(Instruments, MarginRule, ::testing::Values(
    // forex: lots x contract in the margin currency, EUR valued by the pair's own ask
    MarginCase{"1", 1.0, 500, true, 1100.00},
    MarginCase{"1", 1.0, 50, true, 2200.00},   // 1/50 is above the 1% instrument rate
    MarginCase{"1", 1.0, 50, false, 1100.00},
    MarginCase{"2", 0.5, 100, true, 500.00},   // USDJPY margins in USD
    MarginCase{"3", 1.0, 100, true, 1270.02},  // GBP valued by the pair's own ask
    // CFDs: lots x contract x ask in the profit currency
    MarginCase{"4", 0.1, 100, true, 200.01},
    MarginCase{"5", 2.0, 100, true, 500.01},
    MarginCase{"6", 1.0, 100, true, 12.67}), testing::CaseName());  // 38001 JPY x 5% / 150.000

struct ProfitCase { const char* id; Side side; double lots, entry; const char* account; double expect; };
std::string describe(const ProfitCase& c) {
  return testing::words("instrument", c.id, to_string(c.side), c.lots, "lots from", c.entry, "in", c.account);
}
class ProfitRule : public Valuation, public ::testing::WithParamInterface<ProfitCase> {};
TEST_P(ProfitRule, ClosingSideDifferenceConvertedToTheAccountCurrency) {
  const auto c = GetParam();
  const Instrument& inst = *m.instrument(c.id);
  const double raw = raw_profit(inst, c.side, c.lots, c.entry, *m.quote(c.id));
  auto converted = m.convert(raw, profit_currency_of(inst), c.account);
  ASSERT_TRUE(converted);
  EXPECT_NEAR(*converted, c.expect, 0.01) << inst.symbol;
}
// USDJPY: (149.998 − 149) × 100000 = 99800 JPY, which is 665.33 USD. XAUUSD sell: (2010 − 2000.10)
// × 0.5 × 100 = 495. US500 buy: 4999.9 − 5000 = −0.10. JP225: 999 JPY / 150 = 6.66.
INSTANTIATE_TEST_SUITE_P(Instruments, ProfitRule, ::testing::Values(
    ProfitCase{"1", Side::Buy, 1.0, 1.09000, "USD", 998.00},    // (bid - entry) x 100000
    ProfitCase{"1", Side::Sell, 1.0, 1.09000, "USD", -1000.00}, // (entry - ask) x 100000
    ProfitCase{"2", Side::Buy, 1.0, 149.000, "USD", 665.33},    // 99800 JPY / 150.000 mid
    ProfitCase{"4", Side::Sell, 0.5, 2010.00, "USD", 495.00},
    ProfitCase{"5", Side::Buy, 1.0, 5000.0, "USD", -0.10},
    ProfitCase{"1", Side::Buy, 1.0, 1.09000, "EUR", 907.28},    // 998 USD / 1.09999 mid
    ProfitCase{"6", Side::Buy, 1.0, 37000, "USD", 6.66}), testing::CaseName());

// The table the terminal's margin estimate is tested against too, so the two cannot drift
// apart: instrument class, account leverage and currency conversion.
struct SharedMarginCase {
  std::string name, symbol;
  // Empty when the row has no calculation_type string, which the test treats as CFD.
  std::optional<std::string> calc;
  double contract = 0, rate = 0, bid = 0, ask = 0, lots = 0;
  std::string margin_currency, profit_currency;
  int leverage = 0;
  bool enforced = false;
  // Empty means the row expects no margin figure at all.
  std::optional<double> expect_usd;
};
std::string describe(const SharedMarginCase& c) { return c.name; }

nlohmann::json shared_margin_table() {
  std::ifstream in(KV_MARGIN_CASES);
  // With exceptions off, an unreadable or malformed file parses to a discarded value that is not
  // an object. shared_margin_cases then returns no rows, and IsRead fails instead of the run
  // aborting.
  return nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
}

std::vector<SharedMarginCase> shared_margin_cases() {
  std::vector<SharedMarginCase> out;
  const auto table = shared_margin_table();
  if (!table.is_object()) return out;
  for (const auto& c : table["cases"]) {
    SharedMarginCase x;
    x.name = c["name"];
    x.symbol = c["symbol"];
    if (c["calculation_type"].is_string()) x.calc = c["calculation_type"].get<std::string>();
    x.contract = c["contract_size"];
    x.rate = c["margin_rate"];
    x.margin_currency = c["margin_currency"];
    x.profit_currency = c["profit_currency"];
    x.bid = c["bid"];
    x.ask = c["ask"];
    x.lots = c["lots"];
    x.leverage = c["leverage"];
    x.enforced = c["leverage_enforced"];
    if (c["margin_usd"].is_number()) x.expect_usd = c["margin_usd"].get<double>();
    out.push_back(x);
  }
  return out;
}

// Guards against a silently empty table; the failure message prints the path that was read.
TEST(SharedMarginTable, IsRead) { EXPECT_GE(shared_margin_cases().size(), 10u) << KV_MARGIN_CASES; }

class SharedMarginRule : public ::testing::TestWithParam<SharedMarginCase> {};
TEST_P(SharedMarginRule, SameFigureAsTheTerminal) {
  const auto c = GetParam();
  MarketView m;
  int n = 0;
  const auto table = shared_margin_table();
  // Each quoted symbol becomes a forex instrument with ids rate0, rate1 and so on, with q[0] as
  // bid and q[1] as ask, so convert can find the cross rates the case needs.
  for (const auto& [symbol, q] : table["quotes"].items()) {
    const std::string id = "rate" + std::to_string(n++);
    m.add_instrument(testing::forex(id, symbol));
    m.set_quote(id, testing::quote(q[0], q[1]));
  }
  Instrument inst;
  inst.id = "case";
  inst.symbol = c.symbol;
  // The case-insensitive comparison means "forex", "Forex" and "FOREX" all select forex, and any
  // other value falls to CFD.
  std::string calc = c.calc.value_or("cfd");
  for (auto& ch : calc) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  inst.calc = calc == "FOREX" ? CalcType::Forex : CalcType::Cfd;
  inst.contract_size = c.contract;
  inst.margin_rate_initial = c.rate;
  inst.margin_currency = c.margin_currency;
  inst.profit_currency = c.profit_currency;
  const auto margin = margin_usd(inst, c.lots, testing::quote(c.bid, c.ask), c.leverage, c.enforced, m);
  // A row with no expected figure demands that margin_usd refuse to produce one.
  if (!c.expect_usd) {
    EXPECT_FALSE(margin) << *margin;
    return;
  }
  ASSERT_TRUE(margin);
  EXPECT_NEAR(*margin, *c.expect_usd, 0.005);
}
// The table is read when cases are registered, so an empty table registers no cases here.
INSTANTIATE_TEST_SUITE_P(Cases, SharedMarginRule, ::testing::ValuesIn(shared_margin_cases()), testing::CaseName());

// ZAR has no quoted rate, so no figure comes back. Currency codes match regardless of case. A
// forex pair profits in its second currency, while US500 profits in USD.
TEST_F(Valuation, MissingRateGivesNoFigure) {
  EXPECT_FALSE(m.convert(100, "ZAR", "USD"));
  EXPECT_TRUE(m.convert(100, "usd", "USD"));
  EXPECT_EQ(profit_currency_of(*m.instrument("2")), "JPY");
  EXPECT_EQ(profit_currency_of(*m.instrument("5")), "USD");
}

}  // namespace
}  // namespace kv::engine

// Questions about the trader's own account: the figures read from it and the
// answer built from them, in the trader's language.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "intent.hpp"
#include "portfolio.hpp"

namespace kv::agent {
namespace {

// Every position built here has a contract of 100 000. The last argument is its conversion rate to
// the account currency, and nullopt stands for a currency nothing converts.
OpenPosition pair(const char* symbol, const char* base, const char* quote, Direction side, double lots, double entry,
                  std::optional<double> stop, double floating, std::optional<double> rate = 1.0) {
  return {symbol, side, lots, entry, stop, floating, 100000, true, base, quote, rate};
}

// Equity is the balance plus the floating 200 − 50 = 150. Free margin is 10 150 − 6 000 = 4 150,
// and the margin level is 10 150 / 6 000.
PortfolioView account() {
  PortfolioView v;
  v.currency = "USD";
  v.balance = 10000;
  v.equity = 10150;
  v.margin_used = 6000;
  v.free_margin = 4150;
  v.margin_level = 169.17;
  // Long 1 lot EURUSD with its stop 50 pips under the entry; short 0.5 GBPUSD without a stop.
  v.positions = {pair("EURUSD", "EUR", "USD", Direction::buy, 1, 1.1000, 1.0950, 200),
                 pair("GBPUSD", "GBP", "USD", Direction::sell, 0.5, 1.2500, std::nullopt, -50)};
  v.recent = {{"XAUUSD", 320}, {"EURUSD", -120}, {"USDJPY", -80.5}};
  return v;
}

// Only EURUSD has a stop: 1.1000 − 1.0950 = 0.0050 × 1 lot × 100 000 = 500. GBPUSD adds nothing to
// that and is listed as having no stop instead.
TEST(Portfolio, FiguresFromTheAccount) {
  const PortfolioFigures f = portfolio_figures(account());
  EXPECT_DOUBLE_EQ(f.floating, 150);
  EXPECT_NEAR(f.risk_at_stops, 500, 1e-6);  // 0.0050 × 1 lot × 100000
  EXPECT_EQ(f.without_stop, std::vector<std::string>{"GBPUSD"});
  ASSERT_TRUE(f.margin_use_percent);
  // 6 000 used out of 10 150 equity is 59.11 %.
  EXPECT_NEAR(*f.margin_use_percent, 59.11, 0.01);
  // EUR +110000, GBP −62500, USD −110000 + 62500 = −47500.
  ASSERT_EQ(f.exposure.size(), 3u);
  // Exposure is in quote-currency value: 1 lot × 100 000 × 1.1000 long gives EUR +110 000, and 0.5
  // × 100 000 × 1.25 short gives GBP −62 500. The checks expect this order.
  EXPECT_EQ(f.exposure[0].name, "EUR");
  EXPECT_NEAR(f.exposure[0].amount, 110000, 1e-6);
  EXPECT_EQ(f.exposure[1].name, "GBP");
  EXPECT_NEAR(f.exposure[1].amount, -62500, 1e-6);
  EXPECT_NEAR(f.exposure[2].amount, -47500, 1e-6);
  // Of the closes 320, −120 and −80.5, one is a win and two are losses. The net is 119.5, and the
  // worst is −120 rather than −80.5.
  EXPECT_EQ(f.wins, 1);
  EXPECT_EQ(f.losses, 2);
  EXPECT_NEAR(f.recent_net, 119.5, 1e-9);
  EXPECT_EQ(f.best->symbol, "XAUUSD");
  EXPECT_EQ(f.worst->symbol, "EURUSD");
}

// Risk never goes negative: a sell stopped below its entry counts zero instead of subtracting. A
// position with no conversion rate counts zero and is named in unconverted.
TEST(Portfolio, StopsPastTheEntryAndUnconvertedPositionsRiskNothingCounted) {
  PortfolioView v = account();
  // A sell whose stop sits below the entry has locked in a gain; a position priced in a
  // currency nothing converts is named instead of guessed.
  v.positions = {pair("EURUSD", "EUR", "USD", Direction::sell, 1, 1.1000, 1.0900, 0),
                 pair("USDZAR", "USD", "ZAR", Direction::buy, 1, 18.0, 17.5, 0, std::nullopt)};
  const PortfolioFigures f = portfolio_figures(v);
  EXPECT_DOUBLE_EQ(f.risk_at_stops, 0);
  EXPECT_EQ(f.unconverted, std::vector<std::string>{"USDZAR"});
}

TEST(Portfolio, TheAnswerStatesTheFiguresAndWhatTheySuggest) {
  // Open risk is 500 / 10 150 = 4.93 % of equity, and "about 101.50 USD" is 1 % of that equity.
  // Margin over half of equity and the unstopped GBPUSD each trigger advice.
  const std::string a = portfolio_answer(Language::en, account());
  for (const char* part : {"equity 10,150.00 USD", "2 open position(s)", "floating result of +150.00 USD",
                           "59.11% of equity", "Margin level: 169.17%", "Open risk: 500.00 USD (4.93% of equity)",
                           "No stop loss on: GBPUSD", "EUR +110,000.00, GBP -62,500.00, USD -47,500.00",
                           "3 closed trade(s), 1 won and 2 lost, net +119.50 USD; best XAUUSD +320.00, worst EURUSD -120.00",
                           "More than half of your equity is held as margin", "Put a stop loss on every position",
                           "about 101.50 USD"}) {
    EXPECT_NE(a.find(part), std::string::npos) << part << "\n" << a;
  }
  // Recent results are positive, and the stops risk under 5%.
  EXPECT_EQ(a.find("Recent results are negative"), std::string::npos);
  EXPECT_EQ(a.find("more than 5% of equity"), std::string::npos);
}

// An account with no positions still answers in each language, with equity 2 500 and the 1 %
// figure of 25. No {hole} may be left unfilled.
TEST(Portfolio, AnEmptyAccountIsAnsweredInTheTradersLanguage) {
  PortfolioView v;
  v.currency = "EUR";
  v.balance = v.equity = v.free_margin = 2500;
  const struct {
    Language language;
    const char* expected;
  } cases[] = {{Language::en, "no open positions"}, {Language::es, "sin posiciones abiertas"},
               {Language::fr, "aucune position ouverte"}, {Language::pt, "nenhuma posição aberta"},
               {Language::ru, "открытых позиций нет"}, {Language::ar, "لا توجد صفقات مفتوحة"}, {Language::zh, "没有持仓"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.language));
    const std::string a = portfolio_answer(c.language, v);
    EXPECT_NE(a.find(c.expected), std::string::npos) << a;
    EXPECT_NE(a.find("2,500.00 EUR"), std::string::npos) << a;
    EXPECT_NE(a.find("25.00 EUR"), std::string::npos) << a;  // 1% of equity
    EXPECT_EQ(a.find('{'), std::string::npos) << a;          // every hole filled
  }
}

// With no instrument named, questions about one's account, exposure or strategy are portfolio
// questions in each language. Naming an instrument makes it a risk question instead, and a
// greeting stays help.
TEST(Portfolio, QuestionsWithoutAnInstrumentAboutTheAccountOrAStrategy) {
  const IntentParser parser(test::catalogue());
  const struct {
    const char* prompt;
    Language language;
    IntentKind kind;
  } cases[] = {
      {"How risky is my portfolio?", Language::en, IntentKind::portfolio},
      {"What strategy should I follow?", Language::en, IntentKind::portfolio},
      {"¿Cómo va mi cuenta?", Language::es, IntentKind::portfolio},
      {"Quelle est mon exposition ?", Language::fr, IntentKind::portfolio},
      {"Como estão minhas posições?", Language::pt, IntentKind::portfolio},
      {"Какой у меня риск по портфелю?", Language::ru, IntentKind::portfolio},
      {"كيف حال محفظتي؟", Language::ar, IntentKind::portfolio},
      {"我的持仓风险大吗？", Language::zh, IntentKind::portfolio},
      // An instrument named keeps the question about that instrument.
      {"What is my risk on gold?", Language::en, IntentKind::risk},
      {"Hello!", Language::en, IntentKind::help},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompt);
    const Intent i = parser.parse(c.prompt, Language::en);
    EXPECT_EQ(i.kind, c.kind);
    EXPECT_EQ(i.language, c.language);
  }
}

}  // namespace
}  // namespace kv::agent

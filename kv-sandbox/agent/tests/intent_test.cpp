// Questions in the seven languages → language, kind of answer, instrument, side.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "intent.hpp"

namespace kv::agent {
namespace {

// The expected reading of one prompt; unknown is the instrument name the parser could not match,
// empty when none was given or all names matched.
struct Case {
  const char* prompt;
  Language language;
  IntentKind kind;
  const char* symbol;  // "" = none named
  Direction direction;
  const char* unknown = "";
};

// The cases show several readings: naming both sides gives an opinion with no side, a named but
// unknown ticker leaves no symbol and fills unknown, a greeting is help, and plain capitals still
// read the same.
const Case kCases[] = {
    {"Should I buy gold?", Language::en, IntentKind::trade, "XAUUSD", Direction::buy},
    {"¿Debo comprar oro?", Language::es, IntentKind::trade, "XAUUSD", Direction::buy},
    {"Dois-je acheter de l'or ?", Language::fr, IntentKind::trade, "XAUUSD", Direction::buy},
    {"Devo vender ouro agora?", Language::pt, IntentKind::trade, "XAUUSD", Direction::sell},
    {"Стоит ли покупать золото?", Language::ru, IntentKind::trade, "XAUUSD", Direction::buy},
    {"هل أشتري الذهب؟", Language::ar, IntentKind::trade, "XAUUSD", Direction::buy},
    {"我应该买黄金吗？", Language::zh, IntentKind::trade, "XAUUSD", Direction::buy},
    {"What do you think of EURUSD?", Language::en, IntentKind::opinion, "EURUSD", Direction::none},
    {"¿Qué opinas del EUR/USD?", Language::es, IntentKind::opinion, "EURUSD", Direction::none},
    {"Que penses-tu du bitcoin ?", Language::fr, IntentKind::opinion, "BTCUSD", Direction::none},
    {"Onde coloco o stop loss no bitcoin?", Language::pt, IntentKind::risk, "BTCUSD", Direction::none},
    {"Какой риск по биткоину?", Language::ru, IntentKind::risk, "BTCUSD", Direction::none},
    {"ما رأيك في البيتكوين؟", Language::ar, IntentKind::opinion, "BTCUSD", Direction::none},
    {"比特币的止损该设在哪里？", Language::zh, IntentKind::risk, "BTCUSD", Direction::none},
    {"我想做空以太坊", Language::zh, IntentKind::trade, "ETHUSD", Direction::sell},
    {"Sell crude oil, how many lots for 2% risk?", Language::en, IntentKind::risk, "USOIL", Direction::sell},
    {"Is the short-term outlook for silver good?", Language::en, IntentKind::opinion, "XAGUSD", Direction::none},
    {"Buy or sell AAPL?", Language::en, IntentKind::opinion, "#AAPL", Direction::none},
    {"ЕВРО или фунт?", Language::ru, IntentKind::opinion, "EURUSD", Direction::none},
    {"¿Cuál es la tendencia del S&P 500?", Language::es, IntentKind::opinion, "US500", Direction::none},
    {"should i buy xauusd", Language::en, IntentKind::trade, "XAUUSD", Direction::buy},
    {"Should I buy XYZ?", Language::en, IntentKind::trade, "", Direction::buy, "XYZ"},
    {"Devo comprar #FOO?", Language::pt, IntentKind::trade, "", Direction::buy, "#FOO"},
    {"Should I buy?", Language::en, IntentKind::trade, "", Direction::buy},
    {"Hello!", Language::en, IntentKind::help, "", Direction::none},
    {"你好", Language::zh, IntentKind::help, "", Direction::none},
    {"SHOULD I SELL GOLD NOW", Language::en, IntentKind::trade, "XAUUSD", Direction::sell},
    // Ordinary words that are also tickers count only in capitals or after "#".
    {"What's the trend for the market?", Language::en, IntentKind::opinion, "", Direction::none},
    {"#T?", Language::en, IntentKind::opinion, "#T", Direction::none},
};

// English is passed only as the fallback; each prompt's own words must set the language.
TEST(Intent, ReadsLanguageKindInstrumentAndSide) {
  const IntentParser parser(test::catalogue());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.prompt);
    const Intent i = parser.parse(c.prompt, Language::en);
    EXPECT_EQ(i.language, c.language);
    EXPECT_EQ(i.kind, c.kind);
    // value_or maps no symbol to "", so the empty expected symbol compares equal.
    EXPECT_EQ(i.symbol.value_or(""), c.symbol);
    EXPECT_EQ(i.direction, c.direction);
    EXPECT_EQ(i.unknown_name, c.unknown);
  }
}

// A bare ticker carries no language words, so the user's language is kept. A word that is the same
// in Spanish and Portuguese does not switch away from whichever of the two the user has.
TEST(Intent, TextWithoutLanguageUsesTheUsersLanguage) {
  const IntentParser parser(test::catalogue());
  EXPECT_EQ(parser.parse("EURUSD?", Language::es).language, Language::es);
  EXPECT_EQ(parser.parse("XAUUSD", Language::zh).language, Language::zh);
  // Words shared by Spanish and Portuguese go to the user's language.
  EXPECT_EQ(parser.parse("comprar BTCUSD", Language::pt).language, Language::pt);
  EXPECT_EQ(parser.parse("comprar BTCUSD", Language::es).language, Language::es);
}

// Only a number right before a percent sign counts; it may be followed by a space, use a decimal
// comma, or use the full-width sign. The word "percent" or a sign with no number gives nothing,
// and 100 is returned as is, with the cap applied elsewhere.
TEST(Intent, RiskShareIsTheNumberBeforeAPercentSign) {
  const struct {
    const char* text;
    std::optional<double> percent;
  } cases[] = {{"risk 2% on gold", 2.0}, {"arriesgar 1,5 % en oro", 1.5}, {"0.5％ 风险", 0.5},
               {"gold up 3 percent", std::nullopt}, {"100%!", 100.0}, {"%", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // percent_in reads the prepared text, not the raw string.
    EXPECT_EQ(percent_in(prepare(c.text)), c.percent);
  }
}

// Folding lowercases Latin and Cyrillic, drops accents, merges the Cyrillic letter with diaeresis
// into its plain form, and reduces Arabic hamza forms and vowel marks to bare letters. The result
// is UTF-32, re-encoded here for comparison.
TEST(Text, FoldsCaseAccentsAndArabicLetterForms) {
  EXPECT_EQ(encode_utf8(fold(std::string_view("PÉTROLE Ação ЗОЛОТО Ёлка"))), "petrole acao золото елка");
  EXPECT_EQ(encode_utf8(fold(std::string_view("أشتري الذهبَ"))), "اشتري الذهب");
  // Broken UTF-8 is replaced, not read past.
  EXPECT_EQ(decode_utf8(std::string_view("a\xE2\x82", 3)), std::u32string(U"a\uFFFD\uFFFD"));
}

}  // namespace
}  // namespace kv::agent

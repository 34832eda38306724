// The whole reply: refusals that say why, and a recommendation whose numbers
// come from the candles, in the asker's language, the same every time.
#include <gtest/gtest.h>

#include "advisor.hpp"
#include "fixtures.hpp"
#include "phrases.hpp"

#include <algorithm>

namespace kv::agent {
namespace {

// Both series climb, so both trends read up: 200 hourly bars rising 1.0 a bar (wobble 3) and 200
// four-hour bars rising 2.0 a bar (wobble 6). Conversion rates of 1.0 mean the USD account needs
// no conversion for a USD-priced contract.
MarketData rising_market() {
  MarketData m;
  m.primary = test::series(200, 4000, 1.0, 3.0);
  m.higher = test::series(200, 3600, 2.0, 6.0, 4 * 3600);
  const double last = m.primary.back().close;
  // The bid is the last close and the ask is 0.25 above it, so a buy enters at last + 0.25.
  m.quote = Quote{last, last + 0.25};
  // Equity 10 000 and free margin 9 000 in USD, with leverage 100 not enforced, so the
  // instrument's own margin rate applies.
  m.account = AccountView{10000, 9000, "USD", 100, false};
  m.profit_rate = 1.0;
  m.margin_rate = 1.0;
  return m;
}

// Every question here is about XAUUSD; the side defaults to none, as for opinion and risk
// questions.
Intent ask(Language l, IntentKind kind, Direction d = Direction::none) {
  Intent i;
  i.language = l;
  i.kind = kind;
  i.direction = d;
  i.symbol = "XAUUSD";
  return i;
}

// A buy asked in a rising market: it enters at the ask, with the stop kStopAtr ATRs below it and
// the target kTargetAtr ATRs above it. The lots spend 1 % of equity on the stop distance times the
// 100 oz contract. The reply must come out identical on a second call with the same candles.
TEST(Advisor, RecommendsTheSideTheCandlesFavourWithLevelsFromTheirAtr) {
  const MarketData m = rising_market();
  const Reply r = advise(ask(Language::en, IntentKind::trade, Direction::buy), test::gold(), m);
  ASSERT_TRUE(r.proposal) << r.answer;
  const Proposal& p = *r.proposal;
  EXPECT_EQ(p.symbol, "XAUUSD");
  EXPECT_EQ(p.direction, Direction::buy);
  const double range = *atr(m.primary);
  const double entry = m.quote->ask;
  // The tolerance is just over one 0.01 tick, because the levels are rounded onto the tick grid,
  // which moves them off the exact ATR multiple.
  EXPECT_NEAR(entry - p.stop_loss, kStopAtr * range, 0.011);
  EXPECT_NEAR(p.take_profit - entry, kTargetAtr * range, 0.011);
  ASSERT_TRUE(p.lots);
  // 1 % of 10 000 over the stop distance, floored to 0.01 lots.
  const double expected_lots = std::floor(100.0 / ((entry - p.stop_loss) * 100) * 100 + 1e-9) / 100;
  EXPECT_NEAR(*p.lots, expected_lots, 1e-9);
  // The upper bound 0.9 matches the 0.89 that full three-vote agreement gives in the Decide test.
  EXPECT_GT(p.confidence, 0.5);
  EXPECT_LE(p.confidence, 0.9);
  EXPECT_NE(r.answer.find("Buy XAUUSD"), std::string::npos) << r.answer;
  EXPECT_NE(p.rationale.find("4-hour trend up"), std::string::npos) << p.rationale;
  // The same candles give the same reply.
  const Reply again = advise(ask(Language::en, IntentKind::trade, Direction::buy), test::gold(), m);
  EXPECT_EQ(again.answer, r.answer);
  EXPECT_EQ(again.proposal->rationale, p.rationale);
}

// A Spanish sell request against rising candles still gets a buy, and the answer says that the
// trader asked for the other side.
TEST(Advisor, SaysSoWhenTheTraderAskedForTheOtherSide) {
  const Reply r = advise(ask(Language::es, IntentKind::trade, Direction::sell), test::gold(), rising_market());
  ASSERT_TRUE(r.proposal);
  EXPECT_EQ(r.proposal->direction, Direction::buy);
  EXPECT_NE(r.answer.find("Comprar XAUUSD"), std::string::npos) << r.answer;
  EXPECT_NE(r.answer.find("Preguntaste por vender"), std::string::npos) << r.answer;
}

// Each case removes one precondition: the market is closed, there is no quote, the higher series
// is cut to 30 bars (the slow average needs 50), or trading is disabled. Each must give no
// proposal and a reason in the asker's language.
TEST(Advisor, RefusesHonestly) {
  const InstrumentSpec gold = test::gold();
  MarketData closed = rising_market();
  closed.open = false;
  MarketData no_quote = rising_market();
  no_quote.quote.reset();
  MarketData short_history = rising_market();
  short_history.higher.resize(30);
  InstrumentSpec disabled = gold;
  disabled.trading_enabled = false;
  const struct {
    const char* name;
    const InstrumentSpec& spec;
    const MarketData& market;
    Language language;
    const char* says;
  } cases[] = {
      {"closed", gold, closed, Language::en, "The XAUUSD market is closed"},
      {"closed, in Russian", gold, closed, Language::ru, "Рынок XAUUSD сейчас закрыт"},
      {"no price", gold, no_quote, Language::fr, "pas de prix en direct pour XAUUSD"},
      {"short history", gold, short_history, Language::pt, "histórico de preços suficiente de XAUUSD"},
      {"disabled", disabled, rising_market(), Language::zh, "XAUUSD 目前暂停交易"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply r = advise(ask(c.language, IntentKind::opinion), c.spec, c.market);
    EXPECT_FALSE(r.proposal);
    EXPECT_NE(r.answer.find(c.says), std::string::npos) << r.answer;
  }
}

// Without an instrument, an unknown name is quoted back, a trade question naming nothing says no
// instrument was found, and a default-kind question gets an introduction with the assistant's
// name. The default language gives the English text shown.
TEST(Advisor, WithoutAnInstrumentHelpsOrSaysWhatIsMissing) {
  Intent unknown;
  unknown.language = Language::ar;
  unknown.kind = IntentKind::trade;
  unknown.unknown_name = "XYZ";
  EXPECT_NE(answer_without_instrument(unknown).answer.find("لا أعرف الأداة «XYZ»"), std::string::npos);
  Intent vague;
  vague.kind = IntentKind::trade;
  EXPECT_NE(answer_without_instrument(vague).answer.find("couldn't find an instrument"), std::string::npos);
  Intent hello;
  hello.language = Language::zh;
  EXPECT_NE(answer_without_instrument(hello).answer.find("KorvAI"), std::string::npos);
}

// A 20 % risk request is capped at 5 % of equity and said so, and a risk answer opens with the
// entry.
TEST(Advisor, RiskQuestionsLeadWithTheStopAndCapTheShare) {
  Intent i = ask(Language::en, IntentKind::risk);
  i.risk_percent = 20;
  const Reply r = advise(i, test::gold(), rising_market());
  ASSERT_TRUE(r.proposal);
  // rfind at position 0 is a starts-with check.
  EXPECT_EQ(r.answer.rfind("Entry near", 0), 0u) << r.answer;
  EXPECT_NE(r.answer.find("I capped the risk at 5% of equity."), std::string::npos) << r.answer;
}

// For every phrase key below the count_ sentinel, each language must be non-empty and carry the
// same {holes} as English. The holes are sorted, so a translation may reorder them but not drop or
// add one.
TEST(Phrases, EveryLanguageHasEveryPhraseWithTheSameHoles) {
  for (int k = 0; k < static_cast<int>(Phrase::count_); ++k) {
    const auto holes = [](std::string_view text) {
      std::vector<std::string> out;
      // Each hole runs from a '{' to the next '}'; an unclosed brace takes the rest of the text.
      for (std::size_t at = text.find('{'); at != std::string_view::npos; at = text.find('{', at + 1))
        out.emplace_back(text.substr(at, text.find('}', at) - at + 1));
      std::sort(out.begin(), out.end());
      return out;
    };
    const auto english = holes(phrase(Language::en, static_cast<Phrase>(k)));
    for (int l = 0; l < language_count; ++l) {
      SCOPED_TRACE(testing::Message() << "phrase " << k << " language " << language_code(static_cast<Language>(l)));
      EXPECT_FALSE(phrase(static_cast<Language>(l), static_cast<Phrase>(k)).empty());
      EXPECT_EQ(holes(phrase(static_cast<Language>(l), static_cast<Phrase>(k))), english);
    }
  }
}

}  // namespace
}  // namespace kv::agent

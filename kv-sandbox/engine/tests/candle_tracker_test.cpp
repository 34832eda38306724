/*
 * Tests CandleTracker::cycle against a FakeSource whose bars are set by hand. Each test checks
 * which events come out: an update only when the forming bar changed, one closed event with
 * history's final bar when a new bar starts or the market closes, silence while the source is
 * busy, and a fresh start for keys that were dropped and then watched again. kinds flattens events
 * into one string so each expectation is a single comparison.
 */
#include <gtest/gtest.h>

#include "candle_tracker.hpp"

namespace kv::engine {
namespace {

// Bars set by hand: what is forming now, and what history says of finished bars.
class FakeSource : public CandleSource {
 public:
  std::map<CandleKey, std::optional<Bar>> now;
  std::map<CandleKey, std::map<int64_t, Bar>> history;
  std::set<CandleKey> busy;
  // Three outcomes. An outer nullopt means busy, so nothing may be concluded. An empty inner value
  // means no bar is forming, as when the market is closed or the key was never set. Otherwise it
  // is the bar itself.
  std::optional<std::optional<Bar>> forming(const CandleKey& key, int64_t) override {
    if (busy.count(key)) return std::nullopt;
    auto it = now.find(key);
    return it == now.end() ? std::optional<Bar>{} : it->second;
  }
  std::optional<Bar> finished(const CandleKey& key, int64_t ts, int64_t) override {
    // operator[] adds an empty history for an unseen key, so a lookup there simply finds nothing.
    auto& h = history[key];
    auto it = h.find(ts);
    if (it == h.end()) return std::nullopt;
    return it->second;
  }
};

const CandleKey kEur1m{"eur", Timeframe::M1};
const CandleKey kEur1h{"eur", Timeframe::H1};

// Each event becomes text such as "update eur:1m@60 ", with a trailing space after every event.
std::string kinds(const std::vector<CandleEvent>& events) {
  std::string out;
  for (const auto& e : events)
    out += std::string(e.kind == CandleEvent::Kind::Closed ? "closed " : "update ") + e.key.first + ":" +
           timeframe_name(e.key.second) + "@" + std::to_string(e.bar.ts) + " ";
  return out;
}

TEST(CandleTracker, SendsChangesOnlyThenTheFinishedBarOnceWhenANewOneStarts) {
  FakeSource src;
  CandleTracker t;
  const std::set<CandleKey> watched{kEur1m};
  src.now[kEur1m] = Bar{60, 1.0, 1.1, 0.9, 1.05, 3};
  EXPECT_EQ(kinds(t.cycle(watched, src, 0)), "update eur:1m@60 ");
  EXPECT_EQ(kinds(t.cycle(watched, src, 0)), "");  // unchanged: nothing
  src.now[kEur1m]->close = 1.06;
  EXPECT_EQ(kinds(t.cycle(watched, src, 0)), "update eur:1m@60 ");
  // The minute rolled over: history's final form of the old bar, then the new bar.
  src.history[kEur1m][60] = Bar{60, 1.0, 1.12, 0.9, 1.07, 9};
  src.now[kEur1m] = Bar{120, 1.07, 1.07, 1.07, 1.07, 1};
  const auto rolled = t.cycle(watched, src, 0);
  EXPECT_EQ(kinds(rolled), "closed eur:1m@60 update eur:1m@120 ");
  // The closed bar carries history's close of 1.07, not 1.06, the last close seen while it was
  // forming.
  EXPECT_DOUBLE_EQ(rolled[0].bar.close, 1.07);
}

TEST(CandleTracker, MarketClosingFinishesTheBarAndABusyPathWaits) {
  FakeSource src;
  CandleTracker t;
  const std::set<CandleKey> watched{kEur1m};
  src.now[kEur1m] = Bar{60, 1, 1, 1, 1, 1};
  t.cycle(watched, src, 0);
  src.busy.insert(kEur1m);
  // While busy, the tracker neither updates nor closes the bar; it waits for the next cycle.
  EXPECT_EQ(kinds(t.cycle(watched, src, 0)), "");
  src.busy.clear();
  src.now[kEur1m] = std::nullopt;  // closed: no bar forming
  src.history[kEur1m][60] = Bar{60, 1, 1, 1, 1, 1};
  EXPECT_EQ(kinds(t.cycle(watched, src, 0)), "closed eur:1m@60 ");
  // After the close, nothing is tracked, so the next cycle with no forming bar is silent.
  EXPECT_EQ(t.tracked(), 0u);
  EXPECT_EQ(kinds(t.cycle(watched, src, 0)), "");
}

TEST(CandleTracker, AKeyNobodyWatchesIsForgottenAndStartsAfreshWhenWatchedAgain) {
  FakeSource src;
  CandleTracker t;
  src.now[kEur1m] = Bar{60, 1, 1, 1, 1, 1};
  src.now[kEur1h] = Bar{0, 1, 1, 1, 1, 1};
  EXPECT_EQ(kinds(t.cycle({kEur1m, kEur1h}, src, 0)), "update eur:1m@60 update eur:1h@0 ");
  // The cell moved from 1m to 1h: 1m is no longer computed or sent.
  EXPECT_EQ(kinds(t.cycle({kEur1h}, src, 0)), "");
  EXPECT_EQ(t.tracked(), 1u);
  // 1m comes back as a fresh update although its bar never changed, because the tracker forgot it.
  // 1h is unchanged and sends nothing.
  EXPECT_EQ(kinds(t.cycle({kEur1m, kEur1h}, src, 0)), "update eur:1m@60 ");
}

}  // namespace
}  // namespace kv::engine

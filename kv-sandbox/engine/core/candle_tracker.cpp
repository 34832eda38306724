/*
 * Runs once per cycle. It first forgets every key that is no longer watched. For each watched key
 * it then compares the source's forming bar with the last bar held in last_. A new bar timestamp,
 * or a market with no forming bar, first yields the finished bar once as Closed and then the new
 * bar as Update. A busy source leaves that key's held bar untouched until a later cycle.
 */
#include "candle_tracker.hpp"

namespace kv::engine {

namespace {
bool same(const Bar& a, const Bar& b) {
  return a.ts == b.ts && a.open == b.open && a.high == b.high && a.low == b.low && a.close == b.close &&
         a.volume == b.volume;
}
}  // namespace

std::vector<CandleEvent> CandleTracker::cycle(const std::set<CandleKey>& watched, CandleSource& source,
                                              int64_t now_ms) {
  std::vector<CandleEvent> out;
  for (auto it = last_.begin(); it != last_.end();) it = watched.count(it->first) ? std::next(it) : last_.erase(it);
  for (const auto& key : watched) {
    auto forming = source.forming(key, now_ms);
    if (!forming) continue;  // busy: this key waits for the next cycle
    const std::optional<Bar>& bar = *forming;
    auto last = last_.find(key);
    if (last != last_.end() && (!bar || bar->ts != last->second.ts)) {
      // The previous bar is over: its final form once, then the new one.
      if (auto done = source.finished(key, last->second.ts, now_ms)) out.push_back({CandleEvent::Kind::Closed, key, *done});
      if (!bar) last_.erase(last);
      last = last_.end();
    }
    if (!bar) continue;
    auto& held = last_[key];
    // A key seen for the first time, or whose previous bar just ended, always emits Update, even
    // when the bar matches what was held.
    if (last == last_.end() || !same(held, *bar)) out.push_back({CandleEvent::Kind::Update, key, *bar});
    held = *bar;
  }
  return out;
}

}  // namespace kv::engine

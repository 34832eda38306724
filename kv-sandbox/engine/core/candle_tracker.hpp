#pragma once
// Which candles the stream pushes each market cycle: for every watched
// (instrument, timeframe), the forming bar when it changed, and the finished
// bar once, in its final form, when a new one starts. Knows nothing of
// connections: it is told what is watched and reads bars from a source.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "price_model.hpp"

namespace kv::engine {

using CandleKey = std::pair<std::string, Timeframe>;  // instrument id, base timeframe

struct CandleEvent {
  enum class Kind { Update, Closed };
  Kind kind;
  CandleKey key;
  Bar bar;
};

class CandleSource {
 public:
  virtual ~CandleSource() = default;
  // The bar forming at `now_ms`; nullopt inside when there is none (market closed).
  // The outer nullopt means "busy, ask again next cycle" (history being computed).
  virtual std::optional<std::optional<Bar>> forming(const CandleKey& key, int64_t now_ms) = 0;
  // The finished bar that opened at `ts` (seconds), as history shows it.
  virtual std::optional<Bar> finished(const CandleKey& key, int64_t ts, int64_t now_ms) = 0;
};

class CandleTracker {
 public:
  // One call per cycle. Keys no longer watched are forgotten, so watching them
  // again starts with a fresh forming bar.
  std::vector<CandleEvent> cycle(const std::set<CandleKey>& watched, CandleSource& source, int64_t now_ms);
  std::size_t tracked() const { return last_.size(); }

 private:
  std::map<CandleKey, Bar> last_;
};

}  // namespace kv::engine

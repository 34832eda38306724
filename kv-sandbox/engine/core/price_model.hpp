#pragma once
// Deterministic simulated market: one price path per instrument, a pure function of
// (engine seed, symbol, time). Daily levels follow a mean-reverting walk around the
// instrument's realistic level, with volatility that comes in regimes (calm and
// nervous runs of days) and fat-tailed daily moves; each day is filled with a
// Brownian bridge of minute bars over its open minutes, busier in the London and
// New York hours and with occasional jumps; each minute with a tick path (one step
// per 50 ms) that hits the minute's high and low exactly. Candles of every
// timeframe and the live quotes therefore always agree.
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "instrument.hpp"
#include "session_calendar.hpp"

namespace kv::engine {

struct Bar {
  int64_t ts = 0;  // open time, seconds
  double open = 0, high = 0, low = 0, close = 0, volume = 0;
};

struct Quote {
  double bid = 0, ask = 0;
  int64_t ts_ms = 0;
  double mid() const { return (bid + ask) / 2; }
  bool valid() const { return bid > 0 && ask > 0 && ask >= bid; }
};

struct ClassProfile {
  double daily_vol;      // standard deviation of the daily log return
  double spread_bps;     // typical spread relative to price
  double min_spread_ticks;
  double volume_per_minute;
};

ClassProfile profile_for(const Instrument& inst);
ClassProfile class_default(const std::string& asset_class);

enum class Timeframe { M1, M5, M15, H1, H4, D1 };
std::optional<Timeframe> parse_timeframe(std::string_view text);
int64_t timeframe_seconds(Timeframe tf);
const char* timeframe_name(Timeframe tf);

// First UTC day with history.
constexpr int64_t kHistoryStartDay = 16804;  // 2016-01-04, a Monday

class PricePath {
 public:
  PricePath(Instrument inst, std::shared_ptr<const SessionCalendar> calendar, uint64_t engine_seed);

  // One side of a cross rate: a leg's price, or its reciprocal.
  struct Leg {
    PricePath* path = nullptr;
    bool inverted = false;
  };
  // Makes this path a cross of two legs (EURJPY = EURUSD × USDJPY): its daily and
  // minute closes become the legs' product and its ticks follow the product of the
  // legs' ticks, so arbitrage between the three never opens up. The legs must
  // outlive this path and never be crosses themselves.
  void follow_legs(Leg first, Leg second);

  const Instrument& instrument() const { return inst_; }
  const SessionCalendar& calendar() const { return *calendar_; }

  bool is_open_at(int64_t unix_ms) const;
  // Live quote at this instant; when the market is closed, the last quote before it.
  Quote quote_at(int64_t unix_ms);
  // Bars of the timeframe with open time < before (seconds), newest `limit` of them,
  // returned oldest first. The bar containing `now_ms` holds only what happened so far.
  std::vector<Bar> candles(Timeframe tf, std::optional<int64_t> before, int limit, int64_t now_ms);
  // The bar of this timeframe containing the instant, as formed so far (nullopt when empty).
  std::optional<Bar> forming_bar(Timeframe tf, int64_t now_ms);
  // Runs `f` (which may call the methods above) unless another thread is busy with this
  // path, e.g. computing years of cold history; the live loop then skips the instrument
  // for one cycle instead of waiting.
  template <class F>
  bool try_run(F&& f) {
    std::unique_lock lock(mu_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    f();
    return true;
  }

 private:
  struct MinuteBar {
    uint16_t minute;
    double open, high, low, close, volume;
  };
  using DayBars = std::vector<MinuteBar>;

  double day_close_log(int64_t day);  // log price at the end of the UTC day
  std::shared_ptr<const DayBars> cross_day_bars(int64_t day);
  std::vector<double> cross_tick_path(int64_t day, const MinuteBar& mb);
  double price_on_tick(double price) const;
  std::shared_ptr<const DayBars> day_bars(int64_t day);
  const std::vector<double>& tick_path(int64_t day, const MinuteBar& mb);
  double spread_at(double price, int64_t minute_index, int step) const;
  std::optional<Bar> aggregate(int64_t from_sec, int64_t to_sec, int64_t now_ms);
  // Daily bars: UTC days, except forex, whose trading day ends at the New York
  // close (17:00 New York time, following daylight saving) as on every forex
  // platform: five bars a week, none for the Sunday evening open.
  int64_t trading_day_of(int64_t unix_sec);
  int64_t trading_day_start(int64_t trading_day);  // seconds
  std::optional<Bar> daily_bar(int64_t trading_day, int64_t now_ms);
  double normal(uint64_t domain, uint64_t a, uint64_t b) const;
  double uniform(uint64_t domain, uint64_t a, uint64_t b) const;

  Instrument inst_;
  std::shared_ptr<const SessionCalendar> calendar_;
  ClassProfile profile_;
  uint64_t seed_;
  double mean_log_;
  std::recursive_mutex mu_;
  std::vector<double> closes_;  // closes_[i] = log close of day kHistoryStartDay + i
  std::vector<double> regimes_;  // regimes_[i] = log volatility factor of that day
  std::map<int64_t, Bar> daily_cache_;  // complete days only
  bool new_york_days_ = false;
  std::map<int64_t, int64_t> day_starts_;  // trading day -> start (s), New York days only
  std::list<std::pair<int64_t, std::shared_ptr<const DayBars>>> day_lru_;
  int64_t tick_key_ = -1;
  std::vector<double> tick_path_;
  std::optional<std::pair<Leg, Leg>> legs_;
};

// Links every forex cross (neither currency the US dollar) whose two dollar legs
// are listed and share its trading calendar. `paths` maps symbol keys to paths.
void link_crosses(const std::map<std::string, PricePath*>& paths);

}  // namespace kv::engine

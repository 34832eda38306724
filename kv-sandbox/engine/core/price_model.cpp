/*
 * Generates synthetic prices that are a pure function of the engine seed, the instrument and its
 * session calendar. Daily log closes follow a mean-reverting walk with volatility regimes and
 * fat-tailed shocks, extended lazily from kHistoryStartDay. Each open day is split into minute
 * bars bridged between consecutive closes, and each minute into 1200 ticks fitted to the bar's
 * open, high, low and close. Quotes, forming bars, daily bars and candle lists read from these
 * layers through a small LRU of recent days and a one-minute tick cache. Six-letter forex crosses
 * can be linked to two dollar legs and then derive bars and ticks from the legs, locking each
 * leg's mutex while reading it; quote_at, forming_bar and candles take this path's own mutex.
 */
#include "price_model.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kv::engine {

namespace {

constexpr int kStepsPerMinute = 1200;  // a tick every 50 ms: a new price at each of the engine's 20 cycles a second
constexpr int kStepMs = 60000 / kStepsPerMinute;
// Day bars are kept for the four most recently used days.
constexpr std::size_t kDayCacheSize = 4;
constexpr double kMeanReversionPerDay = 0.0077;  // half-life of about 90 days

// Scrambles a 64-bit value so that nearby inputs give unrelated outputs. Every random draw here is
// a pure function of its inputs, with no generator state.
uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// A byte-wise xor-and-multiply hash of the symbol key, giving each symbol its own random stream
// under one engine seed.
uint64_t hash_text(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

// Separates the random streams, so wick, volume, spread and other draws at the same (a, b) are
// independent. normal takes its second uniform from domain + 0x100, which stays clear of these
// values 1 to 11.
enum Domain : uint64_t { kDaily = 1, kMinute, kWickUp, kWickDown, kVolume, kTick, kSpread, kSpike, kRegime, kTail, kJump };

// Volatility regimes: the log of the daily volatility follows an AR(1), so calm and
// nervous weeks come in runs. kRegimeVar is its stationary variance; multiplying by
// exp(h - kRegimeVar) keeps the long-run variance of the returns unchanged.
constexpr double kRegimePersistence = 0.94;
constexpr double kRegimeShock = 0.2;
// 0.04 / (1 - 0.8836) is about 0.344.
constexpr double kRegimeVar = kRegimeShock * kRegimeShock / (1 - kRegimePersistence * kRegimePersistence);

// Intraday activity by UTC minute: quiet Asian hours, London from 07:00, the
// New York overlap from 12:30 to 16:00 busiest, then New York alone until 20:00.
double activity(int minute) {
  // Example weights: 03:00 is 0.55, 10:00 is 1.0, 13:00 is 1.55, and 17:00 is 1.1.
  double w = 0.55;
  if (minute >= 7 * 60 && minute < 16 * 60) w += 0.45;
  if (minute >= 12 * 60 + 30 && minute < 20 * 60) w += 0.55;
  return w;
}

}  // namespace

ClassProfile profile_for(const Instrument& inst) {
  ClassProfile p = class_default(inst.asset_class);
  if (inst.seed_volatility > 0) {
    const double days = inst.asset_class == "crypto" ? 365.0 : 252.0;
    p.daily_vol = inst.seed_volatility / std::sqrt(days);
  }
  if (inst.seed_spread > 0 && inst.seed_price > 0) p.spread_bps = inst.seed_spread / inst.seed_price * 1e4;
  return p;
}

// The four values fill ClassProfile's members in declaration order. Matching is exact and
// case-sensitive.
ClassProfile class_default(const std::string& c) {
  if (c == "forex" || c == "fx") return {0.005, 0.6, 2, 40};
  if (c == "metals" || c == "metal") return {0.010, 1.5, 1, 30};
  if (c == "indices" || c == "index") return {0.010, 0.8, 1, 35};
  if (c == "commodities" || c == "commodity" || c == "energy") return {0.016, 3.0, 1, 25};
  if (c == "crypto") return {0.030, 4.0, 1, 50};
  if (c == "etf" || c == "etfs") return {0.010, 3.0, 1, 15};
  return {0.018, 4.0, 1, 20};  // shares, stocks and anything unlabelled
}

std::optional<Timeframe> parse_timeframe(std::string_view t) {
  if (t == "1m") return Timeframe::M1;
  if (t == "5m") return Timeframe::M5;
  if (t == "15m") return Timeframe::M15;
  if (t == "1h") return Timeframe::H1;
  if (t == "4h") return Timeframe::H4;
  if (t == "1d") return Timeframe::D1;
  return std::nullopt;
}

int64_t timeframe_seconds(Timeframe tf) {
  switch (tf) {
    case Timeframe::M1: return 60;
    case Timeframe::M5: return 300;
    case Timeframe::M15: return 900;
    case Timeframe::H1: return 3600;
    case Timeframe::H4: return 14400;
    case Timeframe::D1: return 86400;
  }
  return 60;
}

const char* timeframe_name(Timeframe tf) {
  switch (tf) {
    case Timeframe::M1: return "1m";
    case Timeframe::M5: return "5m";
    case Timeframe::M15: return "15m";
    case Timeframe::H1: return "1h";
    case Timeframe::H4: return "4h";
    case Timeframe::D1: return "1d";
  }
  return "1m";
}

// profile_ and seed_ read inst_, so inst_ must stay declared before them. closes_[0] is the close
// of kHistoryStartDay, set to the seed price (100 when there is none); mean_log_ is also the level
// the walk reverts to.
PricePath::PricePath(Instrument inst, std::shared_ptr<const SessionCalendar> calendar, uint64_t engine_seed)
    : inst_(std::move(inst)),
      calendar_(std::move(calendar)),
      profile_(profile_for(inst_)),
      seed_(mix(engine_seed ^ hash_text(symbol_key(inst_.symbol)))) {
  new_york_days_ = inst_.asset_class == "forex" || inst_.asset_class == "fx";
  const double level = inst_.seed_price > 0 ? inst_.seed_price : 100.0;
  mean_log_ = std::log(level);
  closes_.push_back(mean_log_);
  regimes_.push_back(0.0);
}

// k >> 11 keeps 53 bits. With the half-step offset, the result lies strictly between 0 and 1, so
// log(u1) in normal stays finite.
double PricePath::uniform(uint64_t domain, uint64_t a, uint64_t b) const {
  const uint64_t k = mix(seed_ ^ mix(domain * 0x632BE59BD9B4E019ull ^ mix(a ^ mix(b + 0x1234567ull))));
  return (static_cast<double>(k >> 11) + 0.5) * (1.0 / 9007199254740992.0);
}

// Box–Muller transform: a standard normal draw, fixed for each (domain, a, b).
double PricePath::normal(uint64_t domain, uint64_t a, uint64_t b) const {
  const double u1 = uniform(domain, a, b);
  const double u2 = uniform(domain + 0x100, a, b);
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

// Once set, day_close_log, day_bars and tick_path derive everything from the legs instead of this
// path's own walk.
void PricePath::follow_legs(Leg first, Leg second) { legs_.emplace(first, second); }

// The floor of one tick keeps every price positive; with no tick the floor is skipped.
double PricePath::price_on_tick(double price) const {
  const double tick = inst_.point();
  const double p = round_to_tick(price, tick);
  return tick > 0 ? std::max(p, tick) : p;
}

// For a cross, the sum of the leg logs is the log of their product, and negating an inverted leg
// takes its reciprocal. Otherwise closes_ grows one day at a time up to the requested day, so the
// first request for a far day walks every day in between. Days before the start read the start
// level.
double PricePath::day_close_log(int64_t day) {
  if (legs_) {
    auto leg_log = [day](const Leg& leg) {
      std::lock_guard lock(leg.path->mu_);
      const double lg = leg.path->day_close_log(day);
      return leg.inverted ? -lg : lg;
    };
    return leg_log(legs_->first) + leg_log(legs_->second);
  }
  if (day < kHistoryStartDay) return closes_.front();
  const auto idx = static_cast<std::size_t>(day - kHistoryStartDay);
  while (closes_.size() <= idx) {
    const int64_t d = kHistoryStartDay + static_cast<int64_t>(closes_.size());
    const double prev = closes_.back();
    const int open = calendar_->open_minutes(d);
    if (open == 0) {
      closes_.push_back(prev);
      regimes_.push_back(regimes_.back());
      continue;
    }
    const double regime = kRegimePersistence * regimes_.back() + kRegimeShock * normal(kRegime, d, 0);
    regimes_.push_back(regime);
    // Open minutes scale the variance. A 195-minute half session gets sqrt(0.5), about 0.71 of a
    // full day's move, and any day of 390 minutes or more gets the full move.
    const double vol = profile_.daily_vol * std::exp(regime - kRegimeVar) * std::sqrt(std::min(1.0, open / 390.0));
    // Student-t with 5 degrees of freedom, scaled to unit variance: fatter tails than a Gaussian.
    double chi2 = 0;
    for (uint64_t i = 1; i <= 5; ++i) chi2 += std::pow(normal(kTail, d, i), 2);
    // Dividing z by sqrt(chi2 / 5) gives a t(5) variable with variance 5/3; multiplying by
    // sqrt(3/5) restores unit variance, which leaves z * sqrt(3 / chi2).
    const double shock = normal(kDaily, d, 0) * std::sqrt(3.0 / chi2);
    // Each day closes 0.77% of the gap to the mean. A close 0.1 above the mean in log terms is
    // pulled back by 0.00077.
    closes_.push_back(prev + kMeanReversionPerDay * (mean_log_ - prev) + vol * shock);
  }
  return closes_[idx];
}

// A cache hit moves to the front. Callers hold a shared_ptr, so bars stay alive after eviction. A
// closed day, or a day before the history start, yields empty bars, which are cached as well.
std::shared_ptr<const PricePath::DayBars> PricePath::day_bars(int64_t day) {
  for (auto it = day_lru_.begin(); it != day_lru_.end(); ++it) {
    if (it->first == day) {
      day_lru_.splice(day_lru_.begin(), day_lru_, it);
      return day_lru_.front().second;
    }
  }
  if (legs_) {
    auto bars = cross_day_bars(day);
    day_lru_.emplace_front(day, bars);
    if (day_lru_.size() > kDayCacheSize) day_lru_.pop_back();
    return bars;
  }
  auto bars = std::make_shared<DayBars>();
  const DayMask& mask = calendar_->day(day);
  const int n = static_cast<int>(mask.count());
  if (n > 0 && day >= kHistoryStartDay) {
    const double from = day_close_log(day - 1);
    const double to = day_close_log(day);
    // The day's volatility is spread over at least 390 minutes, so a 24-hour day divides by
    // sqrt(1440).
    const double step_vol = profile_.daily_vol / std::sqrt(static_cast<double>(std::max(n, 390)));
    std::vector<double> walk(static_cast<std::size_t>(n) + 1, 0.0);
    // Minute steps scaled by the hour's activity (normalised over the day's open
    // minutes), with an occasional jump three times the usual size.
    std::vector<double> weight;
    weight.reserve(static_cast<std::size_t>(n));
    double sum_sq = 0;
    for (int m = 0; m < 1440; ++m)
      if (mask.test(static_cast<std::size_t>(m))) {
        weight.push_back(activity(m));
        sum_sq += weight.back() * weight.back();
      }
    // The jump variance follows from 0.95 * 1 + 0.05 * 9 = 1.4, so dividing by norm gives the
    // steps unit average variance.
    const double norm = std::sqrt(sum_sq / n * 1.4);  // 1.4: the jumps' share of the variance
    for (int k = 1; k <= n; ++k) {
      const double jump = uniform(kJump, day, k) < 0.05 ? 3.0 : 1.0;
      walk[k] = walk[k - 1] + normal(kMinute, day, k) * weight[k - 1] / norm * jump;
    }
    const double tick = inst_.point();  // the tick, or 10^-digits when the catalogue has none
    auto price = [&](double lg) {
      const double p = round_to_tick(std::exp(lg), tick);
      return tick > 0 ? std::max(p, tick) : p;
    };
    bars->reserve(static_cast<std::size_t>(n));
    int k = 0;
    double prev_close = price(from);
    for (int m = 0; m < 1440; ++m) {
      if (!mask.test(static_cast<std::size_t>(m))) continue;
      ++k;
      const double frac = static_cast<double>(k) / n;
      // walk[k] - frac * walk[n] is zero at k = 0 and k = n. This bridges the path from the
      // previous close to exactly this day's close.
      const double lg = from + frac * (to - from) + step_vol * (walk[k] - frac * walk[n]);
      // Each open is the previous close, so the bars chain without gaps, starting from the prior
      // day's close.
      const double open = prev_close;
      const double close = price(lg);
      const double top = std::max(open, close), bottom = std::min(open, close);
      const double up = std::fabs(normal(kWickUp, day, m)) * step_vol * 0.6;
      const double down = std::fabs(normal(kWickDown, day, m)) * step_vol * 0.6;
      // Rounding can pull a wick back inside the body; max and min keep high at or above the body
      // and low at or below it.
      const double high = std::max(top, price(std::log(top) + up));
      const double low = std::min(bottom, price(std::log(bottom) - down));
      // The bar's range, measured in step_vol units, raises volume. A random factor between 0.4
      // and 1.0 and the hour's activity scale it further.
      const double move = (high - low) / std::max(top, 1e-12) / step_vol;
      const double volume =
          std::round(profile_.volume_per_minute * (0.4 + 0.6 * uniform(kVolume, day, m)) * (1.0 + move) * activity(m));
      bars->push_back({static_cast<uint16_t>(m), open, high, low, close, volume});
      prev_close = close;
    }
  }
  day_lru_.emplace_front(day, bars);
  if (day_lru_.size() > kDayCacheSize) day_lru_.pop_back();
  return bars;
}

// A single-entry cache keyed by the absolute minute. The returned reference changes on the next
// call for another minute. The bridge from open to close uses a noise scale of the bar's range
// divided by sqrt(1200).
const std::vector<double>& PricePath::tick_path(int64_t day, const MinuteBar& mb) {
  const int64_t key = day * 1440 + mb.minute;
  if (key == tick_key_) return tick_path_;
  const uint64_t gm = static_cast<uint64_t>(key);
  std::vector<double> v(kStepsPerMinute + 1);
  if (legs_) {
    v = cross_tick_path(day, mb);
  } else {
    std::vector<double> walk(kStepsPerMinute + 1, 0.0);
    for (int k = 1; k <= kStepsPerMinute; ++k) walk[k] = walk[k - 1] + normal(kTick, gm, k);
    const double scale = (mb.high - mb.low) / std::sqrt(static_cast<double>(kStepsPerMinute)) + 1e-12;
    for (int k = 0; k <= kStepsPerMinute; ++k) {
      const double f = static_cast<double>(k) / kStepsPerMinute;
      v[k] = mb.open + f * (mb.close - mb.open) + scale * (walk[k] - f * walk[kStepsPerMinute]);
    }
  }
  // Stretch or squash the excursions beyond the body so the extremes are the bar's high and low.
  const double top = std::max(mb.open, mb.close), bottom = std::min(mb.open, mb.close);
  double vmax = top, vmin = bottom;
  for (int k = 1; k < kStepsPerMinute; ++k) vmax = std::max(vmax, v[k]), vmin = std::min(vmin, v[k]);
  // Spike positions fall in 1 to 1198 and are kept apart from each other.
  const int spike_hi = 1 + static_cast<int>(uniform(kSpike, gm, 1) * (kStepsPerMinute - 2));
  int spike_lo = 1 + static_cast<int>(uniform(kSpike, gm, 2) * (kStepsPerMinute - 2));
  if (spike_lo == spike_hi) spike_lo = spike_hi == 1 ? 2 : spike_hi - 1;
  for (int k = 1; k < kStepsPerMinute; ++k) {
    // This branch only runs when v[k] > top, so vmax > top here. The excursions are rescaled
    // linearly so that the highest one lands on the bar's high; the lower branch does the same for
    // the low.
    if (v[k] > top) v[k] = top + (v[k] - top) * (mb.high - top) / (vmax - top);
    else if (v[k] < bottom) v[k] = bottom - (bottom - v[k]) * (bottom - mb.low) / (bottom - vmin);
  }
  // If the walk never left the body but the bar has a wick, one tick jumps to the wick's end.
  if (vmax <= top && mb.high > top) v[spike_hi] = mb.high;
  if (vmin >= bottom && mb.low < bottom) v[spike_lo] = mb.low;
  // Make sure each extreme is reached exactly once rounding is applied.
  int arg_hi = 1, arg_lo = 1;
  for (int k = 1; k < kStepsPerMinute; ++k) {
    v[k] = std::clamp(round_to_tick(v[k], inst_.point()), mb.low, mb.high);
    if (v[k] > v[arg_hi]) arg_hi = k;
    if (v[k] < v[arg_lo]) arg_lo = k;
  }
  // If one index holds both extremes, as on a flat path, the low goes to a neighbouring tick so
  // both extremes still appear.
  v[arg_hi] = mb.high;
  if (arg_lo != arg_hi) v[arg_lo] = mb.low;
  else v[arg_lo == 1 ? 2 : arg_lo - 1] = mb.low;
  // quote_at reads path[step + 1], so tick 0 (the open) is never quoted inside the minute, and the
  // last step quotes the close.
  v[0] = mb.open;
  v[kStepsPerMinute] = mb.close;
  tick_key_ = key;
  tick_path_ = std::move(v);
  return tick_path_;
}

namespace {

// How far a cross's minute range reaches towards the product of its legs' extremes:
// the legs rarely peak together, so the product's own extremes fall short of it.
constexpr double kCrossReach = 0.6;

struct LegMinute {
  double open, high, low, close;
};

// Inversion swaps high and low, because 1/x reverses order.
LegMinute as_seen(const LegMinute& m, bool inverted) {
  if (!inverted) return m;
  return {1 / m.open, 1 / m.low, 1 / m.high, 1 / m.close};
}

}  // namespace

// For each open minute, each leg contributes its bar, or its last close held flat. The cross's
// close is the product of the leg closes. Its high reaches 60% of the way towards the product of
// the legs' highs: with a top of 1.1000 and a product of 1.1010, the high is 1.1006. minute_of
// advances a cursor and must be called with ascending minutes.
std::shared_ptr<const PricePath::DayBars> PricePath::cross_day_bars(int64_t day) {
  auto bars = std::make_shared<DayBars>();
  const DayMask& mask = calendar_->day(day);
  if (mask.count() == 0 || day < kHistoryStartDay) return bars;
  struct Side {
    std::shared_ptr<const DayBars> bars;
    bool inverted;
    std::size_t next = 0;
    double last;  // the leg's price before the minute, for minutes it has no bar of
  };
  auto side = [day](const Leg& leg) {
    std::lock_guard lock(leg.path->mu_);
    // The leg's mutex is held only while fetching; the shared_ptr keeps the bars usable
    // afterwards.
    return Side{leg.path->day_bars(day), leg.inverted, 0, std::exp(leg.path->day_close_log(day - 1))};
  };
  Side sides[2] = {side(legs_->first), side(legs_->second)};
  auto minute_of = [](Side& sd, int m) {
    while (sd.next < sd.bars->size() && (*sd.bars)[sd.next].minute < m) sd.last = (*sd.bars)[sd.next++].close;
    LegMinute lm{sd.last, sd.last, sd.last, sd.last};
    if (sd.next < sd.bars->size() && (*sd.bars)[sd.next].minute == m) {
      const MinuteBar& b = (*sd.bars)[sd.next];
      lm = {b.open, b.high, b.low, b.close};
    }
    return as_seen(lm, sd.inverted);
  };
  bars->reserve(mask.count());
  double prev_close = price_on_tick(std::exp(day_close_log(day - 1)));
  for (int m = 0; m < 1440; ++m) {
    if (!mask.test(static_cast<std::size_t>(m))) continue;
    const LegMinute a = minute_of(sides[0], m), b = minute_of(sides[1], m);
    const double open = prev_close;
    const double close = price_on_tick(a.close * b.close);
    const double top = std::max(open, close), bottom = std::min(open, close);
    const double high = std::max(top, price_on_tick(top + kCrossReach * std::max(0.0, a.high * b.high - top)));
    const double low = std::min(bottom, price_on_tick(bottom - kCrossReach * std::max(0.0, bottom - a.low * b.low)));
    const double volume =
        std::round(profile_.volume_per_minute * (0.4 + 0.6 * uniform(kVolume, day, m)) * activity(m));
    bars->push_back({static_cast<uint16_t>(m), open, high, low, close, volume});
    prev_close = close;
  }
  return bars;
}

std::vector<double> PricePath::cross_tick_path(int64_t day, const MinuteBar& mb) {
  // The product of the legs' tick paths, tilted so that it starts at the bar's open
  // and ends at its close (they differ from the product by rounding only); the
  // caller fits its excursions to the bar's high and low.
  std::vector<double> v(kStepsPerMinute + 1, 1.0);
  for (const Leg* leg : {&legs_->first, &legs_->second}) {
    std::lock_guard lock(leg->path->mu_);
    auto bars = leg->path->day_bars(day);
    auto it = std::lower_bound(bars->begin(), bars->end(), mb.minute,
                               [](const MinuteBar& b, int m) { return b.minute < m; });
    std::vector<double> ticks;
    if (it != bars->end() && it->minute == mb.minute) {
      // The tick vector is copied, because the leg's cached vector is replaced on its next call.
      ticks = leg->path->tick_path(day, *it);
    } else {
      const double last = it == bars->begin() ? std::exp(leg->path->day_close_log(day - 1)) : std::prev(it)->close;
      ticks.assign(kStepsPerMinute + 1, last);
    }
    for (int k = 0; k <= kStepsPerMinute; ++k) v[k] *= leg->inverted ? 1 / ticks[k] : ticks[k];
  }
  // The correction is linear: tick 0 receives all of head, tick 1200 all of tail, and the ticks
  // between receive a blend.
  const double head = mb.open - v[0], tail = mb.close - v[kStepsPerMinute];
  for (int k = 0; k <= kStepsPerMinute; ++k) {
    const double f = static_cast<double>(k) / kStepsPerMinute;
    v[k] += (1 - f) * head + f * tail;
  }
  return v;
}

// EURJPY links to EURUSD and USDJPY, neither inverted; EURGBP links to EURUSD and an inverted
// GBPUSD. Every leg contains USD and is skipped as a cross, so links are one level deep. The legs
// must share the cross's calendar object.
void link_crosses(const std::map<std::string, PricePath*>& paths) {
  auto forex = [&](const std::string& symbol) -> PricePath* {
    auto it = paths.find(symbol);
    if (it == paths.end()) return nullptr;
    const std::string& c = it->second->instrument().asset_class;
    return c == "forex" || c == "fx" ? it->second : nullptr;
  };
  // A leg quoted against the dollar either way round: XXXUSD, or USDXXX inverted.
  auto dollar_leg = [&](const std::string& ccy, bool ccy_is_base) -> std::optional<PricePath::Leg> {
    if (PricePath* p = forex(ccy_is_base ? ccy + "USD" : "USD" + ccy)) return PricePath::Leg{p, false};
    if (PricePath* p = forex(ccy_is_base ? "USD" + ccy : ccy + "USD")) return PricePath::Leg{p, true};
    return std::nullopt;
  };
  for (const auto& [symbol, path] : paths) {
    if (symbol.size() != 6 || !forex(symbol)) continue;
    const std::string base = symbol.substr(0, 3), quote = symbol.substr(3);
    if (base == "USD" || quote == "USD") continue;
    auto first = dollar_leg(base, true), second = dollar_leg(quote, false);
    if (!first || !second) continue;
    const SessionCalendar* cal = &path->calendar();
    if (&first->path->calendar() != cal || &second->path->calendar() != cal) continue;
    path->follow_legs(*first, *second);
  }
}

// The random factor between 0.8 and 1.2 changes every 20 steps, once a second. The spread is at
// least min_spread_ticks ticks and is rounded up to whole ticks. Example: price 1.1 at 1.82 basis
// points with factor 1.0 gives 0.0002, which is 20 ticks of 0.00001.
double PricePath::spread_at(double price, int64_t minute_index, int step) const {
  const double tick = inst_.point();
  const double rel = price * profile_.spread_bps / 1e4 *
                     (0.8 + 0.4 * uniform(kSpread, static_cast<uint64_t>(minute_index), step / 20));
  const double s = std::max(profile_.min_spread_ticks * tick, rel);
  return std::ceil(s / tick - 1e-9) * tick;
}

bool PricePath::is_open_at(int64_t unix_ms) const { return calendar_->is_open_at(floor_div(unix_ms, 1000)); }

// Inside an open minute, 125 ms past its start gives step 2, bid path[3] and a timestamp 100 ms
// past the start. The ask is the bid plus the spread, rounded to the tick.
Quote PricePath::quote_at(int64_t unix_ms) {
  std::lock_guard lock(mu_);
  const int64_t sec = floor_div(unix_ms, 1000);
  int64_t day = utc_day_of(sec);
  const int minute = static_cast<int>((sec - day * 86400) / 60);
  auto bars = day_bars(day);
  auto it = std::lower_bound(bars->begin(), bars->end(), minute,
                             [](const MinuteBar& b, int m) { return b.minute < m; });
  if (it != bars->end() && it->minute == minute) {
    const int64_t minute_ms = (day * 1440 + minute) * 60000;
    const int step = static_cast<int>(std::clamp<int64_t>((unix_ms - minute_ms) / kStepMs, 0, kStepsPerMinute - 1));
    const auto& path = tick_path(day, *it);
    const double bid = path[step + 1];
    const double ask = round_to_tick(bid + spread_at(bid, day * 1440 + minute, step), inst_.point());
    return {bid, ask, minute_ms + int64_t{step} * kStepMs};
  }
  // Closed: the last price before now, searching back over weekends and holidays.
  for (int back = 0; back < 30; ++back, --day) {
    if (back > 0) bars = day_bars(day);
    for (auto r = bars->rbegin(); r != bars->rend(); ++r) {
      if (back == 0 && r->minute >= minute) continue;
      const double bid = r->close;
      const int64_t end_ms = (day * 1440 + r->minute + 1) * 60000;
      const double ask = round_to_tick(bid + spread_at(bid, day * 1440 + r->minute, kStepsPerMinute - 1), inst_.point());
      return {bid, ask, end_ms};
    }
  }
  // When no bar exists within 30 days, the modelled close of the current day is used, stamped now.
  const double bid = round_to_tick(std::exp(day_close_log(utc_day_of(sec))), inst_.point());
  return {bid, round_to_tick(bid + spread_at(bid, 0, 0), inst_.point()), unix_ms};
}

// Folds every minute bar in [from_sec, to_sec) that started by now into one bar stamped from_sec,
// or returns nullopt when there is none. to_sec is rounded up to a whole minute. Days with no open
// minute in the range are skipped without building their bars.
std::optional<Bar> PricePath::aggregate(int64_t from_sec, int64_t to_sec, int64_t now_ms) {
  std::optional<Bar> out;
  const int64_t now_sec = floor_div(now_ms, 1000);
  for (int64_t day = utc_day_of(from_sec); day * 86400 < to_sec && day * 86400 <= now_sec; ++day) {
    const int64_t day_start = day * 86400;
    const int first = static_cast<int>(std::max<int64_t>(0, (from_sec - day_start) / 60));
    const int last = static_cast<int>(std::min<int64_t>(1440, (to_sec - day_start + 59) / 60));
    const DayMask& mask = calendar_->day(day);
    bool any = false;
    for (int m = first; m < last && !any; ++m) any = mask.test(static_cast<std::size_t>(m));
    if (!any) continue;
    auto bars = day_bars(day);
    for (const auto& mb : *bars) {
      if (mb.minute < first || mb.minute >= last) continue;
      const int64_t start = day_start + int64_t{mb.minute} * 60;
      if (start > now_sec) break;
      double open = mb.open, high = mb.high, low = mb.low, close = mb.close, volume = mb.volume;
      // The minute still forming uses the ticks reached so far, with its volume prorated: step 599
      // counts half the minute's volume.
      if (start + 60 > now_sec) {  // the minute still forming
        const int step = static_cast<int>(std::clamp<int64_t>((now_ms - start * 1000) / kStepMs, 0, kStepsPerMinute - 1));
        const auto& path = tick_path(day, mb);
        high = low = open;
        for (int k = 1; k <= step + 1; ++k) high = std::max(high, path[k]), low = std::min(low, path[k]);
        close = path[step + 1];
        volume = std::round(mb.volume * (step + 1) / kStepsPerMinute);
      }
      if (!out) out = Bar{from_sec, open, high, low, close, 0};
      out->high = std::max(out->high, high);
      out->low = std::min(out->low, low);
      out->close = close;
      out->volume += volume;
    }
  }
  return out;
}

// A forex trading day starts at 17:00 New York time on the previous date, and each start is
// memoised per day. Other instruments start at UTC midnight.
int64_t PricePath::trading_day_start(int64_t day) {
  if (!new_york_days_) return day * 86400;
  auto it = day_starts_.find(day);
  if (it == day_starts_.end())
    it = day_starts_.emplace(day, zone_local_to_utc("America/New_York", day - 1, 17 * 60)).first;
  return it->second;
}

int64_t PricePath::trading_day_of(int64_t sec) {
  const int64_t d = utc_day_of(sec);
  if (!new_york_days_) return d;
  // The New York close of a date falls at 21:00 or 22:00 UTC of the same date.
  return sec < trading_day_start(d + 1) ? d : d + 1;
}

// Past days are cached permanently. A day without bars is cached with ts -1, which is read back as
// nullopt. The current or a future day is recomputed on each call, because it is still forming.
std::optional<Bar> PricePath::daily_bar(int64_t day, int64_t now_ms) {
  const int64_t today = trading_day_of(floor_div(now_ms, 1000));
  if (day >= today) return aggregate(trading_day_start(day), trading_day_start(day + 1), now_ms);
  auto it = daily_cache_.find(day);
  if (it != daily_cache_.end()) {
    if (it->second.ts < 0) return std::nullopt;
    return it->second;
  }
  auto bar = aggregate(trading_day_start(day), trading_day_start(day + 1), now_ms);
  daily_cache_.emplace(day, bar ? *bar : Bar{-1});
  return bar;
}

std::optional<Bar> PricePath::forming_bar(Timeframe tf, int64_t now_ms) {
  std::lock_guard lock(mu_);
  const int64_t span = timeframe_seconds(tf);
  // Non-daily spans align to multiples of the span since the epoch, so 4h bars start at 00:00,
  // 04:00 and so on UTC.
  const int64_t start = floor_div(floor_div(now_ms, 1000), span) * span;
  if (tf == Timeframe::D1) return daily_bar(trading_day_of(floor_div(now_ms, 1000)), now_ms);
  return aggregate(start, start + span, now_ms);
}

// before is exclusive. The scan walks back from the bar containing end until it has limit bars or
// reaches the history start, skipping empty spans, and then reverses the list into ascending
// order.
std::vector<Bar> PricePath::candles(Timeframe tf, std::optional<int64_t> before, int limit, int64_t now_ms) {
  std::lock_guard lock(mu_);
  std::vector<Bar> out;
  const int64_t span = timeframe_seconds(tf);
  int64_t end = floor_div(now_ms, 1000);
  if (before) end = std::min(end, *before - 1);
  const int64_t history_start = kHistoryStartDay * 86400;
  if (tf == Timeframe::D1) {
    for (int64_t day = trading_day_of(end); trading_day_start(day) >= history_start && static_cast<int>(out.size()) < limit;
         --day)
      if (auto bar = daily_bar(day, now_ms)) out.push_back(*bar);
    std::reverse(out.begin(), out.end());
    return out;
  }
  for (int64_t ts = floor_div(end, span) * span; ts >= history_start && static_cast<int>(out.size()) < limit;
       ts -= span) {
    auto bar = aggregate(ts, ts + span, now_ms);
    if (bar) out.push_back(*bar);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace kv::engine

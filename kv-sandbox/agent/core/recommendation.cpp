/*
 * Turns candles, a quote and an account into a trade proposal. read_signals gathers two trends,
 * the RSI and the ATR. decide tallies their three votes into a side and a confidence. levels_for
 * places the stop and target from the ATR on the price grid. size_position picks the volume that
 * risks a share of equity, then trims it to free margin. Currency rates come from quote mids,
 * taken either way round or through USD, and conversion_symbols lists the pairs that such a lookup
 * may ask for, so callers can fetch them first.
 */
#include "recommendation.hpp"

#include <algorithm>
#include <cmath>

namespace kv::agent {

namespace {

// Rounds half away from zero at the given decimal, e.g. round_to(0.126, 2) is round(12.6) / 100 =
// 0.13.
double round_to(double v, int decimals) {
  const double f = std::pow(10.0, decimals);
  return std::round(v * f) / f;
}

// Onto the price grid (the tick, or the last decimal), rounding down or up.
double to_grid(double price, const InstrumentSpec& spec, bool up) {
  // Without a tick size the step is one unit of the last digit, e.g. 0.00001 for five digits.
  const double unit = spec.tick_size > 0 ? spec.tick_size : std::pow(10.0, -spec.digits);
  const double steps = price / unit;
  // The 1e-9 tolerance keeps a price already on the grid from moving a step through floating
  // error: 1.1 / 0.00001 may come out a hair above 110000, which a bare ceil would push to 110001.
  const double whole = up ? std::ceil(steps - 1e-9) : std::floor(steps + 1e-9);
  return round_to(whole * unit, std::clamp(spec.digits, 0, 10));
}

// The trend's integer value is used as its vote as it stands.
int sign(Trend t) { return static_cast<int>(t); }

}  // namespace

// Checked from the extremes inward, so 75 is overbought rather than bullish; anything strictly
// between 45 and 55 is neutral.
RsiState rsi_state(double rsi) {
  if (rsi >= 70) return RsiState::overbought;
  if (rsi <= 30) return RsiState::oversold;
  if (rsi >= 55) return RsiState::bullish;
  if (rsi <= 45) return RsiState::bearish;
  return RsiState::neutral;
}

int momentum_vote(double rsi) {
  switch (rsi_state(rsi)) {
    case RsiState::overbought: return -1;
    case RsiState::bearish: return -1;
    case RsiState::oversold: return 1;
    case RsiState::bullish: return 1;
    case RsiState::neutral: return 0;
  }
  // Reached only for a value outside the enumerators.
  return 0;
}

// The order is higher trend, primary trend, momentum, matching Signals::votes in the header.
std::vector<int> Signals::votes() const { return {sign(higher.trend), sign(primary.trend), momentum_vote(rsi)}; }

std::optional<Signals> read_signals(const std::vector<Candle>& primary, const std::vector<Candle>& higher) {
  auto h = trend(higher);
  auto p = trend(primary);
  auto r = rsi(primary);
  auto a = atr(primary);
  // A non-positive ATR is refused here because levels_for needs a positive one to place a stop.
  if (!h || !p || !r || !a || *a <= 0) return std::nullopt;
  return Signals{*h, *p, *r, *a};
}

Decision decide(const Signals& signals, Direction requested) {
  const auto votes = signals.votes();
  int score = 0;
  for (int v : votes) score += v;
  Decision d;
  // A zero sum, e.g. +1, -1, 0, falls back to the requested side, which may itself be none.
  d.direction = score > 0 ? Direction::buy : score < 0 ? Direction::sell : requested;
  // With no side there is nothing to count, so agreeing, opposing and confidence stay zero.
  if (d.direction == Direction::none) return d;
  const int side = d.direction == Direction::buy ? 1 : -1;
  int agreement = 0;
  for (int v : votes) {
    if (v == side) ++d.agreeing;
    if (v == -side) ++d.opposing;
    agreement += v * side;
  }
  // With three agreeing votes, agreement is 3 and confidence is 0.5 + 0.39 = 0.89. On a tie
  // settled by the request, agreement is 0, which gives 0.5.
  d.confidence = round_to(std::clamp(0.5 + 0.13 * agreement, 0.1, 0.9), 2);
  // Because a tie takes the requested side, this is true only when the votes outweigh the trader's
  // choice.
  d.against_request = requested != Direction::none && requested != d.direction;
  return d;
}

std::optional<Levels> levels_for(Direction direction, const Quote& quote, double atr, const InstrumentSpec& spec) {
  if (direction == Direction::none || !quote.valid() || !(atr > 0)) return std::nullopt;
  const bool buy = direction == Direction::buy;
  const double unit = spec.tick_size > 0 ? spec.tick_size : std::pow(10.0, -spec.digits);
  // The minimum stop distance is honoured only when a tick size is known, since stops_level counts
  // ticks.
  const double min_distance = spec.stops_level > 0 && spec.tick_size > 0 ? spec.stops_level * spec.tick_size : 0;
  // One unit beyond the minimum so that rounding can never land on the limit.
  const double stop_distance = std::max(kStopAtr * atr, min_distance + unit);
  const double target_distance = std::max(kTargetAtr * atr, min_distance + unit);
  Levels l;
  l.entry = buy ? quote.ask : quote.bid;
  // Rounding goes away from the entry (a buy's stop down, a sell's stop up), so the distance never
  // shrinks. Example: buy at ask 1.10000 with ATR 0.0020 gives a stop of 1.09700 and a target of
  // 1.10500.
  l.stop_loss = buy ? to_grid(l.entry - stop_distance, spec, false) : to_grid(l.entry + stop_distance, spec, true);
  l.take_profit = buy ? to_grid(l.entry + target_distance, spec, true) : to_grid(l.entry - target_distance, spec, false);
  // A large ATR on a low price can push a buy's stop or a sell's target to zero or below.
  if (l.stop_loss <= 0 || l.take_profit <= 0) return std::nullopt;
  return l;
}

// Example: min 0.01 and step 0.01 with 0.237 requested gives n = floor(22.7) = 22, so the result
// is 0.01 + 0.22 = 0.23. Anything below the minimum gives 0.
double floor_to_lot_grid(double lots, const InstrumentSpec& spec) {
  const double base = spec.min_lot > 0 ? spec.min_lot : 0;
  const double step = spec.lot_step > 0 ? spec.lot_step : (spec.min_lot > 0 ? spec.min_lot : 0.01);
  if (spec.max_lot) lots = std::min(lots, *spec.max_lot);
  if (lots < base - 1e-12) return 0;
  const double n = std::floor((lots - base) / step + 1e-9);
  // Rounding to 8 decimals strips the float noise of base + n * step.
  return round_to(base + n * step, 8);
}

std::string notional_currency(const InstrumentSpec& spec) { return spec.forex ? spec.margin_currency : spec.profit_currency; }

Sizing size_position(const Levels& levels, const InstrumentSpec& spec, const AccountView& account, double risk_percent,
                     std::optional<double> profit_rate, std::optional<double> margin_rate) {
  Sizing s;
  // Stop distance times contract size is the loss per lot in the profit currency, then converted.
  // With no profit rate it is 0 and sizing ends as no_equity.
  const double loss_per_lot = profit_rate ? std::abs(levels.entry - levels.stop_loss) * spec.contract_size * *profit_rate : 0;
  if (!(account.equity > 0) || !(loss_per_lot > 0)) {
    s.note = SizeNote::no_equity;
    return s;
  }
  const double min_lot = spec.min_lot > 0 ? spec.min_lot : 0.01;
  const double budget = account.equity * risk_percent / 100;
  // Example: entry 1.10000, stop 1.09700, contract 100000 and rate 1 give 300 per lot. With 10000
  // equity at 1 percent the budget is 100, which gives 0.33 lots.
  double lots = floor_to_lot_grid(budget / loss_per_lot, spec);
  if (lots < min_lot - 1e-12) {
    // The minimum still fits when it risks at most twice the budget; beyond that
    // the trader has to choose a size knowing the risk.
    if (min_lot * loss_per_lot <= 2 * budget) {
      lots = min_lot;
      s.note = SizeNote::at_minimum;
    } else {
      s.note = SizeNote::too_risky;
      // too_risky reports what the minimum lot would risk but leaves lots empty.
      s.risk_amount = min_lot * loss_per_lot;
      s.risk_percent = s.risk_amount / account.equity * 100;
      return s;
    }
  }
  // Without a rate for the notional's currency the margin check is skipped and the risk-based size
  // stands.
  if (margin_rate) {
    double rate = spec.margin_rate;
    // Enforced leverage can only raise the margin fraction: leverage 100 makes it at least 0.01.
    if (account.leverage_enforced && account.leverage > 0) rate = std::max(rate, 1.0 / account.leverage);
    const double notional_per_lot = spec.forex ? spec.contract_size : spec.contract_size * levels.entry;
    const double margin_per_lot = notional_per_lot * *margin_rate * rate;
    if (margin_per_lot > 0 && lots * margin_per_lot > account.free_margin + 1e-9) {
      // Negative free margin is treated as zero, so nothing fits and the result is no_margin.
      const double fits = floor_to_lot_grid(std::max(account.free_margin, 0.0) / margin_per_lot, spec);
      if (fits < min_lot - 1e-12) {
        s.note = SizeNote::no_margin;
        return s;
      }
      lots = fits;
      s.note = SizeNote::margin_limited;
    }
  }
  s.lots = lots;
  // The amount is rounded for display, while the percentage uses the unrounded loss.
  s.risk_amount = round_to(lots * loss_per_lot, 2);
  s.risk_percent = lots * loss_per_lot / account.equity * 100;
  return s;
}

std::optional<double> conversion_rate(const std::string& from, const std::string& to, const QuoteLookup& quotes) {
  if (from == to) return 1.0;
  auto mid = [&](const std::string& symbol) -> std::optional<double> {
    auto q = quotes(symbol);
    if (!q || !q->valid()) return std::nullopt;
    return q->mid();
  };
  // A symbol is the two currency codes joined, e.g. EURUSD; its mid converts EUR into USD, and the
  // inverse of USDEUR does the same.
  if (auto m = mid(from + to)) return *m;
  if (auto m = mid(to + from)) return 1.0 / *m;
  // Example: EUR into JPY with neither EURJPY nor JPYEUR quoted multiplies EUR to USD by USD to
  // JPY. Both inner calls involve USD, so the recursion goes only one level deep.
  if (from != "USD" && to != "USD") {
    auto a = conversion_rate(from, "USD", quotes);
    auto b = conversion_rate("USD", to, quotes);
    if (a && b) return *a * *b;
  }
  return std::nullopt;
}

// Callers fetch quotes for exactly these symbols before calling conversion_rate. The list must
// therefore cover every pair it tries: both orders directly, then each currency against USD.
std::vector<std::string> conversion_symbols(const std::string& from, const std::string& to) {
  if (from == to) return {};
  std::vector<std::string> s{from + to, to + from};
  if (from != "USD" && to != "USD") {
    for (auto x : {from + "USD", "USD" + from, to + "USD", "USD" + to}) s.push_back(x);
  }
  return s;
}

}  // namespace kv::agent

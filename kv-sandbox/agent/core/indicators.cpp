/*
 * Computes indicator values over candles ordered oldest first, and classes the trend from them.
 * trend copies the closes into a plain series for two ema calls, takes atr at its default period,
 * and compares the gap between the two averages with a band scaled by that ATR. Each function
 * returns nullopt when the input is shorter than its window, and trend returns nullopt when any of
 * its three readings does.
 */
#include "indicators.hpp"

#include <algorithm>
#include <cmath>

namespace kv::agent {

std::optional<double> ema(const std::vector<double>& values, int period) {
  // Needs at least `period` values: the first `period` of them form the seed.
  if (period < 1 || values.size() < static_cast<std::size_t>(period)) return std::nullopt;
  double value = 0;
  for (int i = 0; i < period; ++i) value += values[static_cast<std::size_t>(i)];
  value /= period;
  // Example with period 3 over 1, 2, 3, 6: the seed is 2 and alpha is 0.5, so the result is 2 +
  // 0.5 × (6 − 2) = 4.
  const double alpha = 2.0 / (period + 1);
  for (std::size_t i = static_cast<std::size_t>(period); i < values.size(); ++i) value += alpha * (values[i] - value);
  return value;
}

std::optional<double> rsi(const std::vector<Candle>& candles, int period) {
  // `period` changes need `period` + 1 closes, because each change is taken against the previous
  // close.
  if (period < 1 || candles.size() < static_cast<std::size_t>(period) + 1) return std::nullopt;
  double gain = 0, loss = 0;
  // The seed averages the first `period` changes. A change of zero adds nothing to either side.
  for (int i = 1; i <= period; ++i) {
    const double d = candles[static_cast<std::size_t>(i)].close - candles[static_cast<std::size_t>(i) - 1].close;
    (d > 0 ? gain : loss) += std::abs(d);
  }
  gain /= period;
  loss /= period;
  // Wilder smoothing: each later change is given a weight of 1/period against the running
  // averages.
  for (std::size_t i = static_cast<std::size_t>(period) + 1; i < candles.size(); ++i) {
    const double d = candles[i].close - candles[i - 1].close;
    gain = (gain * (period - 1) + std::max(d, 0.0)) / period;
    loss = (loss * (period - 1) + std::max(-d, 0.0)) / period;
  }
  // A series with no losses reads 100. A completely flat series, with no gains either, reads 50
  // rather than dividing zero by zero.
  if (loss == 0) return gain == 0 ? 50.0 : 100.0;
  return 100.0 - 100.0 / (1.0 + gain / loss);
}

std::optional<double> atr(const std::vector<Candle>& candles, int period) {
  if (period < 1 || candles.size() < static_cast<std::size_t>(period) + 1) return std::nullopt;
  // True range reaches back to the previous close, so candle 0 only supplies a close. The seed
  // uses candles 1 through `period`.
  auto true_range = [&](std::size_t i) {
    const Candle& c = candles[i];
    const double prev = candles[i - 1].close;
    return std::max({c.high - c.low, std::abs(c.high - prev), std::abs(c.low - prev)});
  };
  double value = 0;
  for (std::size_t i = 1; i <= static_cast<std::size_t>(period); ++i) value += true_range(i);
  value /= period;
  for (std::size_t i = static_cast<std::size_t>(period) + 1; i < candles.size(); ++i)
    value = (value * (period - 1) + true_range(i)) / period;
  return value;
}

std::optional<TrendReading> trend(const std::vector<Candle>& candles, int fast, int slow, double band) {
  std::vector<double> closes;
  closes.reserve(candles.size());
  for (const auto& c : candles) closes.push_back(c.close);
  auto f = ema(closes, fast);
  auto s = ema(closes, slow);
  auto range = atr(candles);
  if (!f || !s || !range) return std::nullopt;
  TrendReading r{Trend::sideways, *f, *s};
  // Example: fast 101.5, slow 101.0 and ATR 4 with band 0.1 give a gap of 0.5 against a threshold
  // of 0.4, so the reading is up.
  const double gap = *f - *s;
  if (gap > band * *range) r.trend = Trend::up;
  else if (gap < -band * *range) r.trend = Trend::down;
  return r;
}

}  // namespace kv::agent

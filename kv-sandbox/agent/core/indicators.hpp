#pragma once
// Indicators over candles, oldest first: exponential averages, Wilder's RSI and
// ATR, and the trend they describe. Each answers nothing when there are too few
// candles rather than a number from a partial window.
#include <cstdint>
#include <optional>
#include <vector>

namespace kv::agent {

struct Candle {
  std::int64_t ts = 0;  // open time, seconds
  double open = 0, high = 0, low = 0, close = 0, volume = 0;
};

// Last value of the EMA of `period` over the values; seeded with the simple
// average of the first `period` values.
std::optional<double> ema(const std::vector<double>& values, int period);
// Wilder's relative strength index of the closes (0..100).
std::optional<double> rsi(const std::vector<Candle>& candles, int period = 14);
// Wilder's average true range.
std::optional<double> atr(const std::vector<Candle>& candles, int period = 14);

enum class Trend { down = -1, sideways = 0, up = 1 };

struct TrendReading {
  Trend trend = Trend::sideways;
  double fast = 0, slow = 0;  // the two averages
};
// Fast EMA above the slow one by more than `band` ATRs is an up-trend, below by
// more than that a down-trend, anything closer sideways.
std::optional<TrendReading> trend(const std::vector<Candle>& candles, int fast = 20, int slow = 50, double band = 0.1);

}  // namespace kv::agent

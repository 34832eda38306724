#pragma once
// Price and volume arithmetic shared by validation, simulation and accounting.
#include <cmath>
#include <optional>

namespace kv::engine {

// Decimals used to print prices: 0..10 kept, anything else falls back to 5.
inline int effective_digits(std::optional<int> digits) {
  if (!digits) return 0;
  return (*digits >= 0 && *digits <= 10) ? *digits : 5;
}

// Smallest price step: the tick size when positive, else 10^-digits.
inline double point_size(double tick_size, int digits) {
  return tick_size > 0 ? tick_size : std::pow(10.0, -digits);
}

inline bool on_tick(double price, double tick_size) {
  if (!std::isfinite(price)) return false;
  if (!(tick_size > 0)) return true;
  const double q = price / tick_size;
  return std::fabs(q - std::round(q)) <= 1e-9 * std::max(1.0, std::fabs(q) * 1e-6) + 1e-9;
}

inline double round_to_tick(double price, double tick_size) {
  if (!(tick_size > 0)) return price;
  // Round through the tick count, then clean binary noise to 10 decimals.
  const double snapped = std::round(price / tick_size) * tick_size;
  return std::round(snapped * 1e10) / 1e10;
}

inline double round_money(double v) { return std::round(v * 100.0) / 100.0; }
inline double round_lots(double v) { return std::round(v * 1e8) / 1e8; }

struct LotRules {
  double min_lot = 0.01;
  double lot_step = 0.01;
  std::optional<double> max_lot;
};

// Volume > 0, within [min, max] and a whole number of steps counted from min.
inline bool lots_valid(double lots, const LotRules& r) {
  if (!std::isfinite(lots) || lots <= 0) return false;
  if (lots < r.min_lot - 1e-12) return false;
  if (r.max_lot && lots > *r.max_lot + 1e-12) return false;
  const double base = r.min_lot > 0 ? r.min_lot : 0.0;
  if (r.lot_step > 0) {
    const double steps = (lots - base) / r.lot_step;
    if (std::fabs(steps - std::round(steps)) > 1e-9) return false;
  }
  return true;
}

// Minimum distance of stop loss / take profit from the reference price.
inline double min_stop_distance(double stops_level, double tick_size) {
  return (stops_level > 0 && tick_size > 0) ? stops_level * tick_size : 0.0;
}

}  // namespace kv::engine

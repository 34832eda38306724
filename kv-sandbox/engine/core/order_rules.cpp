/*
 * Pure checks and triggers for orders and positions: volume and tick-grid validation, stop
 * distances, pending placement and triggering, exits, trailing stops and partial closes. Each
 * check returns the Rejection of the first rule that fails, or nothing. Buys enter at the ask and
 * exit at the bid, sells the reverse.
 */
#include "order_rules.hpp"

#include <cmath>

namespace kv::engine {

std::optional<Rejection> check_lots(const Instrument& inst, double lots) {
  // lots_valid decides; the tests below repeat its order only to pick the message.
  if (lots_valid(lots, inst.lots)) return std::nullopt;
  if (!std::isfinite(lots) || lots <= 0) return Rejection{Reject::InvalidVolume, "volume must be positive"};
  if (lots < inst.lots.min_lot - 1e-12) return Rejection{Reject::InvalidVolume, "below minimum lot"};
  if (inst.lots.max_lot && lots > *inst.lots.max_lot + 1e-12)
    return Rejection{Reject::InvalidVolume, "above maximum lot"};
  return Rejection{Reject::InvalidVolume, "not a multiple of the lot step"};
}

std::optional<Rejection> check_on_tick(const Instrument& inst, std::optional<double> price, const char* field) {
  if (!price) return std::nullopt;
  if (!std::isfinite(*price) || *price <= 0) return Rejection{Reject::InvalidPrice, std::string(field) + " must be positive"};
  if (!on_tick(*price, inst.tick_size)) return Rejection{Reject::InvalidPrice, std::string(field) + " is off the tick grid"};
  return std::nullopt;
}

std::optional<Rejection> check_sl_tp(Side side, double r, double d, std::optional<double> sl,
                                     std::optional<double> tp) {
  if (side == Side::Buy) {
    // A buy stop loss may be at most R - D: R 1.1000 and D 0.0010 allow 1.0990 but reject 1.0991.
    if (sl && *sl >= r - d + 1e-12) return Rejection{Reject::InvalidSlBuy, {}};
    if (tp && *tp <= r + d - 1e-12) return Rejection{Reject::InvalidTpBuy, {}};
  } else {
    if (sl && *sl <= r + d - 1e-12) return Rejection{Reject::InvalidSlSell, {}};
    if (tp && *tp >= r - d + 1e-12) return Rejection{Reject::InvalidTpSell, {}};
  }
  return std::nullopt;
}

std::optional<Rejection> check_placement(Side side, OrderType type, double price, const Quote& q) {
  // With no usable quote there is nothing to compare, so placement passes.
  if (!q.valid()) return std::nullopt;
  bool ok = true;
  switch (type) {
    // With ask 1.1000 a buy limit at 1.0990 passes but one at 1.1000 is refused, as it would fill
    // at once.
    case OrderType::Limit: ok = side == Side::Buy ? price < q.ask : price > q.bid; break;
    case OrderType::Stop:
    case OrderType::StopLimit: ok = side == Side::Buy ? price > q.ask : price < q.bid; break;
    case OrderType::Market: break;
  }
  if (ok) return std::nullopt;
  return Rejection{Reject::PendingWouldTriggerNow, {}};
}

std::optional<Rejection> check_quote(const std::optional<Quote>& q, int64_t now_ms) {
  if (!q) return Rejection{Reject::NoQuoteAvailable, {}};
  if (!std::isfinite(q->bid) || !std::isfinite(q->ask) || !q->valid()) return Rejection{Reject::InvalidQuote, {}};
  if (now_ms - q->ts_ms > kStaleQuoteMs) return Rejection{Reject::StaleQuote, {}};
  return std::nullopt;
}

bool order_triggers(Side side, OrderType type, double price, const Quote& q) {
  if (!q.valid()) return false;
  switch (type) {
    case OrderType::Limit: return side == Side::Buy ? q.ask <= price : q.bid >= price;
    case OrderType::Stop:
    case OrderType::StopLimit: return side == Side::Buy ? q.ask >= price : q.bid <= price;
    case OrderType::Market: return true;
  }
  return false;
}

ExitReason exit_hit(const Position& p, const Quote& q) {
  if (!q.valid()) return ExitReason::None;
  const double px = closing_price(p.side, q);
  if (p.side == Side::Buy) {
    // Stop loss is tested first, so a quote meeting both levels reports StopLoss.
    if (p.stop_loss && px <= *p.stop_loss) return ExitReason::StopLoss;
    if (p.take_profit && px >= *p.take_profit) return ExitReason::TakeProfit;
  } else {
    if (p.stop_loss && px >= *p.stop_loss) return ExitReason::StopLoss;
    if (p.take_profit && px <= *p.take_profit) return ExitReason::TakeProfit;
  }
  return ExitReason::None;
}

std::optional<double> trailed_stop(const Position& p, const Quote& q, double tick_size) {
  if (p.trailing == TrailingType::None || !(p.trailing_value > 0) || !q.valid()) return std::nullopt;
  const double px = closing_price(p.side, q);
  // Pips takes trailing_value as a price distance; percent takes a share of the closing price, 2
  // at bid 1.2000 giving 0.024.
  const double distance = p.trailing == TrailingType::Pips ? p.trailing_value : px * p.trailing_value / 100.0;
  if (p.side == Side::Buy) {
    // Round down so the stop never sits closer than the chosen distance.
    double candidate = px - distance;
    // The 1e-9 nudge keeps a value already on the grid from losing a tick to float error; bid
    // 1.10003, distance 0.0002, tick 0.0001 gives 1.0998.
    if (tick_size > 0) candidate = round_to_tick(std::floor(candidate / tick_size + 1e-9) * tick_size, tick_size);
    // Only a forward move is returned: above the current stop, or any positive level when none is
    // set.
    if (candidate > 0 && (!p.stop_loss || candidate > *p.stop_loss + 1e-12)) return candidate;
  } else {
    double candidate = px + distance;
    if (tick_size > 0) candidate = round_to_tick(std::ceil(candidate / tick_size - 1e-9) * tick_size, tick_size);
    if (!p.stop_loss || candidate < *p.stop_loss - 1e-12) return candidate;
  }
  return std::nullopt;
}

std::optional<Rejection> check_reduce(const Instrument& inst, double open_lots, double lots) {
  if (!std::isfinite(lots) || lots <= 0) return Rejection{Reject::InvalidVolume, "volume must be positive"};
  if (lots >= open_lots - 1e-12) return Rejection{Reject::InvalidVolume, "use close to close the full volume"};
  const double step = inst.lots.lot_step > 0 ? inst.lots.lot_step : inst.lots.min_lot;
  // Step falls back to min_lot; this grid is counted from zero, not from min_lot as in lots_valid.
  auto on_step = [&](double v) { return !(step > 0) || std::fabs(v - std::round(v / step) * step) < 1e-9; };
  if (lots < inst.lots.min_lot - 1e-12) return Rejection{Reject::InvalidVolume, "below minimum lot"};
  if (!on_step(lots)) return Rejection{Reject::InvalidVolume, "not a multiple of the lot step"};
  // Rounding before the checks keeps float noise out of the step test: 1.00 minus 0.70 is treated
  // as 0.30.
  const double rest = round_lots(open_lots - lots);
  if (rest < inst.lots.min_lot - 1e-12 || !on_step(rest))
    return Rejection{Reject::InvalidVolume, "remaining volume would be below the minimum lot"};
  return std::nullopt;
}

}  // namespace kv::engine

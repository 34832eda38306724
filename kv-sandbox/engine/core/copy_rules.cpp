/*
 * Pure copy-trading rules, kept with no state. They cover the string forms of the three enums, the
 * table deciding which step a follower gets, lot arithmetic for mirrored opens and reductions, the
 * fee above a high-water mark, and rejection-to-reason codes. Callers pass in the relationship,
 * equities and lot rules. Volumes go through round_lots and money through round_money.
 */
#include "copy_rules.hpp"

#include <algorithm>
#include <cmath>

namespace kv::engine {

const char* to_string(CopyStatus s) {
  switch (s) {
    case CopyStatus::Active: return "active";
    case CopyStatus::Paused: return "paused";
    case CopyStatus::Stopped: return "stopped";
    case CopyStatus::ProviderDisconnected: return "provider_disconnected";
    case CopyStatus::CloseOnly: return "close_only";
  }
  // Reached only for a value outside the enumerators.
  return "stopped";
}

// Compares the text with each to_string form, so only those exact five strings parse. Any other
// spelling or case gives nullopt.
std::optional<CopyStatus> parse_copy_status(std::string_view s) {
  for (auto c : {CopyStatus::Active, CopyStatus::Paused, CopyStatus::Stopped, CopyStatus::ProviderDisconnected,
                 CopyStatus::CloseOnly})
    if (s == to_string(c)) return c;
  return std::nullopt;
}

const char* to_string(ProviderAction a) {
  switch (a) {
    case ProviderAction::Open: return "open";
    case ProviderAction::Increase: return "increase";
    case ProviderAction::Reduce: return "reduce";
    case ProviderAction::Close: return "close";
    case ProviderAction::Modify: return "modify";
  }
  return "open";
}

const char* to_string(MirrorStep s) {
  switch (s) {
    case MirrorStep::Open: return "open";
    case MirrorStep::Reduce: return "reduce";
    case MirrorStep::Close: return "close";
    case MirrorStep::Modify: return "modify";
    case MirrorStep::Skip: return "skip";
  }
  return "skip";
}

MirrorStep mirror_step(ProviderAction action, CopyStatus status, bool holds, bool copy_sl_tp) {
  // Stopped and disconnected copies skip before the action is even looked at. Paused and CloseOnly
  // copies skip Open and Increase but still follow Reduce, Close and, with copy_sl_tp, Modify, and
  // then only when the follower holds the mirror.
  if (status == CopyStatus::Stopped || status == CopyStatus::ProviderDisconnected) return MirrorStep::Skip;
  switch (action) {
    case ProviderAction::Open:
    case ProviderAction::Increase: return status == CopyStatus::Active ? MirrorStep::Open : MirrorStep::Skip;
    case ProviderAction::Reduce: return holds ? MirrorStep::Reduce : MirrorStep::Skip;
    case ProviderAction::Close: return holds ? MirrorStep::Close : MirrorStep::Skip;
    case ProviderAction::Modify: return holds && copy_sl_tp ? MirrorStep::Modify : MirrorStep::Skip;
  }
  return MirrorStep::Skip;
}

namespace {
// Down to the grid counted from the minimum lot.
double floor_to_grid(double lots, const LotRules& r) {
  if (r.lot_step <= 0) return round_lots(lots);
  // Counts whole steps above min_lot, and the 1e-9 keeps a value already on the grid from dropping
  // a step. With min 0.01, step 0.01 and 0.237 lots, floor(22.7) = 22 steps, giving 0.23.
  const double steps = std::floor((lots - r.min_lot) / r.lot_step + 1e-9);
  return round_lots(r.min_lot + steps * r.lot_step);
}
}  // namespace

double mirror_open_lots(const CopyRelationship& r, double provider_lots, double provider_equity,
                        double follower_equity, const LotRules& lots) {
  double raw = 0;
  if (r.fixed_sizing) {
    raw = r.fixed_lots * r.risk_multiplier;
  } else {
    // The negated comparisons also reject NaN. Proportional sizing needs all three values
    // positive.
    if (!(provider_equity > 0) || !(follower_equity > 0) || !(provider_lots > 0)) return 0;
    // Provider 1 lot, follower equity 5000, allocation 0.5, provider equity 10000 and multiplier 2
    // give 1 × 0.25 × 2 = 0.5 lots.
    raw = provider_lots * (follower_equity * r.allocation_pct / provider_equity) * r.risk_multiplier;
  }
  if (!std::isfinite(raw) || raw <= 0) return 0;
  // A size below the minimum opens the minimum and is not floored. max_lot caps the result
  // afterwards, whichever branch produced it.
  double out = raw < lots.min_lot ? lots.min_lot : floor_to_grid(raw, lots);
  if (lots.max_lot) out = std::min(out, *lots.max_lot);
  return round_lots(out);
}

double mirror_reduce_lots(double follower_lots, double provider_before, double provider_closed, const LotRules& lots) {
  if (!(provider_before > 0) || !(provider_closed > 0) || !(follower_lots > 0)) return 0;
  // When the provider closes all of its position (within 1e-12), the whole follower position
  // closes.
  if (provider_closed >= provider_before - 1e-12) return follower_lots;
  const double raw = follower_lots * provider_closed / provider_before;
  // Reductions round to the nearest step, unlike opens, which floor. Follower 0.07 lots with the
  // provider closing 1 of 3 gives 0.0233, then round(2.33) = 2 steps of 0.01, which is 0.02.
  double out = lots.lot_step > 0 ? round_lots(std::round(raw / lots.lot_step) * lots.lot_step) : round_lots(raw);
  if (out <= 1e-12) return 0;
  // When what would remain is below min_lot, the whole position goes instead, so no sub-minimum
  // rest is left behind.
  if (follower_lots - out < lots.min_lot - 1e-12) return follower_lots;
  return out;
}

FeeCharge performance_fee(double cumulative_profit, double hwm, double rate_pct, double broker_share) {
  FeeCharge f;
  // The mark rises to the profit even when no fee is charged. Profit 1500, mark 1000, rate 20 and
  // share 0.3 give gross 100, broker 30, net 70 and a new mark of 1500.
  f.high_water_mark = std::max(hwm, cumulative_profit);
  if (!(cumulative_profit > hwm) || !(rate_pct > 0)) return f;
  f.gross = round_money((cumulative_profit - hwm) * rate_pct / 100.0);
  f.broker_cut = round_money(f.gross * broker_share);
  f.net = round_money(f.gross - f.broker_cut);
  return f;
}

// Several kinds share one reason code. Any kind not listed falls back to reject_code.
std::string mirror_reason(const Rejection& r) {
  switch (r.kind) {
    case Reject::InsufficientMargin: return "INSUFFICIENT_MARGIN";
    case Reject::NoQuoteAvailable:
    case Reject::InvalidQuote: return "NO_QUOTE";
    case Reject::StaleQuote: return "NO_FRESH_QUOTE";
    case Reject::UnknownInstrument:
    case Reject::SymbolMismatch: return "UNKNOWN_INSTRUMENT";
    case Reject::TradingDisabled: return "TRADING_DISABLED";
    case Reject::MarketClosed: return "INSTRUMENT_FROZEN";
    case Reject::LiquidationPending: return "STOP_OUT_LEVEL";
    case Reject::SubAccountNotFound:
    case Reject::AccountInactive: return "NO_ACCOUNT";
    case Reject::InvalidVolume: return "LEVERAGE_LIMIT";
    default: return reject_code(r.kind);
  }
}

// allocation_pct is a fraction in (0, 1] and risk_multiplier is in (0, 10]. A drawdown that is
// absent or exactly 0 passes, and any other value must lie in 1..100.
std::optional<std::string> check_copy_parameters(double allocation_pct, double risk_multiplier,
                                                 std::optional<double> max_drawdown_pct) {
  if (!std::isfinite(allocation_pct) || allocation_pct <= 0 || allocation_pct > 1)
    return "allocation_pct must be a fraction above 0 and at most 1";
  if (!std::isfinite(risk_multiplier) || risk_multiplier <= 0 || risk_multiplier > 10)
    return "risk_multiplier must be above 0 and at most 10";
  if (max_drawdown_pct && *max_drawdown_pct != 0 &&
      (!std::isfinite(*max_drawdown_pct) || *max_drawdown_pct < 1 || *max_drawdown_pct > 100))
    return "max_drawdown_pct must be null, 0 or from 1 to 100";
  return std::nullopt;
}

}  // namespace kv::engine

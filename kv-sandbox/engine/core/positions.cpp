// Closing (fully or in part) and editing open positions.
#include "trading_core.hpp"

#include <algorithm>
#include <cmath>

#include "core_view.hpp"

namespace kv::engine {

// p is taken by value and the result is written into the view's Change, not into the core. P&L is
// converted from the instrument's profit currency into the account currency, falling back to the
// unconverted figure when conversion yields nothing. A missing account or instrument leaves P&L at
// 0, but the lots are still reduced.
void TradingCore::close_in(View& v, Position p, double price, int64_t now_ms, double lots) {
  const SubAccount* acc = v.sub(p.sub_account_id);
  const Instrument* inst = market_.instrument(p.instrument_id);
  double pnl = 0;
  if (acc && inst) {
    Quote at{price, price, now_ms};
    const double raw = raw_profit(*inst, p.side, lots, p.entry, at);
    pnl = round_money(market_.convert(raw, profit_currency_of(*inst), acc->currency).value_or(raw));
  }
  p.pnl_closed = round_money(p.pnl_closed + pnl);
  p.lots = round_lots(p.lots - lots);
  p.updated_at_ms = now_ms;
  // The small threshold treats floating residue after rounding as fully closed.
  if (p.lots <= 1e-12) {
    p.open = false;
    p.lots = lots;  // a closed row shows the volume closed last
    p.close_price = price;
    p.closed_at_ms = now_ms;
    p.pnl_floating = 0;
    p.margin = 0;
  } else if (acc) {
    // A partial close keeps the position open, revalued for its remaining lots.
    value_position(p, *acc);
  }
  if (acc) {
    SubAccount& s = v.sub_mut(p.sub_account_id);
    // realized_delta accumulates per sub-account, so several closes within one Change add up.
    s.balance = round_money(s.balance + pnl);
    v.c.realized_delta[s.id] += pnl;
  }
  // The event is queued before the move, because the move empties p.sub_account_id.
  v.c.events.push_back({Event::Kind::PositionsChanged, p.sub_account_id});
  v.c.positions[p.id] = std::move(p);
}

// A position that belongs to another sub-account is reported as not found. All lots are closed at
// the side's closing price from a quote that check_quote accepted.
Result<Change> TradingCore::close_position(const std::string& sub, const std::string& id, int64_t now_ms) {
  const Position* p = position(id);
  if (!p || p->sub_account_id != sub) return unexpected(Rejection{Reject::OrderNotFound, {}});
  if (!market_.is_open(p->instrument_id)) return unexpected(Rejection{Reject::MarketClosed, p->symbol});
  auto q = market_.quote(p->instrument_id);
  if (auto r = check_quote(q, now_ms)) return unexpected(*r);
  Change c;
  View v{*this, c};
  close_in(v, *p, closing_price(p->side, *q), now_ms, p->lots);
  return c;
}

// The requested lots are checked against the position's current lots before the market and quote
// checks. They are rounded before closing.
Result<Change> TradingCore::reduce_position(const std::string& sub, const std::string& id, double lots,
                                            int64_t now_ms) {
  const Position* p = position(id);
  if (!p || p->sub_account_id != sub) return unexpected(Rejection{Reject::OrderNotFound, {}});
  const Instrument* inst = market_.instrument(p->instrument_id);
  if (!inst) return unexpected(Rejection{Reject::UnknownInstrument, {}});
  if (auto r = check_reduce(*inst, p->lots, lots)) return unexpected(*r);
  if (!market_.is_open(p->instrument_id)) return unexpected(Rejection{Reject::MarketClosed, p->symbol});
  auto q = market_.quote(p->instrument_id);
  if (auto r = check_quote(q, now_ms)) return unexpected(*r);
  Change c;
  View v{*this, c};
  close_in(v, *p, closing_price(p->side, *q), now_ms, round_lots(lots));
  return c;
}

// stop_loss and take_profit are replaced outright, so passing nullopt clears them. Passing no
// trailing edit leaves trailing as it was, while TrailingType::None clears it. Nothing is written
// to the core; the returned Change holds the new position.
Result<Change> TradingCore::modify_position(const std::string& sub, const std::string& id, std::optional<double> sl,
                                            std::optional<double> tp, std::optional<TrailingEdit> trailing,
                                            int64_t now_ms) {
  const Position* p = position(id);
  if (!p || p->sub_account_id != sub) return unexpected(Rejection{Reject::OrderNotFound, {}});
  const Instrument* inst = market_.instrument(p->instrument_id);
  if (!inst) return unexpected(Rejection{Reject::UnknownInstrument, {}});
  if (auto r = check_on_tick(*inst, sl, "stop_loss")) return unexpected(*r);
  if (auto r = check_on_tick(*inst, tp, "take_profit")) return unexpected(*r);
  // Levels must lie beyond the price the position would close at now, so they cannot fire at once.
  auto q = market_.quote(p->instrument_id);
  // Without a valid quote, the entry price stands in as the reference for the distance check.
  const double reference = q && q->valid() ? closing_price(p->side, *q) : p->entry;
  if (auto r = check_sl_tp(p->side, reference, inst->stop_distance(), sl, tp)) return unexpected(*r);
  Position next = *p;
  next.stop_loss = sl;
  next.take_profit = tp;
  if (trailing) {
    if (trailing->type == TrailingType::None) {
      next.trailing = TrailingType::None;
      next.trailing_value = 0;
    } else if (!(trailing->value > 0) || !std::isfinite(trailing->value)) {
      return unexpected(Rejection{Reject::InvalidTrailing, "distance must be positive"});
    } else if (trailing->type == TrailingType::Percent) {
      if (trailing->value >= 100) return unexpected(Rejection{Reject::InvalidTrailing, "percent must be below 100"});
      next.trailing = TrailingType::Percent;
      next.trailing_value = trailing->value;
    } else {
      // A pip distance is in points and is stored as a price distance. Example: 150 points with
      // point 0.00001 is stored as 0.0015.
      if (inst->stops_level > 0 && trailing->value < inst->stops_level)
        return unexpected(Rejection{Reject::InvalidTrailing, "distance below the stops level"});
      next.trailing = TrailingType::Pips;
      next.trailing_value = round_to_tick(trailing->value * inst->point(), inst->point());
    }
  }
  next.updated_at_ms = now_ms;
  Change c;
  c.positions[id] = std::move(next);
  c.events.push_back({Event::Kind::PositionsChanged, sub});
  return c;
}

}  // namespace kv::engine

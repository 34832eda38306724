// What the market does to the book each cycle: pending triggers, stops, trailing,
// margin call, stop-out and the drawdown limit; and the checks before opening.
#include "trading_core.hpp"

#include <algorithm>
#include <cmath>

#include "core_view.hpp"

namespace kv::engine {

std::optional<Rejection> TradingCore::check_account_for_open(const SubAccount& acc) const {
  if (acc.status != "active") return Rejection{Reject::AccountInactive, acc.status};
  if (acc.close_only) return Rejection{Reject::DailyDrawdownBreach, {}};
  if (liquidating_.count(acc.id)) return Rejection{Reject::LiquidationPending, {}};
  return std::nullopt;
}

Change TradingCore::on_market(int64_t now_ms) {
  Change c;
  View v{*this, c};
  // Pending orders: expired locks, triggers, stop-limit conversion, fills.
  for (const auto& [id, base] : orders_) {
    Order o = base;
    if (o.locked_at_ms && now_ms - *o.locked_at_ms >= kLockTimeoutMs) {
      o.locked_at_ms.reset();
      c.orders[id] = o;
    }
    if (o.locked_at_ms || !o.price || !market_.is_open(o.instrument_id)) continue;
    auto q = market_.quote(o.instrument_id);
    if (!q || !q->valid() || now_ms - q->ts_ms > kStaleQuoteMs) continue;
    if (!order_triggers(o.side, o.type, *o.price, *q)) continue;
    if (o.type == OrderType::StopLimit) {
      o.type = OrderType::Limit;
      o.price = o.stop_limit_price;
      o.stop_limit_price.reset();
      o.updated_at_ms = now_ms;
      c.orders[id] = o;
      c.events.push_back({Event::Kind::PositionsChanged, o.sub_account_id});
      if (!order_triggers(o.side, o.type, *o.price, *q)) continue;
    }
    if (auto r = fill_in(v, o, *q, now_ms)) {
      // It cannot be filled (e.g. not enough free margin now): cancelled, and the
      // owner is told why, rather than left waiting for a fill that cannot come.
      o.status = OrderStatus::Cancelled;
      o.locked_at_ms.reset();
      o.updated_at_ms = now_ms;
      c.orders[id] = o;
      c.events.push_back({Event::Kind::OrderCancelled, o.sub_account_id, 0, r->wire(), o.id, o.instrument_id});
    }
    c.events.push_back({Event::Kind::PositionsChanged, o.sub_account_id});
  }
  // Open positions: trailing stops move first, then stop loss and take profit fire.
  for (const auto& [id, base] : positions_) {
    if (!market_.is_open(base.instrument_id)) continue;
    auto q = market_.quote(base.instrument_id);
    if (!q || !q->valid() || now_ms - q->ts_ms > kStaleQuoteMs) continue;
    const Instrument* inst = market_.instrument(base.instrument_id);
    Position p = base;
    bool moved = false;
    if (auto sl = trailed_stop(p, *q, inst ? inst->tick_size : 0)) {
      p.stop_loss = sl;
      p.updated_at_ms = now_ms;
      moved = true;
    }
    if (exit_hit(p, *q) != ExitReason::None) {
      close_in(v, p, closing_price(p.side, *q), now_ms, p.lots);
    } else if (moved) {
      c.positions[id] = p;
      c.events.push_back({Event::Kind::PositionsChanged, p.sub_account_id});
    }
  }
  // Margin call and stop-out, per account holding positions.
  for (const auto& [sub_id, ids] : positions_by_sub_) {
    if (ids.empty()) continue;
    AccountMetrics m = metrics_in(v, sub_id);
    SubAccount& acc = subs_.at(sub_id);
    if (m.equity > acc.peak_equity) acc.peak_equity = m.equity;  // derived; stored lazily by the caller
    if (acc.risk_max_drawdown_pct > 0 && !acc.close_only && acc.peak_equity > 0 &&
        (acc.peak_equity - m.equity) / acc.peak_equity * 100 >= acc.risk_max_drawdown_pct) {
      v.sub_mut(sub_id).close_only = true;
      c.events.push_back({Event::Kind::AccountChanged, sub_id});
    }
    const bool called = m.margin_level && *m.margin_level <= kMarginCallLevel;
    if (called && !margin_called_.count(sub_id))
      c.events.push_back({Event::Kind::MarginCall, sub_id, *m.margin_level});
    // Notification state only: a crossing is announced once until the level recovers.
    if (called) margin_called_.insert(sub_id);
    else margin_called_.erase(sub_id);
    if (!(m.margin_level && *m.margin_level <= kStopOutLevel)) liquidating_.erase(sub_id);
    while (m.margin_level && *m.margin_level <= kStopOutLevel) {
      // Close the largest loser whose market can execute now.
      std::optional<Position> worst;
      bool blocked = false;
      for (auto p : v.open_positions(sub_id)) {
        auto q = market_.quote(p.instrument_id);
        if (!market_.is_open(p.instrument_id) || !q || !q->valid() || now_ms - q->ts_ms > kStaleQuoteMs) {
          blocked = true;
          continue;
        }
        value_position(p, *v.sub(sub_id));
        if (!worst || p.pnl_floating < worst->pnl_floating) worst = p;
      }
      if (!worst) {
        if (blocked && !liquidating_.count(sub_id))
          c.events.push_back({Event::Kind::LiquidationPending, sub_id, *m.margin_level, "no_price"});
        break;
      }
      auto q = market_.quote(worst->instrument_id);
      close_in(v, *worst, closing_price(worst->side, *q), now_ms, worst->lots);
      m = metrics_in(v, sub_id);
    }
  }
  return c;
}

}  // namespace kv::engine

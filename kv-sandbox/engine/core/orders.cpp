// Placing, filling, cancelling, locking and editing orders.
#include "trading_core.hpp"

#include <algorithm>
#include <cmath>

#include "core_view.hpp"
#include "costs.hpp"

namespace kv::engine {

// Opens the position of a fill at the quote's side, after the margin check.
std::optional<Rejection> TradingCore::fill_in(View& v, Order o, const Quote& q, int64_t now_ms) {
  const SubAccount* acc = v.sub(o.sub_account_id);
  const Instrument* inst = market_.instrument(o.instrument_id);
  // A missing sub-account is reported as UnknownInstrument too.
  if (!acc || !inst) return Rejection{Reject::UnknownInstrument, {}};
  Position p;
  // The position gets its own id and ticket, separate from the order's.
  p.id = new_id_();
  p.sub_account_id = o.sub_account_id;
  p.instrument_id = o.instrument_id;
  p.symbol = inst->symbol;
  p.ticket = next_ticket();
  p.side = o.side;
  p.lots = p.original_lots = o.lots;
  // Entry is the current quote, ask for a buy and bid for a sell, whatever trigger price a pending
  // order had.
  p.entry = opening_price(o.side, q);
  p.stop_loss = o.stop_loss;
  p.take_profit = o.take_profit;
  p.opened_at_ms = p.updated_at_ms = now_ms;
  // The margin test below reads p.margin after this valuation, so the call must stay before it.
  value_position(p, *acc);
  // The round-turn commission is paid when the position opens, in the account's currency.
  const double commission_usd_value = commission_usd(*inst, p.lots);
  double commission = 0;
  if (commission_usd_value > 0) {
    // 7 USD of commission on an account in EUR at 1.1 USD per EUR becomes 6.36 after round_money.
    auto converted = market_.convert(commission_usd_value, "USD", acc->currency);
    if (!converted) return Rejection{Reject::NoQuoteAvailable, "no rate for the commission"};
    commission = round_money(*converted);
  }
  // Metrics are taken before the position and commission are added, so free margin must cover
  // both: 500 free with margin 480 and commission 30 is refused.
  const AccountMetrics before = metrics_in(v, acc->id);
  if (p.margin + commission > before.free_margin + 1e-9) return Rejection{Reject::InsufficientMargin, {}};
  p.commission = commission;
  // Booking comes only after the margin test passes.
  if (commission > 0)
    book(v, acc->id, "commission", -commission, "Commission #" + std::to_string(p.ticket), p.id, now_ms);
  o.status = OrderStatus::Filled;
  o.position_id = p.id;
  o.updated_at_ms = now_ms;
  // created_id names the position, replacing any order id set earlier.
  v.c.created_id = p.id;
  v.c.positions[p.id] = std::move(p);
  v.c.orders[o.id] = std::move(o);
  return std::nullopt;
}

Result<Change> TradingCore::place_order(const NewOrder& req, int64_t now_ms) {
  const SubAccount* acc = sub(req.sub_account_id);
  if (!acc) return unexpected(Rejection{Reject::SubAccountNotFound, {}});
  if (auto r = check_account_for_open(*acc)) return unexpected(*r);
  const Instrument* inst = market_.instrument(req.instrument_id);
  if (!inst) return unexpected(Rejection{Reject::UnknownInstrument, {}});
  // An optional symbol must name the same instrument under any spelling; "eur/usd" matches EURUSD.
  if (!req.symbol.empty() && symbol_key(req.symbol) != symbol_key(inst->symbol))
    return unexpected(Rejection{Reject::SymbolMismatch, {}});
  if (!inst->trading_enabled) return unexpected(Rejection{Reject::TradingDisabled, {}});
  // This refusal carries the symbol as its text.
  if (!market_.is_open(inst->id)) return unexpected(Rejection{Reject::MarketClosed, inst->symbol});
  const bool pending = req.type != OrderType::Market;
  // Pending orders take only an empty time in force or "gtc"; market orders skip the test.
  if (pending && !req.time_in_force.empty() && req.time_in_force != "gtc")
    return unexpected(Rejection{Reject::UnsupportedTimeInForce, {}});
  if (auto r = check_lots(*inst, req.lots)) return unexpected(*r);
  if (pending && !req.price) return unexpected(Rejection{Reject::PriceRequired, {}});
  if (req.type == OrderType::StopLimit && !req.stop_limit_price) return unexpected(Rejection{Reject::StopLimitPriceRequired, {}});
  // Fields are checked in this order and the first failure names the rejection; absent values
  // pass.
  for (auto [value, name] : {std::pair{req.price, "price"}, std::pair{req.stop_limit_price, "stop_limit_price"},
                             std::pair{req.stop_loss, "stop_loss"}, std::pair{req.take_profit, "take_profit"}}) {
    if (!pending && std::string_view(name) == "price") continue;  // market orders ignore a stray price
    if (!pending && std::string_view(name) == "stop_limit_price") continue;
    if (auto r = check_on_tick(*inst, value, name)) return unexpected(*r);
  }
  if (req.type == OrderType::StopLimit) {
    // A buy stop-limit needs its limit at or below the stop price, a sell at or above: buy stop
    // 1.1000 with limit 1.1005 is refused.
    const bool ok = req.side == Side::Buy ? *req.stop_limit_price <= *req.price : *req.stop_limit_price >= *req.price;
    if (!ok) return unexpected(Rejection{Reject::InvalidStopLimitPrices, {}});
  }
  const auto quote = market_.quote(inst->id);
  const double d = inst->stop_distance();
  Change c;
  View v{*this, c};
  // A market order is checked against the live quote and filled within the same change, never
  // stored as pending.
  if (!pending) {
    if (auto r = check_quote(quote, now_ms)) return unexpected(*r);
    // Market SL/TP are measured from the side's opening price, a buy's from the ask.
    if (auto r = check_sl_tp(req.side, opening_price(req.side, *quote), d, req.stop_loss, req.take_profit)) return unexpected(*r);
    Order o;
    o.id = new_id_();
    o.sub_account_id = acc->id;
    o.instrument_id = inst->id;
    o.symbol = inst->symbol;
    // updated_at_ms is left to fill_in, which also marks the order filled.
    o.ticket = next_ticket();
    o.side = req.side;
    o.type = OrderType::Market;
    o.lots = req.lots;
    o.stop_loss = req.stop_loss;
    o.take_profit = req.take_profit;
    o.comment = req.comment;
    o.placed_at_ms = now_ms;
    if (auto r = fill_in(v, o, *quote, now_ms)) return unexpected(*r);
    c.events.push_back({Event::Kind::PositionsChanged, acc->id});
    return c;
  }
  // A stop-limit measures SL/TP from its limit price; other pending types from the trigger price.
  const double reference = req.type == OrderType::StopLimit ? *req.stop_limit_price : *req.price;
  if (auto r = check_sl_tp(req.side, reference, d, req.stop_loss, req.take_profit)) return unexpected(*r);
  // With no quote the immediate-trigger test is skipped; it is given the trigger price, not the
  // limit.
  if (quote)
    if (auto r = check_placement(req.side, req.type, *req.price, *quote)) return unexpected(*r);
  Order o;
  o.id = new_id_();
  o.sub_account_id = acc->id;
  o.instrument_id = inst->id;
  o.symbol = inst->symbol;
  o.ticket = next_ticket();
  o.side = req.side;
  o.type = req.type;
  o.lots = req.lots;
  o.price = req.price;
  // A stop-limit price sent with another type is dropped.
  o.stop_limit_price = req.type == OrderType::StopLimit ? req.stop_limit_price : std::nullopt;
  o.stop_loss = req.stop_loss;
  o.take_profit = req.take_profit;
  o.comment = req.comment;
  o.placed_at_ms = o.updated_at_ms = now_ms;
  c.created_id = o.id;
  c.orders[o.id] = std::move(o);
  c.events.push_back({Event::Kind::PositionsChanged, acc->id});
  return c;
}

// Books the realised part of a close into the position and the balance.
Result<Change> TradingCore::cancel_order(const std::string& sub, const std::string& id, int64_t now_ms) {
  const Order* o = order(id);
  // An order of another sub-account reads as not found, like a missing id.
  if (!o || o->sub_account_id != sub) return unexpected(Rejection{Reject::OrderNotFound, {}});
  Order next = *o;
  // Cancelling also clears the lock, so a cancelled order is left unlocked.
  next.status = OrderStatus::Cancelled;
  next.locked_at_ms.reset();
  next.updated_at_ms = now_ms;
  Change c;
  c.orders[id] = std::move(next);
  c.events.push_back({Event::Kind::PositionsChanged, sub});
  return c;
}

Result<Change> TradingCore::lock_order(const std::string& sub, const std::string& id, int64_t now_ms) {
  const Order* o = order(id);
  if (!o || o->sub_account_id != sub) return unexpected(Rejection{Reject::OrderNotFound, {}});
  // A lock younger than kLockTimeoutMs refuses a new one; an older lock is overwritten with
  // now_ms.
  if (o->locked_at_ms && now_ms - *o->locked_at_ms < kLockTimeoutMs) return unexpected(Rejection{Reject::OrderLocked, {}});
  Order next = *o;
  next.locked_at_ms = now_ms;
  next.updated_at_ms = now_ms;
  Change c;
  // Locking emits no event, unlike cancel and modify.
  c.orders[id] = std::move(next);
  return c;
}

Result<Change> TradingCore::unlock_order(const std::string& sub, const std::string& id, int64_t now_ms) {
  const Order* o = order(id);
  if (!o || o->sub_account_id != sub) return unexpected(Rejection{Reject::OrderNotFound, {}});
  Change c;
  // An order that is not locked gives an empty Change rather than a rejection.
  if (!o->locked_at_ms) return c;
  Order next = *o;
  next.locked_at_ms.reset();
  next.updated_at_ms = now_ms;
  c.orders[id] = std::move(next);
  return c;
}

Result<Change> TradingCore::modify_order(const std::string& sub, const std::string& id, const OrderEdit& e,
                                         int64_t now_ms) {
  const Order* o = order(id);
  if (!o || o->sub_account_id != sub) return unexpected(Rejection{Reject::OrderNotFound, {}});
  const Instrument* inst = market_.instrument(o->instrument_id);
  if (!inst) return unexpected(Rejection{Reject::UnknownInstrument, {}});
  // An edit replaces all four prices; a stop loss or take profit missing from the edit removes the
  // stored one.
  if (!e.price) return unexpected(Rejection{Reject::PriceRequired, {}});
  if (o->type == OrderType::StopLimit && !e.stop_limit_price) return unexpected(Rejection{Reject::StopLimitPriceRequired, {}});
  for (auto [value, name] : {std::pair{e.price, "price"}, std::pair{e.stop_limit_price, "stop_limit_price"},
                             std::pair{e.stop_loss, "stop_loss"}, std::pair{e.take_profit, "take_profit"}})
    if (auto r = check_on_tick(*inst, value, name)) return unexpected(*r);
  // For types other than stop-limit an edited stop-limit price is ignored and stored as none.
  std::optional<double> limit = o->type == OrderType::StopLimit ? e.stop_limit_price : std::nullopt;
  if (limit) {
    const bool ok = o->side == Side::Buy ? *limit <= *e.price : *limit >= *e.price;
    if (!ok) return unexpected(Rejection{Reject::InvalidStopLimitPrices, {}});
  }
  const double reference = limit ? *limit : *e.price;
  if (auto r = check_sl_tp(o->side, reference, inst->stop_distance(), e.stop_loss, e.take_profit)) return unexpected(*r);
  // Placement is re-tested so an edited trigger cannot already be crossed by the current quote;
  // with no quote the edit passes.
  if (auto q = market_.quote(o->instrument_id))
    if (auto r = check_placement(o->side, o->type, *e.price, *q)) return unexpected(*r);
  Order next = *o;
  next.price = e.price;
  next.stop_limit_price = limit;
  next.stop_loss = e.stop_loss;
  next.take_profit = e.take_profit;
  next.updated_at_ms = now_ms;
  Change c;
  c.orders[id] = std::move(next);
  c.events.push_back({Event::Kind::PositionsChanged, sub});
  return c;
}

}  // namespace kv::engine

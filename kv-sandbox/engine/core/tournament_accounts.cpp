// Closing a sub-account to trading (a tournament's start and end bell).
#include <cmath>

#include "core_view.hpp"
#include "trading_core.hpp"

namespace kv::engine {

Result<Change> TradingCore::close_to_trading(const std::string& id, const std::string& status, int64_t now_ms) {
  const SubAccount* s = sub(id);
  if (!s) return refuse(Reject::SubAccountNotFound);
  if (status != "active" && status != "suspended" && status != "closed")
    return refuse(Reject::BadRequest, "status must be active, suspended or closed");
  Change c;
  View v{*this, c};
  // Every open position closes at the price of the moment, market open or not: the
  // latest quote stands for the instrument's price when the bell rings. Without any
  // quote the position closes where it opened (no profit either way).
  for (const Position* p : open_positions(id)) {
    auto q = market_.quote(p->instrument_id);
    const double price = q && q->valid() ? closing_price(p->side, *q) : p->entry;
    close_in(v, *p, price, now_ms, p->lots);
  }
  for (const Order* o : pending_orders(id)) {
    Order next = *o;
    next.status = OrderStatus::Cancelled;
    next.locked_at_ms.reset();
    next.updated_at_ms = now_ms;
    c.orders[o->id] = std::move(next);
  }
  SubAccount& acc = v.sub_mut(id);
  acc.status = status;
  acc.close_only = false;
  c.events.push_back({Event::Kind::PositionsChanged, id});
  c.events.push_back({Event::Kind::AccountChanged, id});
  return c;
}

}  // namespace kv::engine

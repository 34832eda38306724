// State, lookups, valuation and applying a stored Change.
#include "trading_core.hpp"

#include <algorithm>
#include <cmath>

#include "core_view.hpp"

namespace kv::engine {

TradingCore::TradingCore(MarketView& market, std::function<std::string()> new_id)
    : market_(market), new_id_(std::move(new_id)) {}

// The MarketView is held by reference, so it must outlive the core.
void TradingCore::load(MasterAccount m) { masters_[m.id] = std::move(m); }
// Recovery raises the login counter past every loaded login, and lifts peak_equity to at least the
// balance so it never starts below it.
void TradingCore::load(SubAccount s) {
  next_login_ = std::max(next_login_, s.login_number + 1);
  if (s.peak_equity < s.balance) s.peak_equity = s.balance;
  subs_[s.id] = std::move(s);
}
// The ticket counter advances even for closed positions, so new tickets never reuse a stored one.
// Only open positions stay in memory, and orders below follow the same rule with pending as the
// kept state.
void TradingCore::load(Position p) {
  next_ticket_ = std::max(next_ticket_, p.ticket + 1);
  if (!p.open) return;
  positions_by_sub_[p.sub_account_id].insert(p.id);
  positions_[p.id] = std::move(p);
}
void TradingCore::load(Order o) {
  next_ticket_ = std::max(next_ticket_, o.ticket + 1);
  if (o.status != OrderStatus::Pending) return;
  orders_by_sub_[o.sub_account_id].insert(o.id);
  orders_[o.id] = std::move(o);
}

// Lookups answer a pointer into the map, or null; the pointer dangles once apply erases that row.
const SubAccount* TradingCore::sub(const std::string& id) const {
  auto it = subs_.find(id);
  return it == subs_.end() ? nullptr : &it->second;
}
const MasterAccount* TradingCore::master(const std::string& id) const {
  auto it = masters_.find(id);
  return it == masters_.end() ? nullptr : &it->second;
}
// A row owned by another user answers null, exactly like a missing one.
const SubAccount* TradingCore::owned_sub(const std::string& user, const std::string& id) const {
  const SubAccount* s = sub(id);
  return s && s->user_id == user ? s : nullptr;
}
const MasterAccount* TradingCore::owned_master(const std::string& user, const std::string& id) const {
  const MasterAccount* m = master(id);
  return m && m->user_id == user ? m : nullptr;
}
const Position* TradingCore::position(const std::string& id) const {
  auto it = positions_.find(id);
  return it == positions_.end() ? nullptr : &it->second;
}
const Order* TradingCore::order(const std::string& id) const {
  auto it = orders_.find(id);
  return it == orders_.end() ? nullptr : &it->second;
}
std::vector<const Position*> TradingCore::open_positions(const std::string& sub) const {
  std::vector<const Position*> out;
  if (auto it = positions_by_sub_.find(sub); it != positions_by_sub_.end())
    for (const auto& id : it->second) out.push_back(&positions_.at(id));
  // The per-account sets are ordered by id string, so the list is sorted again by ticket.
  std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->ticket < b->ticket; });
  return out;
}
std::vector<const Order*> TradingCore::pending_orders(const std::string& sub) const {
  std::vector<const Order*> out;
  if (auto it = orders_by_sub_.find(sub); it != orders_by_sub_.end())
    for (const auto& id : it->second) out.push_back(&orders_.at(id));
  std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->ticket < b->ticket; });
  return out;
}
std::vector<const SubAccount*> TradingCore::subs_of_master(const std::string& master) const {
  std::vector<const SubAccount*> out;
  // Scans every sub-account, then orders the master's ones by creation time.
  for (const auto& [id, s] : subs_)
    if (s.master_id == master) out.push_back(&s);
  std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->created_at_ms < b->created_at_ms; });
  return out;
}
double TradingCore::realized(const std::string& sub) const {
  auto it = realized_.find(sub);
  return it == realized_.end() ? 0.0 : it->second;
}

// Profit and margin in the account's currency at the latest quote; values are kept
// when a conversion rate is momentarily missing.
void TradingCore::value_position(Position& p, const SubAccount& acc) const {
  const Instrument* inst = market_.instrument(p.instrument_id);
  auto q = market_.quote(p.instrument_id);
  // Without an instrument or a valid quote, or when a conversion to the account currency fails,
  // the previous pnl_floating and margin stay.
  if (!inst || !q || !q->valid()) return;
  if (auto pnl = market_.convert(raw_profit(*inst, p.side, p.lots, p.entry, *q), profit_currency_of(*inst), acc.currency))
    p.pnl_floating = round_money(*pnl);
  if (auto m = margin_usd(*inst, p.lots, *q, acc.leverage, acc.leverage_enforced, market_))
    if (auto conv = market_.convert(*m, "USD", acc.currency)) p.margin = round_money(*conv);
}

AccountMetrics TradingCore::metrics_in(const View& v, const std::string& sub) const {
  AccountMetrics m;
  const SubAccount* acc = v.sub(sub);
  if (!acc) return m;
  m.balance = acc->balance;
  // p is a copy, so valuing here leaves stored positions untouched. Positions and the account come
  // from the View, so rows of the pending Change count.
  for (auto p : v.open_positions(sub)) {
    value_position(p, *acc);
    // Commission and swaps are booked into the balance when charged.
    m.profit_unrealized += p.pnl_floating;
    m.margin_used += p.margin;
  }
  m.profit_unrealized = round_money(m.profit_unrealized);
  m.margin_used = round_money(m.margin_used);
  m.equity = round_money(m.balance + m.profit_unrealized);
  m.free_margin = round_money(m.equity - m.margin_used);
  // Example: equity 1500 and margin 1000 give round(15000) / 100 = 150.00 percent; without margin
  // the level stays unset.
  if (m.margin_used > 0) m.margin_level = std::round(m.equity / m.margin_used * 10000.0) / 100.0;
  double realized = this->realized(sub);
  // Realised profit booked by the pending Change is added to what is already stored.
  if (auto it = v.c.realized_delta.find(sub); it != v.c.realized_delta.end()) realized += it->second;
  m.profit_realized = round_money(realized);
  return m;
}

AccountMetrics TradingCore::metrics(const std::string& sub) const {
  // An empty Change makes the View show the stored state only.
  Change none;
  View v{*this, none};
  return metrics_in(v, sub);
}

// Updates stored positions in place; positions whose sub-account is not loaded are skipped.
void TradingCore::revalue() {
  for (auto& [id, p] : positions_) {
    auto it = subs_.find(p.sub_account_id);
    if (it != subs_.end()) value_position(p, it->second);
  }
}


// Rows replace the stored ones whole. A position that is no longer open, or an order no longer
// pending, is removed from memory and from its account's index.
void TradingCore::apply(const Change& c) {
  for (const auto& [id, m] : c.masters) masters_[id] = m;
  for (const auto& [id, s] : c.subs) subs_[id] = s;
  for (const auto& [id, p] : c.positions) {
    if (p.open) {
      positions_[id] = p;
      positions_by_sub_[p.sub_account_id].insert(id);
    } else {
      positions_.erase(id);
      positions_by_sub_[p.sub_account_id].erase(id);
    }
  }
  for (const auto& [id, o] : c.orders) {
    if (o.status == OrderStatus::Pending) {
      orders_[id] = o;
      orders_by_sub_[o.sub_account_id].insert(id);
    } else {
      orders_.erase(id);
      orders_by_sub_[o.sub_account_id].erase(id);
    }
  }
  // Deltas add to the running total rather than replacing it.
  for (const auto& [sub, delta] : c.realized_delta) realized_[sub] += delta;
  for (const auto& e : c.events) {
    if (e.kind == Event::Kind::LiquidationPending) liquidating_.insert(e.sub_account_id);
  }
  // The liquidation flag lasts until the level is back above the stop-out level.
  std::set<std::string> touched;
  // Only accounts this Change touched are checked again. This comes after all rows are written
  // because metrics reads the stored state. An account leaves liquidation when it has no margin or
  // a level above kStopOutLevel (50 %).
  for (const auto& e : c.events) touched.insert(e.sub_account_id);
  for (const auto& [id, s] : c.subs) touched.insert(id);
  for (const auto& sub_id : touched) {
    if (!liquidating_.count(sub_id)) continue;
    const AccountMetrics m = metrics(sub_id);
    if (!m.margin_level || *m.margin_level > kStopOutLevel) liquidating_.erase(sub_id);
  }
}

}  // namespace kv::engine

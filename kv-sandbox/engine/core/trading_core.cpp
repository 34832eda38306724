#include "trading_core.hpp"

#include <algorithm>
#include <cmath>

namespace kv::engine {

struct TradingCore::View {
  const TradingCore& core;
  Change& c;

  const Position* pos(const std::string& id) const {
    if (auto it = c.positions.find(id); it != c.positions.end()) return &it->second;
    auto it = core.positions_.find(id);
    return it == core.positions_.end() ? nullptr : &it->second;
  }
  const Order* order(const std::string& id) const {
    if (auto it = c.orders.find(id); it != c.orders.end()) return &it->second;
    auto it = core.orders_.find(id);
    return it == core.orders_.end() ? nullptr : &it->second;
  }
  const SubAccount* sub(const std::string& id) const {
    if (auto it = c.subs.find(id); it != c.subs.end()) return &it->second;
    auto it = core.subs_.find(id);
    return it == core.subs_.end() ? nullptr : &it->second;
  }
  SubAccount& sub_mut(const std::string& id) {
    auto it = c.subs.find(id);
    if (it == c.subs.end()) it = c.subs.emplace(id, core.subs_.at(id)).first;
    return it->second;
  }
  std::vector<Position> open_positions(const std::string& sub) const {
    std::vector<Position> out;
    if (auto it = core.positions_by_sub_.find(sub); it != core.positions_by_sub_.end())
      for (const auto& id : it->second)
        if (!c.positions.count(id)) out.push_back(core.positions_.at(id));
    for (const auto& [id, p] : c.positions)
      if (p.sub_account_id == sub && p.open) out.push_back(p);
    return out;
  }
};

const char* to_string(Side s) { return s == Side::Buy ? "buy" : "sell"; }
const char* to_string(OrderType t) {
  switch (t) {
    case OrderType::Market: return "market";
    case OrderType::Limit: return "limit";
    case OrderType::Stop: return "stop";
    case OrderType::StopLimit: return "stop_limit";
  }
  return "market";
}
const char* to_string(TrailingType t) {
  return t == TrailingType::Pips ? "pips" : t == TrailingType::Percent ? "percent" : "";
}
const char* to_string(OrderStatus s) {
  switch (s) {
    case OrderStatus::Pending: return "pending";
    case OrderStatus::Filled: return "filled";
    case OrderStatus::Cancelled: return "cancelled";
    case OrderStatus::Rejected: return "rejected";
  }
  return "pending";
}
std::optional<Side> parse_side(std::string_view s) {
  if (s == "buy") return Side::Buy;
  if (s == "sell") return Side::Sell;
  return std::nullopt;
}
std::optional<OrderType> parse_order_type(std::string_view s) {
  if (s == "market") return OrderType::Market;
  if (s == "limit") return OrderType::Limit;
  if (s == "stop") return OrderType::Stop;
  if (s == "stop_limit") return OrderType::StopLimit;
  return std::nullopt;
}

TradingCore::TradingCore(MarketView& market, std::function<std::string()> new_id)
    : market_(market), new_id_(std::move(new_id)) {}

void TradingCore::load(MasterAccount m) { masters_[m.id] = std::move(m); }
void TradingCore::load(SubAccount s) {
  next_login_ = std::max(next_login_, s.login_number + 1);
  if (s.peak_equity < s.balance) s.peak_equity = s.balance;
  subs_[s.id] = std::move(s);
}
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

const SubAccount* TradingCore::sub(const std::string& id) const {
  auto it = subs_.find(id);
  return it == subs_.end() ? nullptr : &it->second;
}
const MasterAccount* TradingCore::master(const std::string& id) const {
  auto it = masters_.find(id);
  return it == masters_.end() ? nullptr : &it->second;
}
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
  for (auto p : v.open_positions(sub)) {
    value_position(p, *acc);
    m.profit_unrealized += p.pnl_floating - p.commission + p.swap;
    m.margin_used += p.margin;
  }
  m.profit_unrealized = round_money(m.profit_unrealized);
  m.margin_used = round_money(m.margin_used);
  m.equity = round_money(m.balance + m.profit_unrealized);
  m.free_margin = round_money(m.equity - m.margin_used);
  if (m.margin_used > 0) m.margin_level = std::round(m.equity / m.margin_used * 10000.0) / 100.0;
  double realized = this->realized(sub);
  if (auto it = v.c.realized_delta.find(sub); it != v.c.realized_delta.end()) realized += it->second;
  m.profit_realized = round_money(realized);
  return m;
}

AccountMetrics TradingCore::metrics(const std::string& sub) const {
  Change none;
  View v{*this, none};
  return metrics_in(v, sub);
}

void TradingCore::revalue() {
  for (auto& [id, p] : positions_) {
    auto it = subs_.find(p.sub_account_id);
    if (it != subs_.end()) value_position(p, it->second);
  }
}

Result<Change> TradingCore::check_account_for_open(const SubAccount& acc) const {
  if (acc.status != "active") return Rejection{Reject::AccountInactive, acc.status};
  if (acc.close_only) return Rejection{Reject::DailyDrawdownBreach, {}};
  if (liquidating_.count(acc.id)) return Rejection{Reject::LiquidationPending, {}};
  return Change{};
}

// Opens the position of a fill at the quote's side, after the margin check.
std::optional<Rejection> TradingCore::fill_in(View& v, Order o, const Quote& q, int64_t now_ms) {
  const SubAccount* acc = v.sub(o.sub_account_id);
  const Instrument* inst = market_.instrument(o.instrument_id);
  if (!acc || !inst) return Rejection{Reject::UnknownInstrument, {}};
  Position p;
  p.id = new_id_();
  p.sub_account_id = o.sub_account_id;
  p.instrument_id = o.instrument_id;
  p.symbol = inst->symbol;
  p.ticket = next_ticket();
  p.side = o.side;
  p.lots = p.original_lots = o.lots;
  p.entry = opening_price(o.side, q);
  p.stop_loss = o.stop_loss;
  p.take_profit = o.take_profit;
  p.opened_at_ms = p.updated_at_ms = now_ms;
  value_position(p, *acc);
  const AccountMetrics before = metrics_in(v, acc->id);
  if (p.margin > before.free_margin + 1e-9) return Rejection{Reject::InsufficientMargin, {}};
  o.status = OrderStatus::Filled;
  o.position_id = p.id;
  o.updated_at_ms = now_ms;
  v.c.created_id = p.id;
  v.c.positions[p.id] = std::move(p);
  v.c.orders[o.id] = std::move(o);
  return std::nullopt;
}

Result<Change> TradingCore::place_order(const NewOrder& req, int64_t now_ms) {
  const SubAccount* acc = sub(req.sub_account_id);
  if (!acc) return Rejection{Reject::SubAccountNotFound, {}};
  if (auto r = check_account_for_open(*acc); !r.ok()) return r;
  const Instrument* inst = market_.instrument(req.instrument_id);
  if (!inst) return Rejection{Reject::UnknownInstrument, {}};
  if (!req.symbol.empty() && symbol_key(req.symbol) != symbol_key(inst->symbol))
    return Rejection{Reject::SymbolMismatch, {}};
  if (!inst->trading_enabled) return Rejection{Reject::TradingDisabled, {}};
  if (!market_.is_open(inst->id)) return Rejection{Reject::MarketClosed, inst->symbol};
  const bool pending = req.type != OrderType::Market;
  if (pending && !req.time_in_force.empty() && req.time_in_force != "gtc")
    return Rejection{Reject::UnsupportedTimeInForce, {}};
  if (auto r = check_lots(*inst, req.lots)) return *r;
  if (pending && !req.price) return Rejection{Reject::PriceRequired, {}};
  if (req.type == OrderType::StopLimit && !req.stop_limit_price) return Rejection{Reject::StopLimitPriceRequired, {}};
  for (auto [value, name] : {std::pair{req.price, "price"}, std::pair{req.stop_limit_price, "stop_limit_price"},
                             std::pair{req.stop_loss, "stop_loss"}, std::pair{req.take_profit, "take_profit"}}) {
    if (!pending && std::string_view(name) == "price") continue;  // market orders ignore a stray price
    if (!pending && std::string_view(name) == "stop_limit_price") continue;
    if (auto r = check_on_tick(*inst, value, name)) return *r;
  }
  if (req.type == OrderType::StopLimit) {
    const bool ok = req.side == Side::Buy ? *req.stop_limit_price <= *req.price : *req.stop_limit_price >= *req.price;
    if (!ok) return Rejection{Reject::InvalidStopLimitPrices, {}};
  }
  const auto quote = market_.quote(inst->id);
  const double d = inst->stop_distance();
  Change c;
  View v{*this, c};
  if (!pending) {
    if (auto r = check_quote(quote, now_ms)) return *r;
    if (auto r = check_sl_tp(req.side, opening_price(req.side, *quote), d, req.stop_loss, req.take_profit)) return *r;
    Order o;
    o.id = new_id_();
    o.sub_account_id = acc->id;
    o.instrument_id = inst->id;
    o.symbol = inst->symbol;
    o.ticket = next_ticket();
    o.side = req.side;
    o.type = OrderType::Market;
    o.lots = req.lots;
    o.stop_loss = req.stop_loss;
    o.take_profit = req.take_profit;
    o.comment = req.comment;
    o.placed_at_ms = now_ms;
    if (auto r = fill_in(v, o, *quote, now_ms)) return *r;
    c.events.push_back({Event::Kind::PositionsChanged, acc->id});
    return c;
  }
  const double reference = req.type == OrderType::StopLimit ? *req.stop_limit_price : *req.price;
  if (auto r = check_sl_tp(req.side, reference, d, req.stop_loss, req.take_profit)) return *r;
  if (quote)
    if (auto r = check_placement(req.side, req.type, *req.price, *quote)) return *r;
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
  if (p.lots <= 1e-12) {
    p.open = false;
    p.lots = lots;  // a closed row shows the volume closed last
    p.close_price = price;
    p.closed_at_ms = now_ms;
    p.pnl_floating = 0;
    p.margin = 0;
  } else if (acc) {
    value_position(p, *acc);
  }
  if (acc) {
    SubAccount& s = v.sub_mut(p.sub_account_id);
    s.balance = round_money(s.balance + pnl);
    v.c.realized_delta[s.id] += pnl;
  }
  v.c.events.push_back({Event::Kind::PositionsChanged, p.sub_account_id});
  v.c.positions[p.id] = std::move(p);
}

Result<Change> TradingCore::close_position(const std::string& sub, const std::string& id, int64_t now_ms) {
  const Position* p = position(id);
  if (!p || p->sub_account_id != sub) return Rejection{Reject::OrderNotFound, {}};
  if (!market_.is_open(p->instrument_id)) return Rejection{Reject::MarketClosed, p->symbol};
  auto q = market_.quote(p->instrument_id);
  if (auto r = check_quote(q, now_ms)) return *r;
  Change c;
  View v{*this, c};
  close_in(v, *p, closing_price(p->side, *q), now_ms, p->lots);
  return c;
}

Result<Change> TradingCore::reduce_position(const std::string& sub, const std::string& id, double lots,
                                            int64_t now_ms) {
  const Position* p = position(id);
  if (!p || p->sub_account_id != sub) return Rejection{Reject::OrderNotFound, {}};
  const Instrument* inst = market_.instrument(p->instrument_id);
  if (!inst) return Rejection{Reject::UnknownInstrument, {}};
  if (auto r = check_reduce(*inst, p->lots, lots)) return *r;
  if (!market_.is_open(p->instrument_id)) return Rejection{Reject::MarketClosed, p->symbol};
  auto q = market_.quote(p->instrument_id);
  if (auto r = check_quote(q, now_ms)) return *r;
  Change c;
  View v{*this, c};
  close_in(v, *p, closing_price(p->side, *q), now_ms, round_lots(lots));
  return c;
}

Result<Change> TradingCore::modify_position(const std::string& sub, const std::string& id, std::optional<double> sl,
                                            std::optional<double> tp, std::optional<TrailingEdit> trailing,
                                            int64_t now_ms) {
  const Position* p = position(id);
  if (!p || p->sub_account_id != sub) return Rejection{Reject::OrderNotFound, {}};
  const Instrument* inst = market_.instrument(p->instrument_id);
  if (!inst) return Rejection{Reject::UnknownInstrument, {}};
  if (auto r = check_on_tick(*inst, sl, "stop_loss")) return *r;
  if (auto r = check_on_tick(*inst, tp, "take_profit")) return *r;
  // Levels must lie beyond the price the position would close at now, so they cannot fire at once.
  auto q = market_.quote(p->instrument_id);
  const double reference = q && q->valid() ? closing_price(p->side, *q) : p->entry;
  if (auto r = check_sl_tp(p->side, reference, inst->stop_distance(), sl, tp)) return *r;
  Position next = *p;
  next.stop_loss = sl;
  next.take_profit = tp;
  if (trailing) {
    if (trailing->type == TrailingType::None) {
      next.trailing = TrailingType::None;
      next.trailing_value = 0;
    } else if (!(trailing->value > 0) || !std::isfinite(trailing->value)) {
      return Rejection{Reject::InvalidTrailing, "distance must be positive"};
    } else if (trailing->type == TrailingType::Percent) {
      if (trailing->value >= 100) return Rejection{Reject::InvalidTrailing, "percent must be below 100"};
      next.trailing = TrailingType::Percent;
      next.trailing_value = trailing->value;
    } else {
      if (inst->stops_level > 0 && trailing->value < inst->stops_level)
        return Rejection{Reject::InvalidTrailing, "distance below the stops level"};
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

Result<Change> TradingCore::cancel_order(const std::string& sub, const std::string& id, int64_t now_ms) {
  const Order* o = order(id);
  if (!o || o->sub_account_id != sub) return Rejection{Reject::OrderNotFound, {}};
  Order next = *o;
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
  if (!o || o->sub_account_id != sub) return Rejection{Reject::OrderNotFound, {}};
  if (o->locked_at_ms && now_ms - *o->locked_at_ms < kLockTimeoutMs) return Rejection{Reject::OrderLocked, {}};
  Order next = *o;
  next.locked_at_ms = now_ms;
  next.updated_at_ms = now_ms;
  Change c;
  c.orders[id] = std::move(next);
  return c;
}

Result<Change> TradingCore::unlock_order(const std::string& sub, const std::string& id, int64_t now_ms) {
  const Order* o = order(id);
  if (!o || o->sub_account_id != sub) return Rejection{Reject::OrderNotFound, {}};
  Change c;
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
  if (!o || o->sub_account_id != sub) return Rejection{Reject::OrderNotFound, {}};
  const Instrument* inst = market_.instrument(o->instrument_id);
  if (!inst) return Rejection{Reject::UnknownInstrument, {}};
  if (!e.price) return Rejection{Reject::PriceRequired, {}};
  if (o->type == OrderType::StopLimit && !e.stop_limit_price) return Rejection{Reject::StopLimitPriceRequired, {}};
  for (auto [value, name] : {std::pair{e.price, "price"}, std::pair{e.stop_limit_price, "stop_limit_price"},
                             std::pair{e.stop_loss, "stop_loss"}, std::pair{e.take_profit, "take_profit"}})
    if (auto r = check_on_tick(*inst, value, name)) return *r;
  std::optional<double> limit = o->type == OrderType::StopLimit ? e.stop_limit_price : std::nullopt;
  if (limit) {
    const bool ok = o->side == Side::Buy ? *limit <= *e.price : *limit >= *e.price;
    if (!ok) return Rejection{Reject::InvalidStopLimitPrices, {}};
  }
  const double reference = limit ? *limit : *e.price;
  if (auto r = check_sl_tp(o->side, reference, inst->stop_distance(), e.stop_loss, e.take_profit)) return *r;
  if (auto q = market_.quote(o->instrument_id))
    if (auto r = check_placement(o->side, o->type, *e.price, *q)) return *r;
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

Result<Change> TradingCore::create_sub_account(const std::string& user, const NewSubAccount& req, int64_t now_ms) {
  const MasterAccount* m = owned_master(user, req.master_id);
  if (!m) return Rejection{Reject::NotFound, "master account"};
  if (req.account_type != "real" && req.account_type != "demo")
    return Rejection{Reject::BadRequest, "account_type must be real or demo"};
  if (req.currency != "USD" && req.currency != "EUR" && req.currency != "MXN")
    return Rejection{Reject::BadRequest, "display_currency must be USD, EUR or MXN"};
  if (req.leverage != 50 && req.leverage != 100 && req.leverage != 200 && req.leverage != 500)
    return Rejection{Reject::BadRequest, "leverage must be 50, 100, 200 or 500"};
  double initial = 0;
  if (req.account_type == "demo") {
    initial = req.initial_deposit.value_or(10000.0);
    if (!std::isfinite(initial) || initial < 0 || initial > 10000000)
      return Rejection{Reject::BadRequest, "initial_deposit must be between 0 and 10000000"};
    initial = round_money(initial);
  }
  int active = 0;
  for (const auto* s : subs_of_master(m->id)) active += s->status != "closed";
  if (active >= kMaxSubAccounts) return Rejection{Reject::BadRequest, "sub-account limit reached"};
  SubAccount s;
  s.id = new_id_();
  s.master_id = m->id;
  s.user_id = user;
  s.login_number = req.login_number > 0 ? req.login_number : next_login_++;
  s.account_type = req.account_type;
  s.currency = req.currency;
  s.leverage = req.leverage;
  s.balance = initial;
  s.demo_initial_balance = req.account_type == "demo" ? initial : 10000;
  s.peak_equity = initial;
  s.created_at_ms = now_ms;
  Change c;
  c.created_id = s.id;
  if (initial > 0) {
    LedgerEntry e;
    e.id = new_id_();
    e.master_id = m->id;
    e.sub_account_id = s.id;
    e.type = "demo_funding";
    e.amount = initial;
    e.currency = s.currency;
    e.ticket = next_ticket();
    e.comment = "Demo account initial funding";
    e.created_at_ms = now_ms;
    c.ledger.push_back(std::move(e));
  }
  c.subs[s.id] = std::move(s);
  return c;
}

Result<Change> TradingCore::set_display_currency(const std::string& master, const std::string& currency) {
  static const std::set<std::string> kAllowed = {"USD", "EUR", "GBP", "CHF", "NZD", "CNY", "MXN", "ZAR"};
  const MasterAccount* m = this->master(master);
  if (!m) return Rejection{Reject::NotFound, "master account"};
  if (!kAllowed.count(currency)) return Rejection{Reject::BadRequest, "unsupported display_currency"};
  Change c;
  MasterAccount next = *m;
  next.display_currency = currency;
  c.masters[master] = std::move(next);
  return c;
}

Result<Change> TradingCore::close_sub_account(const std::string& id, int64_t now_ms) {
  (void)now_ms;
  const SubAccount* s = sub(id);
  if (!s) return Rejection{Reject::SubAccountNotFound, {}};
  if (s->status == "closed") return Rejection{Reject::SubAlreadyClosed, {}};
  if (!open_positions(id).empty()) return Rejection{Reject::SubHasOpenPositions, {}};
  if (!pending_orders(id).empty()) return Rejection{Reject::SubHasPendingOrders, {}};
  // Demo money is not the user's to withdraw, so only real balances block closing.
  if (s->account_type == "real" && std::fabs(s->balance) >= 0.005) return Rejection{Reject::SubHasBalance, {}};
  Change c;
  SubAccount next = *s;
  next.status = "closed";
  c.subs[id] = std::move(next);
  return c;
}

Result<Change> TradingCore::set_max_drawdown(const std::string& id, double pct) {
  const SubAccount* s = sub(id);
  if (!s) return Rejection{Reject::SubAccountNotFound, {}};
  if (!std::isfinite(pct) || pct < 0 || pct > 100)
    return Rejection{Reject::BadRequest, "risk_max_drawdown_pct must be between 0 and 100"};
  Change c;
  SubAccount next = *s;
  next.risk_max_drawdown_pct = pct;
  // A limit raised above the current drawdown (or removed) lifts the close-only mode it caused.
  const AccountMetrics m = metrics(id);
  const double dd = next.peak_equity > 0 ? std::max(0.0, (next.peak_equity - m.equity) / next.peak_equity * 100) : 0;
  if (next.close_only && (pct == 0 || dd < pct)) next.close_only = false;
  c.subs[id] = std::move(next);
  c.events.push_back({Event::Kind::AccountChanged, id});
  return c;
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
      o.status = OrderStatus::Rejected;
      o.updated_at_ms = now_ms;
      c.orders[id] = o;
      c.events.push_back({Event::Kind::OrderRejected, o.sub_account_id, 0, r->wire()});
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
  for (const auto& [sub, delta] : c.realized_delta) realized_[sub] += delta;
  for (const auto& e : c.events) {
    if (e.kind == Event::Kind::LiquidationPending) liquidating_.insert(e.sub_account_id);
  }
  // The liquidation flag lasts until the level is back above the stop-out level.
  std::set<std::string> touched;
  for (const auto& e : c.events) touched.insert(e.sub_account_id);
  for (const auto& [id, s] : c.subs) touched.insert(id);
  for (const auto& sub_id : touched) {
    if (!liquidating_.count(sub_id)) continue;
    const AccountMetrics m = metrics(sub_id);
    if (!m.margin_level || *m.margin_level > kStopOutLevel) liquidating_.erase(sub_id);
  }
}

}  // namespace kv::engine

// Sub-accounts and master accounts: creation, settings and closing.
#include "trading_core.hpp"

#include <algorithm>
#include <cmath>

#include "core_view.hpp"

namespace kv::engine {

// Plans a new sub-account as a Change and writes nothing into the core's rows. The master must
// belong to the user. Type, currency and leverage are checked against fixed lists, and the
// master's non-closed subs are capped at kMaxSubAccounts.
Result<Change> TradingCore::create_sub_account(const std::string& user, const NewSubAccount& req, int64_t now_ms) {
  const MasterAccount* m = owned_master(user, req.master_id);
  if (!m) return unexpected(Rejection{Reject::MasterAccountNotFound, {}});
  if (req.account_type != "real" && req.account_type != "demo")
    return unexpected(Rejection{Reject::BadRequest, "account type must be real or demo"});
  if (req.currency != "USD" && req.currency != "EUR" && req.currency != "MXN")
    return unexpected(Rejection{Reject::BadRequest, "display currency must be USD, EUR or MXN"});
  if (req.leverage != 50 && req.leverage != 100 && req.leverage != 200 && req.leverage != 500)
    return unexpected(Rejection{Reject::BadRequest, "leverage must be 50, 100, 200 or 500"});
  double initial = 0;
  // Only demo accounts get an opening balance, so real ones start at 0 and get no ledger row. A
  // missing deposit means 10000, and any value outside 0..10000000, or NaN, is refused before
  // rounding with round_money.
  if (req.account_type == "demo") {
    initial = req.initial_deposit.value_or(10000.0);
    if (!std::isfinite(initial) || initial < 0 || initial > 10000000)
      return unexpected(Rejection{Reject::BadRequest, "initial deposit must be between 0 and 10000000"});
    initial = round_money(initial);
  }
  int active = 0;
  // Each non-closed sub adds 1 through the bool, so closing a sub frees a slot under the limit.
  for (const auto* s : subs_of_master(m->id)) active += s->status != "closed";
  if (active >= kMaxSubAccounts) return unexpected(Rejection{Reject::BadRequest, "sub-account limit reached"});
  SubAccount s;
  s.id = new_id_();
  s.master_id = m->id;
  s.user_id = user;
  // A positive login number from the request is used as given. Otherwise next_login_ supplies one
  // and advances here, while the Change is still being planned.
  s.login_number = req.login_number > 0 ? req.login_number : next_login_++;
  s.account_type = req.account_type;
  s.currency = req.currency;
  s.leverage = req.leverage;
  s.balance = initial;
  // Real accounts record 10000 as demo_initial_balance. demo_refill refuses non-demo accounts, so
  // only the demo value is ever read back as a refill target.
  s.demo_initial_balance = req.account_type == "demo" ? initial : 10000;
  s.peak_equity = initial;
  s.created_at_ms = now_ms;
  Change c;
  c.created_id = s.id;
  // A demo account opened with 0 writes no funding row.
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

// Looks the master up by id alone and accepts a wider currency list than create_sub_account. Only
// the display_currency of the copied row changes.
Result<Change> TradingCore::set_display_currency(const std::string& master, const std::string& currency) {
  static const std::set<std::string> kAllowed = {"USD", "EUR", "GBP", "CHF", "NZD", "CNY", "MXN", "ZAR"};
  const MasterAccount* m = this->master(master);
  if (!m) return unexpected(Rejection{Reject::MasterAccountNotFound, {}});
  if (!kAllowed.count(currency)) return unexpected(Rejection{Reject::BadRequest, "unsupported display_currency"});
  Change c;
  MasterAccount next = *m;
  next.display_currency = currency;
  c.masters[master] = std::move(next);
  return c;
}

// Refusals are checked in a fixed order: not found, already closed, tournament, open positions,
// pending orders, then a real balance of at least half a cent. The first check that fails picks
// the rejection.
Result<Change> TradingCore::close_sub_account(const std::string& id, int64_t now_ms) {
  (void)now_ms;
  const SubAccount* s = sub(id);
  if (!s) return unexpected(Rejection{Reject::SubAccountNotFound, {}});
  if (s->status == "closed") return unexpected(Rejection{Reject::SubAlreadyClosed, {}});
  if (s->is_tournament) return unexpected(Rejection{Reject::SubIsTournamentAccount, {}});
  if (!open_positions(id).empty()) return unexpected(Rejection{Reject::SubHasOpenPositions, {}});
  if (!pending_orders(id).empty()) return unexpected(Rejection{Reject::SubHasPendingOrders, {}});
  // Demo money is not the user's to withdraw, so only real balances block closing.
  if (s->account_type == "real" && std::fabs(s->balance) >= 0.005) return unexpected(Rejection{Reject::SubHasBalance, {}});
  Change c;
  SubAccount next = *s;
  next.status = "closed";
  c.subs[id] = std::move(next);
  return c;
}

// A pct of 0 means no limit. The drawdown is taken from peak_equity and the current equity. With a
// peak of 10000 and equity of 8500 it is 15%, so a new limit of 20 lifts close_only and a limit of
// 10 leaves it. This method only ever clears close-only and never sets it.
Result<Change> TradingCore::set_max_drawdown(const std::string& id, double pct) {
  const SubAccount* s = sub(id);
  if (!s) return unexpected(Rejection{Reject::SubAccountNotFound, {}});
  if (!std::isfinite(pct) || pct < 0 || pct > 100)
    return unexpected(Rejection{Reject::BadRequest, "risk_max_drawdown_pct must be between 0 and 100"});
  Change c;
  SubAccount next = *s;
  next.risk_max_drawdown_pct = pct;
  // A limit raised above the current drawdown (or removed) lifts the close-only mode it caused.
  const AccountMetrics m = metrics(id);
  // A peak of 0 or less counts as no drawdown, which avoids dividing by zero.
  const double dd = next.peak_equity > 0 ? std::max(0.0, (next.peak_equity - m.equity) / next.peak_equity * 100) : 0;
  if (next.close_only && (pct == 0 || dd < pct)) next.close_only = false;
  c.subs[id] = std::move(next);
  // AccountChanged is pushed even when only the limit changed.
  c.events.push_back({Event::Kind::AccountChanged, id});
  return c;
}

}  // namespace kv::engine

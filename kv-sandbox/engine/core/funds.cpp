/*
 * Plans money movements as Changes: withdrawals, internal transfers, demo refills and credited
 * deposits. Each path resolves its wallets with hold, converts the amount into each wallet's
 * currency with in_currency, and checks spendable cash where money leaves. It then records the
 * balance with move and a ledger row with row. A wallet is a master alone, or a sub under it whose
 * balance is the one moved. Callers commit the returned Change.
 */
#include "funds.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>

#include "number_rules.hpp"

namespace kv::engine::funds {

namespace {

// Two decimals plus the currency code, used only inside refusal messages.
std::string money_text(double v, const std::string& currency) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f %s", v, currency.c_str());
  return buf;
}

// The wallet as the core holds it, or the refusal naming what is wrong with it.
struct Held {
  const MasterAccount* master = nullptr;
  const SubAccount* sub = nullptr;
  const std::string& currency() const { return sub ? sub->currency : master->currency; }
  double balance() const { return sub ? sub->balance : master->balance; }
};

// A sub-account must belong to the named master, be active and not be a tournament account. A
// master-only wallet passes with just the master lookup.
Result<Held> hold(const TradingCore& core, const Wallet& w) {
  Held h;
  h.master = core.master(w.master_id);
  if (!h.master) return refuse(Reject::MasterAccountNotFound, "The master account was not found.");
  if (!w.sub_id) return h;
  h.sub = core.sub(*w.sub_id);
  if (!h.sub || h.sub->master_id != w.master_id) return refuse(Reject::SubAccountNotFound, "The sub-account was not found.");
  if (h.sub->status != "active")
    return refuse(Reject::AccountInactive, "Sub-account #" + std::to_string(h.sub->login_number) + " is " + h.sub->status + ".");
  // A tournament account holds the tournament's money only: entries and rebuys fund it.
  if (h.sub->is_tournament)
    return refuse(Reject::BadRequest, "Tournament accounts are funded by their entry and rebuys only.");
  return h;
}

Result<double> in_currency(const MarketView& market, double amount, const std::string& from, const std::string& to) {
  // The same currency skips the market and returns the amount unrounded. Converted values are
  // rounded to cents, and a missing, non-finite or non-positive result is refused.
  if (from == to) return amount;
  auto v = market.convert(amount, from, to);
  if (!v || !std::isfinite(*v) || *v <= 0)
    return refuse(Reject::BadRequest, "No exchange rate from " + from + " to " + to + " is available right now.");
  return round_money(*v);
}

// The balance of one wallet moved by `delta` inside the pending change.
void move(Change& c, const TradingCore& core, const Held& h, double delta) {
  if (h.sub) {
    auto it = c.subs.find(h.sub->id);
    // The first move copies the committed row into the Change, and later moves in the same Change
    // add onto that copy. Sub moves emit AccountChanged, while master moves emit no event.
    if (it == c.subs.end()) it = c.subs.emplace(h.sub->id, *core.sub(h.sub->id)).first;
    it->second.balance = round_money(it->second.balance + delta);
    c.events.push_back({Event::Kind::AccountChanged, h.sub->id});
  } else {
    auto it = c.masters.find(h.master->id);
    if (it == c.masters.end()) it = c.masters.emplace(h.master->id, *h.master).first;
    it->second.balance = round_money(it->second.balance + delta);
  }
}

LedgerEntry row(const Held& h, const char* type, double amount, const std::string& currency, const std::string& comment,
                const Stamp& at) {
  LedgerEntry e;
  e.id = at.new_id();
  e.master_id = h.master->id;
  if (h.sub) e.sub_account_id = h.sub->id;
  e.type = type;
  e.amount = round_money(amount);
  e.currency = currency;
  e.comment = comment;
  e.created_at_ms = at.now_ms;
  return e;
}

// Cash that may leave the wallet now, in its own currency.
double spendable(const TradingCore& core, const Held& h) {
  // A sub is limited by both its balance and its free margin. A master can spend its whole
  // balance.
  return h.sub ? available_to_move(core, *h.sub) : h.master->balance;
}

}  // namespace

std::optional<AccountLabel> parse_account_label(const std::string& comment) {
  // Matches text such as "(sub_account #123)" or "(master_account 7)". The first match in the
  // comment wins, and the number stays as text of up to 20 digits.
  static const std::regex label(R"(\((master_account|sub_account)\s+#?([0-9]{1,20})\))");
  std::smatch m;
  if (!std::regex_search(comment, m, label)) return std::nullopt;
  return AccountLabel{m[1] == "master_account", m[2]};
}

Result<double> money_amount(std::optional<double> amount) {
  // Missing, NaN, infinite, zero, negative and above-1e9 amounts are refused. The value must then
  // sit on whole cents: 10.50 passes, while 10.505 differs from its rounding and is refused.
  if (!amount || !std::isfinite(*amount) || *amount <= 0) return refuse(Reject::BadRequest, "The amount must be a positive number.");
  if (*amount > 1e9) return refuse(Reject::BadRequest, "The amount is larger than any account can move.");
  const double cents = round_money(*amount);
  if (cents <= 0) return refuse(Reject::BadRequest, "The amount must be at least 0.01.");
  if (std::fabs(cents - *amount) > 1e-9) return refuse(Reject::BadRequest, "The amount must be in whole cents.");
  return cents;
}

double available_to_move(const TradingCore& core, const SubAccount& s) {
  const AccountMetrics m = core.metrics(s.id);
  // Balance 1000 with free margin 300 gives 300. A negative free margin gives 0.
  return round_money(std::max(0.0, std::min(s.balance, m.free_margin)));
}

Result<Change> withdraw(const TradingCore& core, const MarketView& market, const Withdrawal& w, const Stamp& at) {
  auto from = hold(core, w.from);
  if (!from) return unexpected(from.error());
  // Demo subs cannot withdraw. Master wallets and real subs can.
  if (from->sub && from->sub->account_type != "real")
    return refuse(Reject::BadRequest, "Withdrawals are only possible from the master account or a real sub-account.");
  auto amount = in_currency(market, w.amount, w.currency, from->currency());
  if (!amount) return unexpected(amount.error());
  const double available = spendable(core, *from);
  // The 1e-9 tolerance lets an amount equal to the available cash pass despite float error.
  if (*amount > available + 1e-9)
    return refuse(Reject::InsufficientMargin, "Insufficient funds. Available: " + money_text(available, from->currency()) + ".");
  Change c;
  move(c, core, *from, -*amount);
  LedgerEntry e = row(*from, "withdrawal", -*amount, from->currency(), w.comment, at);
  e.reference_id = w.transaction_id;
  c.ledger.push_back(std::move(e));
  c.created_id = w.transaction_id;
  return c;
}

Result<Change> transfer(const TradingCore& core, const MarketView& market, const Transfer& t, const Stamp& at) {
  // Only sub ids are compared, so two master wallets, which both lack a sub id, are refused here.
  if (t.from.sub_id == t.to.sub_id) return refuse(Reject::BadRequest, "Choose two different accounts.");
  auto from = hold(core, t.from);
  if (!from) return unexpected(from.error());
  auto to = hold(core, t.to);
  if (!to) return unexpected(to.error());
  // Demo money is play money: it never reaches a real wallet, and real money never disappears into a demo.
  const bool from_demo = from->sub && from->sub->account_type == "demo";
  const bool to_demo = to->sub && to->sub->account_type == "demo";
  // A master wallet counts as real. Mixing demo with real in either direction is refused.
  if (from_demo != to_demo) return refuse(Reject::BadRequest, "Demo accounts cannot exchange funds with real accounts.");
  auto debit = in_currency(market, t.amount, t.currency, from->currency());
  if (!debit) return unexpected(debit.error());
  // Debit and credit are converted separately from the request currency, so they can differ when
  // the wallet currencies differ.
  auto credit = in_currency(market, t.amount, t.currency, to->currency());
  if (!credit) return unexpected(credit.error());
  const double available = spendable(core, *from);
  if (*debit > available + 1e-9)
    return refuse(Reject::InsufficientMargin,
                  "Insufficient funds in sender account. Available: " + money_text(available, from->currency()) + ".");
  Change c;
  move(c, core, *from, -*debit);
  move(c, core, *to, *credit);
  // Both ledger rows record the request amount and currency, not the converted debit and credit.
  c.ledger.push_back(row(*from, "internal_transfer_out", -t.amount, t.currency, t.comment, at));
  c.ledger.push_back(row(*to, "internal_transfer_in", t.amount, t.currency, t.comment, at));
  return c;
}

Result<Change> demo_refill(const TradingCore& core, const std::string& sub_id, const Stamp& at) {
  const SubAccount* s = core.sub(sub_id);
  if (!s) return refuse(Reject::SubAccountNotFound, "The sub-account was not found.");
  if (s->account_type != "demo") return refuse(Reject::BadRequest, "Only demo accounts can be refilled.");
  if (s->is_tournament) return refuse(Reject::BadRequest, "Tournament accounts get rebuys, not refills.");
  if (s->status != "active") return refuse(Reject::AccountInactive, "This demo account is " + s->status + ".");
  // A demo_initial_balance of 0 or less falls back to 10000.
  const double target = s->demo_initial_balance > 0 ? s->demo_initial_balance : 10000.0;
  Change c;
  const double delta = round_money(target - s->balance);
  SubAccount next = *s;
  next.balance = target;
  // A fresh start: the drawdown limit is measured from the refilled balance.
  next.peak_equity = std::max(target, core.metrics(sub_id).equity + delta);
  next.close_only = false;
  c.subs[sub_id] = next;
  c.events.push_back({Event::Kind::AccountChanged, sub_id});
  // A delta under half a cent writes no ledger row, but the balance is still reset and close-only
  // cleared. A balance above the target gives a negative funding row.
  if (std::fabs(delta) >= 0.005) {
    Held h{core.master(s->master_id), s};
    // A missing master refuses the whole refill, so the subs change built above is dropped with
    // it.
    if (!h.master) return refuse(Reject::MasterAccountNotFound, "The master account was not found.");
    c.ledger.push_back(row(h, "demo_funding", delta, s->currency, kDemoRefillComment, at));
  }
  return c;
}

Result<Change> credit_deposit(const TradingCore& core, const MarketView& market, const Deposit& d, const Stamp& at) {
  Held to;
  to.master = core.master(d.to.master_id);
  if (!to.master) return refuse(Reject::MasterAccountNotFound, "The master account was not found.");
  if (d.to.sub_id) {
    // Money already paid must land somewhere: a target closed (or turned out not to be a real
    // account) since the checkout was made is replaced by the master wallet.
    to.sub = core.sub(*d.to.sub_id);
    // A missing, foreign, inactive, non-real or tournament target falls back to the master wallet
    // instead of refusing.
    if (!to.sub || to.sub->master_id != d.to.master_id || to.sub->status != "active" || to.sub->account_type != "real" ||
        to.sub->is_tournament)
      to.sub = nullptr;
  }
  // Deposits arrive in USD and are converted into the receiving wallet's currency, which is the
  // master's when the target fell back.
  auto amount = in_currency(market, d.amount_usd, "USD", to.currency());
  if (!amount) return unexpected(amount.error());
  Change c;
  move(c, core, to, *amount);
  LedgerEntry e = row(to, "deposit", *amount, to.currency(), d.comment, at);
  e.reference_id = d.transaction_id;
  c.ledger.push_back(std::move(e));
  c.created_id = d.transaction_id;
  return c;
}

}  // namespace kv::engine::funds

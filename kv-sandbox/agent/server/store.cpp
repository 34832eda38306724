/*
 * Reads and writes the agent's rows in PostgreSQL through one pooled handle: the instrument
 * catalogue, sub-account ownership, open and recently closed positions, and ai_recommendations.
 * Each method turns a database failure into "sqlstate message" text through describe and otherwise
 * maps the rows into plain structs. Only decide runs in a transaction, locking the recommendation
 * row while it reads and updates the status.
 */
#include "store.hpp"

namespace kv::agent {

namespace {

std::string describe(const pg::Error& e) { return e.sqlstate + " " + e.message; }

}  // namespace

Expected<std::vector<StoredInstrument>, std::string> Store::load_instruments() {
  // Null columns get defaults: tick_size and lot_step become 0, min_lot 0.01, stops_level 0 and
  // asset_class empty, while max_lot stays an empty optional. forex is true when calculation_type,
  // upper-cased, is FOREX, and rows are ordered by sort_order, then symbol.
  auto rows = db_.exec(
      "select id, symbol, coalesce(asset_class, '') as asset_class, digits, tick_size::float8 as tick_size, "
      "min_lot::float8 as min_lot, lot_step::float8 as lot_step, max_lot::float8 as max_lot, "
      "coalesce(stops_level, 0) as stops_level, contract_size::float8 as contract_size, "
      "margin_rate_initial::float8 as margin_rate, upper(calculation_type) = 'FOREX' as forex, margin_currency, "
      "profit_currency, is_trading_enabled from public.instruments order by sort_order, symbol");
  if (!rows) return unexpected(describe(rows.error()));
  std::vector<StoredInstrument> out;
  out.reserve(static_cast<std::size_t>(rows->rows()));
  for (int r = 0; r < rows->rows(); ++r) {
    StoredInstrument i;
    i.id = rows->get<std::string>(r, "id");
    InstrumentSpec& s = i.spec;
    s.symbol = rows->get<std::string>(r, "symbol");
    s.asset_class = rows->get<std::string>(r, "asset_class");
    s.digits = rows->get<int>(r, "digits");
    s.tick_size = rows->get<std::optional<double>>(r, "tick_size").value_or(0);
    s.min_lot = rows->get<std::optional<double>>(r, "min_lot").value_or(0.01);
    s.lot_step = rows->get<std::optional<double>>(r, "lot_step").value_or(0);
    s.max_lot = rows->get<std::optional<double>>(r, "max_lot");
    s.stops_level = rows->get<int>(r, "stops_level");
    s.contract_size = rows->get<double>(r, "contract_size");
    s.margin_rate = rows->get<double>(r, "margin_rate");
    s.forex = rows->get<bool>(r, "forex");
    s.margin_currency = rows->get<std::string>(r, "margin_currency");
    s.profit_currency = rows->get<std::string>(r, "profit_currency");
    s.trading_enabled = rows->get<bool>(r, "is_trading_enabled");
    out.push_back(std::move(i));
  }
  return out;
}

Expected<std::optional<SubAccountInfo>, std::string> Store::owned_sub_account(const std::string& user_id,
                                                                              const std::string& sub_account_id) {
  // The join on master_accounts makes ownership part of the match, so a sub-account of another
  // user and one that does not exist both come back as an empty optional.
  auto rows = db_.exec(
      "select s.id::text as id, s.status, s.leverage, s.leverage_enforced from public.sub_accounts s "
      "join public.master_accounts m on m.id = s.master_account_id where s.id = $1::uuid and m.user_id = $2::uuid",
      sub_account_id, user_id);
  if (!rows) return unexpected(describe(rows.error()));
  if (rows->empty()) return std::optional<SubAccountInfo>{};
  return std::optional<SubAccountInfo>{SubAccountInfo{rows->get<std::string>(0, "id"), rows->get<std::string>(0, "status"),
                                                      rows->get<int>(0, "leverage"), rows->get<bool>(0, "leverage_enforced")}};
}

Expected<std::string, std::string> Store::save(const std::string& user_id, const std::string& sub_account_id,
                                               const std::string& run_id, const Proposal& p, int expires_in_minutes) {
  // The row starts as pending and expires expires_in_minutes after the database's now(), so 15
  // gives a timestamp 15 minutes later. The direction is stored as the text buy or sell, and the
  // generated id is returned.
  auto rows = db_.exec(
      "insert into public.ai_recommendations (user_id, sub_account_id, run_id, symbol, direction, suggested_lots, "
      "suggested_sl, suggested_tp, rationale, confidence, status, expires_at) "
      "values ($1::uuid, $2::uuid, $3, $4, $5, $6::numeric, $7::numeric, $8::numeric, $9, $10::numeric, 'pending', "
      "now() + make_interval(mins => $11::int)) returning id",
      user_id, sub_account_id, run_id, p.symbol, std::string(p.direction == Direction::buy ? "buy" : "sell"), p.lots,
      p.stop_loss, p.take_profit, p.rationale, p.confidence, expires_in_minutes);
  if (!rows) return unexpected(describe(rows.error()));
  return rows->get<std::string>(0, "id");
}

Expected<std::vector<StoredPosition>, std::string> Store::open_positions(const std::string& sub_account_id) {
  // Only open positions with a positive lot count are listed, oldest first, with ticket breaking
  // ties. A null floating P&L reads as 0, while a missing stop loss stays empty.
  auto rows = db_.exec(
      "select symbol, side, quantity_lots::float8 as lots, avg_entry_price::float8 as entry, stop_loss::float8 as stop_loss, "
      "coalesce(pnl_floating, 0)::float8 as floating from public.positions "
      "where sub_account_id = $1::uuid and status = 'open' and quantity_lots > 0 order by opened_at, ticket",
      sub_account_id);
  if (!rows) return unexpected(describe(rows.error()));
  std::vector<StoredPosition> out;
  for (int r = 0; r < rows->rows(); ++r)
    out.push_back({rows->get<std::string>(r, "symbol"), rows->get<std::string>(r, "side"), rows->get<double>(r, "lots"),
                   rows->get<double>(r, "entry"), rows->get<std::optional<double>>(r, "stop_loss"),
                   rows->get<double>(r, "floating")});
  return out;
}

Expected<std::vector<StoredClosedTrade>, std::string> Store::closed_since(const std::string& sub_account_id, int days) {
  // Net result is closed P&L plus swap minus commission, with each null taken as 0, so 120 + (−3)
  // − 7 gives 110. Only trades closed within the last days days of now() are listed, oldest close
  // first.
  auto rows = db_.exec(
      "select symbol, (coalesce(pnl_closed, 0) + coalesce(swap_accrued, 0) - coalesce(commission_accrued, 0))::float8 as net "
      "from public.positions where sub_account_id = $1::uuid and status = 'closed' "
      "and closed_at >= now() - make_interval(days => $2::int) order by closed_at",
      sub_account_id, days);
  if (!rows) return unexpected(describe(rows.error()));
  std::vector<StoredClosedTrade> out;
  for (int r = 0; r < rows->rows(); ++r) out.push_back({rows->get<std::string>(r, "symbol"), rows->get<double>(r, "net")});
  return out;
}

Expected<DecisionOutcome, std::string> Store::decide(const std::string& user_id, const std::string& recommendation_id,
                                                     const std::string& status) {
  // The row lock (for update) makes concurrent decisions on the same recommendation wait for each
  // other, so only one of them can move it out of pending.
  auto outcome = db_.transaction([&](pg::Connection& c) -> Expected<DecisionOutcome, pg::Error> {
    auto row = c.exec(
        "select status, coalesce(expires_at <= now(), false) as past from public.ai_recommendations "
        "where id = $1 and user_id = $2::uuid for update",
        recommendation_id, user_id);
    if (!row) return unexpected(row.error());
    if (row->empty()) return DecisionOutcome::not_found;
    const std::string current = row->get<std::string>(0, "status");
    // The checks run in this order. Asking for the status the row already has is unchanged, even
    // after the expiry time. A stored expired comes next, and any other non-pending status counts
    // as decided, so accepted followed by dismissed gives decided.
    if (current == status) return DecisionOutcome::unchanged;
    if (current == "expired") return DecisionOutcome::expired;
    if (current != "pending") return DecisionOutcome::decided;
    // A pending row whose expiry has passed is written as expired instead of the asked status and
    // is reported as expired; decided_at is set in both cases.
    const bool past = row->get<bool>(0, "past");
    auto update = c.exec("update public.ai_recommendations set status = $3, decided_at = now() where id = $1 and user_id = $2::uuid",
                         recommendation_id, user_id, past ? std::string("expired") : status);
    if (!update) return unexpected(update.error());
    return past ? DecisionOutcome::expired : DecisionOutcome::recorded;
  });
  // Failures inside the transaction, including a failed select or update, come back as describe
  // text.
  if (!outcome) return unexpected(describe(outcome.error()));
  return *outcome;
}

}  // namespace kv::agent

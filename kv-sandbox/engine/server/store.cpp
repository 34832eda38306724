/*
 * Persists the trading engine's state in PostgreSQL through the shared connection pool `pool_`. At
 * start it loads instruments with their trade sessions, accounts, open positions, pending orders,
 * realized profit and active price alerts, and it hands out login and ticket numbers from database
 * sequences. Each in-memory Change is written by write() as one pipelined transaction, optionally
 * carrying an idempotency answer and a check run before COMMIT. When a write's connection breaks
 * with its outcome unknown, settle_transaction() asks the database whether it committed and ends
 * the process if it cannot tell within a minute.
 */
#include "store.hpp"

#include <libpq-fe.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace kv::engine {

namespace {

std::string err(const pg::Error& e) { return e.to_string(); }

// Turns milliseconds into the seconds that to_timestamp expects, keeping null as null: 1500 ms
// becomes 1.5.
std::optional<double> opt_ms(std::optional<int64_t> ms) {
  if (!ms) return std::nullopt;
  return static_cast<double>(*ms) / 1000.0;
}
double secs(int64_t ms) { return static_cast<double>(ms) / 1000.0; }

// Column order must match the indices read in load(); the coalesces give fixed defaults (10000
// initial demo balance, 0 drawdown limit and peak) so those columns are always read as plain
// doubles.
const char* kSubColumns =
    "s.id::text, s.master_account_id::text, m.user_id::text, s.login_number, s.account_type, s.currency, "
    "s.status, s.leverage, s.leverage_enforced, s.is_close_only, s.is_copy_provider, s.balance, "
    "coalesce(s.demo_initial_balance, 10000), coalesce(s.risk_max_drawdown_pct, 0), "
    "coalesce(s.peak_equity, 0), (extract(epoch from s.created_at) * 1000)::bigint";

// A missing instrument id is read as an empty string rather than null; pnl columns default to 0,
// and times are epoch milliseconds.
const char* kPositionColumns =
    "p.id::text, p.sub_account_id::text, coalesce(p.instrument_id, ''), p.ticket, p.symbol, p.side, p.status, "
    "p.quantity_lots, p.original_quantity_lots, p.avg_entry_price, p.close_price, p.stop_loss, p.take_profit, "
    "p.trailing_type, p.trailing_value, p.commission_accrued, p.swap_accrued, coalesce(p.pnl_floating, 0), "
    "coalesce(p.pnl_closed, 0), (extract(epoch from p.opened_at) * 1000)::bigint, "
    "(extract(epoch from p.updated_at) * 1000)::bigint";

// locked_at stays null when unset, which load() reads as an empty optional.
const char* kOrderColumns =
    "o.id::text, o.sub_account_id::text, coalesce(o.instrument_id, ''), o.symbol, o.ticket, o.side, o.order_type, "
    "o.quantity_lots, o.price, o.stop_limit_price, o.stop_loss, o.take_profit, "
    "(extract(epoch from o.placed_at) * 1000)::bigint, (extract(epoch from o.locked_at) * 1000)::bigint";

}  // namespace

Expected<std::vector<Instrument>, DbError> Store::load_instruments() {
  // Ordered by sort_order then symbol; the left join keeps instruments that have no price seed
  // row.
  auto rows = pool_.exec(
      "select i.id, i.symbol, coalesce(lower(i.asset_class), ''), i.contract_size, i.margin_rate_initial, i.digits, "
      "i.tick_size, i.min_lot, i.lot_step, i.max_lot, coalesce(i.stops_level, 0), i.is_trading_enabled, "
      "i.calculation_type, i.margin_currency, i.profit_currency, s.price, s.volatility, s.spread, "
      "i.commission_per_lot, i.swap_long, i.swap_short "
      "from public.instruments i left join kv_meta.instrument_price_seed s on s.symbol = i.symbol "
      "order by i.sort_order, i.symbol");
  if (!rows) return unexpected(err(rows.error()));
  std::vector<Instrument> out;
  // Maps each instrument id to its slot in `out`, so the session rows read afterwards can be
  // attached without a search.
  std::map<std::string, std::size_t> index;
  for (int r = 0; r < rows->rows(); ++r) {
    Instrument i;
    i.id = rows->get<std::string>(r, 0);
    i.symbol = rows->get<std::string>(r, 1);
    i.asset_class = rows->get<std::string>(r, 2);
    i.contract_size = rows->get<double>(r, 3);
    i.margin_rate_initial = rows->get<double>(r, 4);
    i.digits = effective_digits(static_cast<int>(rows->get<int64_t>(r, 5)));
    i.tick_size = rows->get<std::optional<double>>(r, 6).value_or(0);
    // Lot limits default in a chain: min lot 0.01 when null, lot step equal to min lot when null,
    // max lot left empty when null.
    const double min_lot = rows->get<std::optional<double>>(r, 7).value_or(0.01);
    i.lots = {min_lot, rows->get<std::optional<double>>(r, 8).value_or(min_lot), rows->get<std::optional<double>>(r, 9)};
    i.stops_level = static_cast<double>(rows->get<int64_t>(r, 10));
    i.trading_enabled = rows->get<bool>(r, 11);
    // Any calculation type other than FOREX, after symbol_key, is treated as Cfd.
    i.calc = symbol_key(rows->get<std::string>(r, 12)) == "FOREX" ? CalcType::Forex : CalcType::Cfd;
    i.margin_currency = rows->get<std::string>(r, 13);
    i.profit_currency = rows->get<std::string>(r, 14);
    // Instruments without a seed row get 0 for seed price, volatility and spread.
    i.seed_price = rows->get<std::optional<double>>(r, 15).value_or(0);
    i.seed_volatility = rows->get<std::optional<double>>(r, 16).value_or(0);
    i.seed_spread = rows->get<std::optional<double>>(r, 17).value_or(0);
    i.commission_per_lot = rows->get<double>(r, 18);
    i.swap_long = rows->get<double>(r, 19);
    i.swap_short = rows->get<double>(r, 20);
    index[i.id] = out.size();
    out.push_back(std::move(i));
  }
  auto sessions = pool_.exec(
      "select instrument_id, day_of_week, to_char(start_time, 'HH24:MI'), to_char(end_time, 'HH24:MI'), timezone "
      "from public.instrument_sessions where session_type = 'trade' and is_enabled");
  if (!sessions) return unexpected(err(sessions.error()));
  for (int r = 0; r < sessions->rows(); ++r) {
    auto it = index.find(sessions->get<std::string>(r, 0));
    // Session rows for ids absent from the instrument query are skipped.
    if (it == index.end()) continue;
    SessionRow row{weekday_from_name(sessions->get<std::string>(r, 1)),
                   minutes_from_clock(sessions->get<std::string>(r, 2)),
                   minutes_from_clock(sessions->get<std::string>(r, 3)), sessions->get<std::string>(r, 4)};
    out[it->second].sessions.push_back(std::move(row));
  }
  return out;
}

Expected<uint64_t, DbError> Store::market_seed() {
  const char* env = std::getenv("KV_MARKET_SEED");
  // A fresh seed comes from KV_MARKET_SEED when set, else from 7 random hex digits read as a
  // base-16 number.
  const std::string fresh = env && *env ? std::string(env) : std::to_string(std::stoull(random::hex(7), nullptr, 16));
  auto rows = pool_.exec(
      "insert into kv_engine.settings (name, value) values ('market_seed', $1) "
      "on conflict (name) do update set name = excluded.name returning value",
      fresh);
  if (!rows) return unexpected(err(rows.error()));
  try {
    // A stored value stoull cannot parse throws, which is turned into a DbError rather than
    // escaping.
    return static_cast<uint64_t>(std::stoull(rows->get<std::string>(0, 0)));
  } catch (const std::exception&) {
    return unexpected(DbError("market_seed setting is not a number"));
  }
}

Expected<std::optional<int64_t>, DbError> Store::last_rollover() {
  auto rows = pool_.exec("select value from kv_engine.settings where name = 'last_rollover_ms'");
  if (!rows) return unexpected(err(rows.error()));
  // No row means no rollover has been recorded yet, which is an empty optional rather than an
  // error.
  if (rows->empty()) return std::optional<int64_t>{};
  try {
    return std::optional<int64_t>{std::stoll(rows->get<std::string>(0, 0))};
  } catch (const std::exception&) {
    return unexpected(DbError("last_rollover_ms setting is not a number"));
  }
}

Expected<LoadedState, DbError> Store::load(const std::string& user) {
  LoadedState st;
  // An empty user becomes SQL null, which makes each `$1::uuid is null` filter true, so every
  // user's accounts are loaded.
  const std::optional<std::string> u = user.empty() ? std::nullopt : std::optional<std::string>(user);
  auto masters = pool_.exec(
      "select id::text, user_id::text, currency, display_currency, balance from public.master_accounts "
      "where $1::uuid is null or user_id = $1::uuid",
      u);
  if (!masters) return unexpected(err(masters.error()));
  for (int r = 0; r < masters->rows(); ++r)
    st.masters.push_back({masters->get<std::string>(r, 0), masters->get<std::string>(r, 1),
                          masters->get<std::string>(r, 2), masters->get<std::string>(r, 3),
                          masters->get<double>(r, 4)});
  auto subs = pool_.exec(std::string("select ") + kSubColumns +
                             " from public.sub_accounts s join public.master_accounts m on m.id = s.master_account_id"
                             " where $1::uuid is null or m.user_id = $1::uuid",
                         u);
  if (!subs) return unexpected(err(subs.error()));
  for (int r = 0; r < subs->rows(); ++r) {
    SubAccount s;
    s.id = subs->get<std::string>(r, 0);
    s.master_id = subs->get<std::string>(r, 1);
    s.user_id = subs->get<std::string>(r, 2);
    s.login_number = subs->get<int64_t>(r, 3);
    s.account_type = subs->get<std::string>(r, 4);
    s.currency = subs->get<std::string>(r, 5);
    s.status = subs->get<std::string>(r, 6);
    s.leverage = static_cast<int>(subs->get<int64_t>(r, 7));
    s.leverage_enforced = subs->get<bool>(r, 8);
    s.close_only = subs->get<bool>(r, 9);
    s.is_copy_provider = subs->get<bool>(r, 10);
    s.balance = subs->get<double>(r, 11);
    s.demo_initial_balance = subs->get<double>(r, 12);
    s.risk_max_drawdown_pct = subs->get<double>(r, 13);
    s.peak_equity = subs->get<double>(r, 14);
    s.created_at_ms = subs->get<int64_t>(r, 15);
    st.subs.push_back(std::move(s));
  }
  // Shared ownership filter: `{t}` is replaced by the table alias and the fragment ends in "and "
  // so each caller appends its own condition.
  const std::string owner =
      " join public.sub_accounts s on s.id = {t}.sub_account_id join public.master_accounts m on m.id = s.master_account_id"
      " where ($1::uuid is null or m.user_id = $1::uuid) and ";
  auto scoped = [&](const char* t) {
    std::string q = owner;
    // Replaces every `{t}`; scoped("p") yields "... on s.id = p.sub_account_id ...".
    for (std::size_t at; (at = q.find("{t}")) != std::string::npos;) q.replace(at, 3, t);
    return q;
  };
  // Only open positions are loaded; closed ones count only through the realized sums below.
  auto positions = pool_.exec(std::string("select ") + kPositionColumns + " from public.positions p" + scoped("p") +
                                  "p.status = 'open'",
                              u);
  if (!positions) return unexpected(err(positions.error()));
  for (int r = 0; r < positions->rows(); ++r) {
    Position p;
    p.id = positions->get<std::string>(r, 0);
    p.sub_account_id = positions->get<std::string>(r, 1);
    p.instrument_id = positions->get<std::string>(r, 2);
    p.ticket = positions->get<int64_t>(r, 3);
    p.symbol = positions->get<std::string>(r, 4);
    p.side = positions->get<std::string>(r, 5) == "sell" ? Side::Sell : Side::Buy;
    p.open = positions->get<std::string>(r, 6) == "open";
    p.lots = positions->get<double>(r, 7);
    p.original_lots = positions->get<double>(r, 8);
    p.entry = positions->get<double>(r, 9);
    p.close_price = positions->get<std::optional<double>>(r, 10);
    p.stop_loss = positions->get<std::optional<double>>(r, 11);
    p.take_profit = positions->get<std::optional<double>>(r, 12);
    const auto trailing = positions->get<std::optional<std::string>>(r, 13);
    // A null or unrecognised trailing type reads as None, and a null trailing value as 0.
    p.trailing = trailing == "pips" ? TrailingType::Pips : trailing == "percent" ? TrailingType::Percent : TrailingType::None;
    p.trailing_value = positions->get<std::optional<double>>(r, 14).value_or(0);
    p.commission = positions->get<double>(r, 15);
    p.swap = positions->get<double>(r, 16);
    p.pnl_floating = positions->get<double>(r, 17);
    p.pnl_closed = positions->get<double>(r, 18);
    p.opened_at_ms = positions->get<int64_t>(r, 19);
    p.updated_at_ms = positions->get<int64_t>(r, 20);
    st.positions.push_back(std::move(p));
  }
  auto orders = pool_.exec(std::string("select ") + kOrderColumns + " from public.orders o" + scoped("o") +
                               "o.status = 'pending'",
                           u);
  if (!orders) return unexpected(err(orders.error()));
  for (int r = 0; r < orders->rows(); ++r) {
    Order o;
    o.id = orders->get<std::string>(r, 0);
    o.sub_account_id = orders->get<std::string>(r, 1);
    o.instrument_id = orders->get<std::string>(r, 2);
    o.symbol = orders->get<std::string>(r, 3);
    o.ticket = orders->get<int64_t>(r, 4);
    o.side = orders->get<std::string>(r, 5) == "sell" ? Side::Sell : Side::Buy;
    // An order type that parse_order_type does not recognise is loaded as Limit.
    o.type = parse_order_type(orders->get<std::string>(r, 6)).value_or(OrderType::Limit);
    o.lots = orders->get<double>(r, 7);
    o.price = orders->get<std::optional<double>>(r, 8);
    o.stop_limit_price = orders->get<std::optional<double>>(r, 9);
    o.stop_loss = orders->get<std::optional<double>>(r, 10);
    o.take_profit = orders->get<std::optional<double>>(r, 11);
    // The stored updated_at is not read; both times start at placed_at.
    o.placed_at_ms = o.updated_at_ms = orders->get<int64_t>(r, 12);
    o.locked_at_ms = orders->get<std::optional<int64_t>>(r, 13);
    st.orders.push_back(std::move(o));
  }
  // Sums pnl_closed per sub-account over all its positions that have a value, open or closed;
  // sub-accounts with no such rows get no entry.
  auto realized = pool_.exec(std::string("select p.sub_account_id::text, coalesce(sum(p.pnl_closed), 0) from public.positions p") +
                                 scoped("p") + "p.pnl_closed is not null group by p.sub_account_id",
                             u);
  if (!realized) return unexpected(err(realized.error()));
  for (int r = 0; r < realized->rows(); ++r) st.realized[realized->get<std::string>(r, 0)] = realized->get<double>(r, 1);
  return st;
}

Expected<int64_t, DbError> Store::next_login() {
  // Each call draws one value from the sequence, so two logins never get the same number.
  auto rows = pool_.exec("select nextval('kv_meta.sub_account_login_seq')");
  if (!rows) return unexpected(err(rows.error()));
  return rows->get<int64_t>(0, 0);
}

Expected<std::vector<int64_t>, DbError> Store::reserve_tickets(int count) {
  // One row per value of generate_series, so `count` tickets come back; a count of 0 or less gives
  // an empty vector.
  auto rows = pool_.exec("select nextval('kv_meta.trade_ticket_seq') from generate_series(1, $1)", count);
  if (!rows) return unexpected(err(rows.error()));
  std::vector<int64_t> out;
  for (int r = 0; r < rows->rows(); ++r) out.push_back(rows->get<int64_t>(r, 0));
  return out;
}

Expected<int64_t, DbError> Store::max_ticket() {
  // The highest ticket seen anywhere: stored positions, stored orders and the sequence's last
  // value, with empty tables counting as 0.
  auto rows = pool_.exec(
      "select greatest((select coalesce(max(ticket), 0) from public.positions), "
      "(select coalesce(max(ticket), 0) from public.orders), (select last_value from kv_meta.trade_ticket_seq))");
  if (!rows) return unexpected(err(rows.error()));
  return rows->get<int64_t>(0, 0);
}

namespace {

template <class... Args>
pg::Statement statement(std::string sql, const Args&... args) {
  return {std::move(sql), std::vector<pg::Param>{pg::to_param(args)...}};
}

// SQLSTATE 23505 is PostgreSQL's unique-violation code.
bool is_unique_violation(const pg::Error& e) { return e.sqlstate == "23505"; }

}  // namespace

// The whole change goes to the server as one pipelined batch (BEGIN, the rows,
// COMMIT): one round trip instead of one per statement. The request's answer is
// the batch's first row, without "on conflict": a key answered before (or by a
// concurrent request that committed first) fails it, the server skips the rest
// and the transaction rolls back, and the caller gets the stored answer instead.
Expected<void, DbError> Store::write(Change& c, const TradingCore& core, const std::optional<IdempotencyRecord>& answer,
                                     const WriteCheck& check, std::optional<Rejection>* refused,
                                     std::optional<StoredAnswer>* replayed) {
  std::vector<pg::Statement> batch;
  batch.push_back({"BEGIN", {}});
  // The transaction's id, so that a batch whose connection broke can be asked about
  // afterwards: the COMMIT may have been carried out even though its reply was lost.
  const std::size_t xid_at = batch.size();
  batch.push_back({"select txid_current()::text", {}});
  std::optional<std::size_t> answer_at;
  if (answer) {
    // Remembered so a failure of exactly this insert can be told apart from any other failure.
    answer_at = batch.size();
    batch.push_back(statement(
        "insert into kv_engine.idempotency_keys (user_id, key, method, path, status, body) "
        "values ($1::uuid, $2, $3, $4, $5, $6)",
        answer->user_id, answer->key, answer->method, answer->path, answer->answer.status, answer->answer.body));
  }
  // Balances come back from the rows (money moved by other services meanwhile is kept).
  std::vector<std::pair<std::size_t, double*>> balances;
  for (auto& [id, m] : c.masters) {
    // Like sub-accounts: the wallet moves by the difference, and the stored figure comes back.
    const MasterAccount* before = core.master(id);
    // A master the core does not know moves by 0 here; otherwise by the rounded difference, so
    // 1000 before and 1250.5 now adds 250.5 to whatever is stored.
    const double delta = before ? round_money(m.balance - before->balance) : 0.0;
    // Records which result row carries this balance and where to write it once the batch returns.
    balances.emplace_back(batch.size(), &m.balance);
    batch.push_back(statement(
        "update public.master_accounts set display_currency = $2, balance = balance + $3::numeric, "
        "updated_at = now() where id = $1::uuid returning balance",
        id, m.display_currency, delta));
  }
  for (auto& [id, s] : c.subs) {
    const SubAccount* before = core.sub(id);
    // A new sub-account is inserted with the balance it holds in memory, so it is not added to
    // `balances`.
    if (!before) {
      batch.push_back(statement(
          "insert into public.sub_accounts (id, master_account_id, login_number, account_type, account_mode, "
          "currency, display_currency, leverage, leverage_enforced, balance, demo_initial_balance, peak_equity, "
          "created_at) values ($1::uuid, $2::uuid, $3, $4, 'hedge', $5, $5, $6, $7, $8, nullif($9::numeric, 0), $8, "
          "to_timestamp($10::double precision))",
          id, s.master_id, s.login_number, s.account_type, s.currency, s.leverage, s.leverage_enforced, s.balance,
          s.account_type == "demo" ? s.demo_initial_balance : 0.0, secs(s.created_at_ms)));
      continue;
    }
    // Existing sub-accounts move by the difference against the core's copy, as masters do.
    balances.emplace_back(batch.size(), &s.balance);
    batch.push_back(statement(
        "update public.sub_accounts set balance = balance + $2::numeric, status = $3, is_close_only = $4, "
        "risk_max_drawdown_pct = $5, peak_equity = $6, updated_at = now(), "
        "closed_at = case when $3 = 'closed' then coalesce(closed_at, now()) else closed_at end "
        "where id = $1::uuid returning balance",
        id, round_money(s.balance - before->balance), s.status, s.close_only, s.risk_max_drawdown_pct,
        s.peak_equity));
  }
  for (const auto& [id, p] : c.positions) {
    // Upsert: fields such as ticket, side and opened_at are set only on first insert; later writes
    // update the mutable columns.
    batch.push_back(statement(
        "insert into public.positions (id, sub_account_id, instrument_id, ticket, symbol, side, status, "
        "quantity_lots, original_quantity_lots, avg_entry_price, close_price, stop_loss, take_profit, "
        "trailing_type, trailing_value, commission_accrued, swap_accrued, pnl_floating, pnl_closed, margin_used, "
        "opened_at, closed_at, updated_at) values ($1::uuid, $2::uuid, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, "
        "$13, $14, $15, $16, $17, $18, $19, $20, to_timestamp($21::double precision), "
        "to_timestamp($22::double precision), to_timestamp($23::double precision)) "
        "on conflict (id) do update set status = excluded.status, quantity_lots = excluded.quantity_lots, "
        "close_price = excluded.close_price, stop_loss = excluded.stop_loss, take_profit = excluded.take_profit, "
        "trailing_type = excluded.trailing_type, trailing_value = excluded.trailing_value, "
        "pnl_floating = excluded.pnl_floating, pnl_closed = excluded.pnl_closed, margin_used = excluded.margin_used, "
        "commission_accrued = excluded.commission_accrued, swap_accrued = excluded.swap_accrued, "
        "closed_at = excluded.closed_at, updated_at = excluded.updated_at",
        id, p.sub_account_id, p.instrument_id, p.ticket, p.symbol, to_string(p.side), p.open ? "open" : "closed",
        p.lots, p.original_lots, p.entry, p.close_price, p.stop_loss, p.take_profit,
        p.trailing == TrailingType::None ? std::nullopt : std::optional<std::string>(to_string(p.trailing)),
        p.trailing == TrailingType::None ? std::nullopt : std::optional<double>(p.trailing_value), p.commission,
        p.swap, p.pnl_floating, p.pnl_closed, p.margin, secs(p.opened_at_ms), opt_ms(p.closed_at_ms),
        secs(p.updated_at_ms)));
  }
  for (const auto& [id, o] : c.orders) {
    // Filled sets filled_at and cancelled or rejected sets cancelled_at; on update, coalesce keeps
    // an earlier timestamp instead of clearing it.
    const bool filled = o.status == OrderStatus::Filled;
    const bool cancelled = o.status == OrderStatus::Cancelled || o.status == OrderStatus::Rejected;
    batch.push_back(statement(
        "insert into public.orders (id, sub_account_id, instrument_id, symbol, ticket, side, status, order_type, "
        "time_in_force, quantity_lots, price, stop_limit_price, stop_loss, take_profit, position_id, placed_at, "
        "locked_at, filled_at, cancelled_at, updated_at) values ($1::uuid, $2::uuid, $3, $4, $5, $6, $7, $8, $9, $10, "
        "$11, $12, $13, $14, $15::uuid, to_timestamp($16::double precision), to_timestamp($17::double precision), "
        "case when $18 then to_timestamp($20::double precision) end, "
        "case when $19 then to_timestamp($20::double precision) end, to_timestamp($20::double precision)) "
        "on conflict (id) do update set status = excluded.status, order_type = excluded.order_type, "
        "price = excluded.price, stop_limit_price = excluded.stop_limit_price, stop_loss = excluded.stop_loss, "
        "take_profit = excluded.take_profit, position_id = excluded.position_id, locked_at = excluded.locked_at, "
        "filled_at = coalesce(excluded.filled_at, orders.filled_at), "
        "cancelled_at = coalesce(excluded.cancelled_at, orders.cancelled_at), updated_at = excluded.updated_at",
        id, o.sub_account_id, o.instrument_id, o.symbol, o.ticket, to_string(o.side), to_string(o.status),
        to_string(o.type), o.type == OrderType::Market ? "fok" : "gtc", o.lots, o.price, o.stop_limit_price,
        o.stop_loss, o.take_profit, o.position_id, secs(o.placed_at_ms), opt_ms(o.locked_at_ms), filled, cancelled,
        secs(o.updated_at_ms ? o.updated_at_ms : o.placed_at_ms)));
  }
  for (const auto& e : c.ledger) {
    // A plain insert with no conflict clause: each ledger entry is written once.
    batch.push_back(statement(
        "insert into public.account_ledger (id, master_account_id, sub_account_id, type, amount, currency, comment, "
        "position_id, created_at, reference_id) values ($1::uuid, $2::uuid, $3::uuid, $4, $5, $6, $7, $8::uuid, "
        "to_timestamp($9::double precision), $10)",
        e.id, e.master_id, e.sub_account_id, e.type, e.amount, e.currency, e.comment, e.position_id,
        secs(e.created_at_ms), e.reference_id));
  }
  if (c.rollover_done_ms) {
    // Records the rollover time in the same transaction, so it is stored only if the rest of the
    // change is.
    batch.push_back(statement(
        "insert into kv_engine.settings (name, value) values ('last_rollover_ms', $1) "
        "on conflict (name) do update set value = excluded.value, updated_at = now()",
        std::to_string(*c.rollover_done_ms)));
  }
  // A check reads what the batch wrote, so it runs after it and COMMIT follows it.
  if (!check) batch.push_back({"COMMIT", {}});

  // One connection is held for the whole write, because the check and the separate COMMIT must run
  // inside the transaction the pipeline opened.
  auto lease = pool_.acquire();
  if (!lease) return unexpected(err(lease.error()));
  pg::Connection& db = **lease;
  // The server process id is taken before anything can fail, so a broken session can still be
  // found and ended later.
  const int backend = PQbackendPID(db.native());
  auto results = db.pipeline(batch);
  std::optional<std::string> xid;
  // The transaction id is known only if its select succeeded; otherwise settling falls back to a
  // probe.
  if (results[xid_at] && !results[xid_at]->empty()) xid = results[xid_at]->get<std::string>(0, 0);
  // A failure that leaves the transaction's fate unknown: the change is in memory only
  // if the database has it, so the caller learns which from the database itself.
  auto settle = [&](const pg::Error& e) -> Expected<void, DbError> {
    // Any other error means the transaction surely aborted, so it is reported as is.
    if (!outcome_unknown(e)) return unexpected(err(e));
    auto committed = settle_transaction(backend, xid, committed_probe(c, answer));
    if (!committed) return unexpected(committed.error());
    if (!*committed) return unexpected(err(e) + " (rolled back)");
    // The stored balances never came back: read them now.
    for (auto& [id, m] : c.masters)
      if (auto b = master_balance(id); b && *b) m.balance = **b;
    for (auto& [id, s] : c.subs)
      if (core.sub(id))
        if (auto b = sub_balance(id); b && *b) s.balance = **b;
    log::write(log::Level::warn, "engine", "a write's connection broke but it was committed: " + err(e));
    return {};
  };
  for (std::size_t i = 0; i < results.size(); ++i) {
    // The first failed statement decides the outcome; later ones fail only because the transaction
    // was already aborted.
    if (results[i]) continue;
    // Rolled back by the pipeline already.
    if (answer_at && i == *answer_at && is_unique_violation(results[i].error()) && replayed) {
      auto stored = find_answer(answer->user_id, answer->key);
      if (!stored) return unexpected(stored.error());
      // The key collided but its row cannot be found now.
      if (!*stored) return unexpected(DbError("idempotency answer vanished"));
      *replayed = std::move(*stored);
      return {};
    }
    return settle(results[i].error());
  }
  for (const auto& [at, balance] : balances)
    if (!results[at]->empty()) *balance = results[at]->get<double>(0, 0);
  if (check) {
    auto verdict = check(db);
    // The check's error or any rejection rolls the transaction back; only an empty verdict lets
    // COMMIT run.
    if (!verdict || *verdict) {
      (void)db.run("ROLLBACK");
      if (!verdict) return unexpected(err(verdict.error()));
      if (refused) *refused = **verdict;
      return unexpected(DbError("refused at write time: " + (*verdict)->wire()));
    }
    // A failed COMMIT may still have committed, so it goes through the same settling.
    if (auto committed = db.run("COMMIT"); !committed) return settle(committed.error());
  }
  return {};
}

bool Store::outcome_unknown(const pg::Error& e) {
  // Connection failures, shutdowns and internal errors: the server may have got as far
  // as the COMMIT. Any other error is the server refusing a statement, which aborts the
  // transaction for certain.
  const std::string cls = e.sqlstate.substr(0, 2);
  // Only the first two SQLSTATE characters count: "08006" is class "08". An empty code is an error
  // the server gave no code for.
  return cls == "08" || cls == "57" || cls == "58" || cls == "XX" || cls == "53" || e.sqlstate.empty();
}

std::optional<pg::Statement> Store::committed_probe(const Change& c, const std::optional<IdempotencyRecord>& answer) {
  // A row only this change wrote, looked for when the transaction's id never came back.
  if (!c.ledger.empty())
    return statement("select exists (select 1 from public.account_ledger where id = $1::uuid)", c.ledger.front().id);
  if (!c.positions.empty()) {
    // The first position by key; matching status, update time and lots tells this write apart from
    // earlier saves of the same row.
    const Position& p = c.positions.begin()->second;
    return statement(
        "select exists (select 1 from public.positions where id = $1::uuid and status = $2 "
        "and updated_at = to_timestamp($3::double precision) and quantity_lots = $4)",
        p.id, p.open ? "open" : "closed", secs(p.updated_at_ms), p.lots);
  }
  if (!c.orders.empty()) {
    const Order& o = c.orders.begin()->second;
    return statement(
        "select exists (select 1 from public.orders where id = $1::uuid and status = $2 "
        "and updated_at = to_timestamp($3::double precision))",
        o.id, to_string(o.status), secs(o.updated_at_ms ? o.updated_at_ms : o.placed_at_ms));
  }
  // Only with nothing else written is the idempotency row itself looked for.
  if (answer)
    return statement("select exists (select 1 from kv_engine.idempotency_keys where user_id = $1::uuid and key = $2)",
                     answer->user_id, answer->key);
  // With no row to look for, settle_transaction stops at once.
  return std::nullopt;
}

Expected<bool, DbError> Store::settle_transaction(int backend, const std::optional<std::string>& xid,
                                                  const std::optional<pg::Statement>& probe) {
  // The database usually comes back within seconds (a restart runs its crash recovery
  // first). Past the deadline the engine's memory cannot be trusted either way, so it
  // stops and the next start rebuilds it from the database.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string last = "no answer";
  // Polls every 200 ms, about 300 attempts before the deadline, keeping the last failure for the
  // final log line.
  while (std::chrono::steady_clock::now() < deadline) {
    if (xid) {
      // coalesce reads a null status as aborted.
      auto rows = pool_.exec("select coalesce(txid_status($1::bigint), 'aborted')", *xid);
      if (rows && !rows->empty()) {
        const std::string status = rows->get<std::string>(0, 0);
        if (status == "committed") return true;
        if (status == "aborted") return false;
        last = status;  // in progress: the broken session has not ended yet
      } else if (!rows) {
        last = rows.error().to_string();
      }
    } else if (probe) {
      // Rows say nothing while the session that wrote them may still commit: end it
      // first (a session of a restarted server is long gone), then look.
      auto gone = pool_.exec(
          "select count(*) = 0, bool_or(pg_terminate_backend(pid)) from pg_stat_activity "
          "where pid = $1 and application_name = current_setting('application_name')",
          backend);
      if (gone && !gone->empty() && gone->get<bool>(0, 0)) {
        // The probe runs only after the writing session is known to be gone.
        auto rows = pool_.exec_params(probe->sql, probe->params);
        if (rows && !rows->empty()) return rows->get<bool>(0, 0);
        if (!rows) last = rows.error().to_string();
      } else if (!gone) {
        last = gone.error().to_string();
      }
    } else {
      last = "nothing to look for";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  log::write(log::Level::error, "engine",
             "cannot tell whether a write whose connection broke was committed (" + last + "); stopping so that a "
             "restart reloads the state from the database");
  // _Exit ends the process at once, without destructors or atexit handlers, so nothing further is
  // written from memory.
  std::_Exit(75);
}

Expected<std::optional<StoredAnswer>, DbError> Store::find_answer(const std::string& user, const std::string& key) {
  auto rows = pool_.exec("select status, body from kv_engine.idempotency_keys where user_id = $1::uuid and key = $2",
                         user, key);
  if (!rows) return unexpected(err(rows.error()));
  // No stored answer for that user and key is an empty optional, not an error.
  if (rows->empty()) return std::optional<StoredAnswer>{};
  return std::optional<StoredAnswer>{StoredAnswer{static_cast<int>(rows->get<int64_t>(0, 0)), rows->get<std::string>(0, 1)}};
}

void Store::forget_old_answers() {
  // Answers older than seven days are deleted; a failure is only logged, and the next call tries
  // again.
  auto r = pool_.exec("delete from kv_engine.idempotency_keys where created_at < now() - interval '7 days'");
  if (!r) log::write(log::Level::warn, "engine", "pruning idempotency answers failed: " + r.error().to_string());
}

Expected<std::map<std::string, double>, DbError> Store::sub_balances(const std::string& master_id) {
  auto rows = pool_.exec(
      "select id::text, balance from public.sub_accounts where master_account_id = $1::uuid and status <> 'closed'",
      master_id);
  if (!rows) return unexpected(err(rows.error()));
  std::map<std::string, double> out;
  for (int r = 0; r < rows->rows(); ++r) out[rows->get<std::string>(r, 0)] = rows->get<double>(r, 1);
  return out;
}

Expected<bool, DbError> Store::user_has_account(const std::string& user, const std::string& account_id) {
  // Compared as text: an id that is not a UUID is simply not found.
  auto rows = pool_.exec(
      "select exists (select 1 from public.master_accounts m where m.user_id = $1::uuid and m.id::text = $2)"
      " or exists (select 1 from public.sub_accounts s join public.master_accounts m on m.id = s.master_account_id"
      " where m.user_id = $1::uuid and s.id::text = $2)",
      user, account_id);
  if (!rows) return unexpected(err(rows.error()));
  // An empty result is read as false.
  return !rows->empty() && rows->get<bool>(0, 0);
}

Expected<std::optional<double>, DbError> Store::sub_balance(const std::string& sub_id) {
  auto rows = pool_.exec("select balance from public.sub_accounts where id = $1::uuid", sub_id);
  if (!rows) return unexpected(err(rows.error()));
  // A missing row gives an empty optional, which the settle step in write() takes as a reason to
  // keep the in-memory balance.
  if (rows->empty()) return std::optional<double>{};
  return std::optional<double>{rows->get<double>(0, 0)};
}

Expected<std::optional<double>, DbError> Store::master_balance(const std::string& master_id) {
  auto rows = pool_.exec("select balance from public.master_accounts where id = $1::uuid", master_id);
  if (!rows) return unexpected(err(rows.error()));
  if (rows->empty()) return std::optional<double>{};
  return std::optional<double>{rows->get<double>(0, 0)};
}

void Store::save_valuations(const std::vector<Position>& open, const std::vector<SubAccount>& subs) {
  // With nothing to save, no transaction is opened; with one list empty, its update matches no
  // rows.
  if (open.empty() && subs.empty()) return;
  nlohmann::json pos = nlohmann::json::array(), acc = nlohmann::json::array();
  for (const auto& p : open) pos.push_back({{"id", p.id}, {"pnl", p.pnl_floating}, {"margin", p.margin}});
  for (const auto& s : subs) acc.push_back({{"id", s.id}, {"peak", s.peak_equity}});
  // Both lists go over as one JSON array parameter each, so every update is one statement however
  // many rows it touches, and both commit or neither.
  auto r = pool_.transaction([&](pg::Connection& db) -> Expected<bool, pg::Error> {
    auto a = db.exec(
        "update public.positions p set pnl_floating = (x->>'pnl')::numeric, margin_used = (x->>'margin')::numeric "
        "from jsonb_array_elements($1::jsonb) x where p.id = (x->>'id')::uuid and p.status = 'open'",
        pos);
    if (!a) return unexpected(a.error());
    auto b = db.exec(
        "update public.sub_accounts s set peak_equity = (x->>'peak')::numeric "
        "from jsonb_array_elements($1::jsonb) x where s.id = (x->>'id')::uuid "
        "and s.peak_equity is distinct from (x->>'peak')::numeric",
        acc);
    if (!b) return unexpected(b.error());
    return true;
  });
  // Failures are logged and not returned; the caller goes on.
  if (!r) log::write(log::Level::warn, "engine", "saving valuations failed: " + r.error().to_string());
}

Expected<std::vector<PriceAlert>, DbError> Store::load_alerts() {
  auto rows = pool_.exec(
      "select id::text, sub_account_id::text, coalesce(instrument_id, ''), symbol, direction, price "
      "from public.price_alerts where is_active");
  if (!rows) return unexpected(err(rows.error()));
  std::vector<PriceAlert> out;
  for (int r = 0; r < rows->rows(); ++r)
    out.push_back({rows->get<std::string>(r, 0), rows->get<std::string>(r, 1), rows->get<std::string>(r, 2),
                   rows->get<std::string>(r, 3), rows->get<std::string>(r, 4), rows->get<double>(r, 5)});
  return out;
}

Expected<void, DbError> Store::insert_alert(const PriceAlert& a) {
  auto r = pool_.exec(
      "insert into public.price_alerts (id, sub_account_id, instrument_id, symbol, direction, price) "
      "values ($1::uuid, $2::uuid, $3, $4, $5, $6)",
      a.id, a.sub_account_id, a.instrument_id, a.symbol, a.direction, a.price);
  if (!r) return unexpected(err(r.error()));
  return {};
}

Expected<bool, DbError> Store::move_alert(const std::string& id, const std::string& user, double price) {
  auto r = pool_.exec(
      "update public.price_alerts a set price = $3, updated_at = now() from public.sub_accounts s "
      "join public.master_accounts m on m.id = s.master_account_id "
      "where a.id = $1::uuid and a.is_active and s.id = a.sub_account_id and m.user_id = $2::uuid",
      id, user, price);
  if (!r) return unexpected(err(r.error()));
  return r->affected() > 0;
}

Expected<bool, DbError> Store::delete_alert(const std::string& id, const std::string& user) {
  auto r = pool_.exec(
      "delete from public.price_alerts a using public.sub_accounts s "
      "join public.master_accounts m on m.id = s.master_account_id "
      "where a.id = $1::uuid and s.id = a.sub_account_id and m.user_id = $2::uuid",
      id, user);
  if (!r) return unexpected(err(r.error()));
  return r->affected() > 0;
}

Expected<void, DbError> Store::mark_triggered(const std::string& id) {
  auto r = pool_.exec(
      "update public.price_alerts set is_active = false, triggered_at = now(), updated_at = now() "
      "where id = $1::uuid and is_active",
      id);
  if (!r) return unexpected(err(r.error()));
  return {};
}

}  // namespace kv::engine

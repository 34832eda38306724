/*
 * Keeps tournaments in PostgreSQL through a shared pg::Pool. Every read that returns whole
 * tournaments selects kTournamentColumns and decodes the row with tournament_at. Each operation
 * that moves money or resets a balance (join, rebuy, reset_to_start, finish) runs inside
 * pool_.transaction. Inside those transactions, a business refusal is raised as a pg::Error with
 * sqlstate KVT01 so that every statement rolls back, and settle later turns it back into a
 * TournamentRefusal. Times are milliseconds in C++ and are passed to SQL as seconds through secs.
 * A tournament moves from 'enrollment' (ensure_planned) to 'running' (due_to_start, mark_running)
 * to 'finished' (due_to_end, finish).
 */
#include "tournament_store.hpp"

#include <cmath>

#include "number_rules.hpp"

namespace kv::engine {

namespace {

// Flattens a pg::Error into the plain string error returned by the calls that have no refusal
// case.
std::string err(const pg::Error& e) { return e.to_string(); }
// Converts milliseconds to fractional seconds, because the queries feed this value to
// to_timestamp($n::double precision); for example 1500 ms becomes 1.5.
double secs(int64_t ms) { return static_cast<double>(ms) / 1000.0; }

// tournament_at reads these columns by position 0 to 15, so reordering or adding a column means
// changing both places. The timestamps leave SQL as epoch milliseconds, and the weights leave as
// JSON text.
const char* kTournamentColumns =
    "t.id::text, t.series, t.name, t.description, t.status, t.currency, "
    "(extract(epoch from t.starts_at) * 1000)::bigint, (extract(epoch from t.ends_at) * 1000)::bigint, "
    "t.prize_pool, t.buy_in_real, t.rebuy_cost_real, t.starting_demo_balance, t.rebuy_threshold_pct, "
    "t.max_rebuys, t.leverage, array_to_json(t.payout_weights)::text";

// Decodes one row selected or returned with kTournamentColumns. The integer columns are read as
// int64 and then narrowed to int.
TournamentRow tournament_at(const pg::Result& r, int row) {
  TournamentRow t;
  t.id = r.get<std::string>(row, 0);
  t.series = r.get<std::string>(row, 1);
  t.name = r.get<std::string>(row, 2);
  t.description = r.get<std::string>(row, 3);
  t.status = r.get<std::string>(row, 4);
  t.currency = r.get<std::string>(row, 5);
  t.starts_ms = r.get<int64_t>(row, 6);
  t.ends_ms = r.get<int64_t>(row, 7);
  t.prize_pool = r.get<double>(row, 8);
  t.buy_in_real = r.get<double>(row, 9);
  t.rebuy_cost_real = r.get<double>(row, 10);
  t.starting_balance = r.get<double>(row, 11);
  t.rebuy_threshold_pct = r.get<double>(row, 12);
  t.max_rebuys = static_cast<int>(r.get<int64_t>(row, 13));
  t.leverage = static_cast<int>(r.get<int64_t>(row, 14));
  // The JSON is parsed without exceptions, so malformed text gives a non-array value and leaves
  // payout_weights empty. Elements that are not numbers, such as null, are skipped.
  auto weights = nlohmann::json::parse(r.get<std::string>(row, 15), nullptr, false);
  if (weights.is_array())
    for (const auto& w : weights)
      if (w.is_number()) t.payout_weights.push_back(w.get<double>());
  return t;
}

// The where text is pasted into the SQL, and $1 in it is bound to now in seconds. The callers in
// this file pass only constant clauses.
Expected<std::vector<TournamentRow>, std::string> tournaments_where(pg::Pool& pool, const std::string& where,
                                                                   int64_t now_ms) {
  auto rows = pool.exec(std::string("select ") + kTournamentColumns + " from kv_engine.tournaments t where " + where +
                            " order by t.starts_at, t.series",
                        secs(now_ms));
  if (!rows) return unexpected(err(rows.error()));
  std::vector<TournamentRow> out;
  for (int r = 0; r < rows->rows(); ++r) out.push_back(tournament_at(*rows, r));
  return out;
}

// Turns a JSON array into a PostgreSQL array literal by swapping the outer brackets for braces.
// For example [0.5,0.3,0.2] becomes {0.5,0.3,0.2}, and an empty vector becomes {}.
std::string weights_literal(const std::vector<double>& weights) {
  nlohmann::json j = weights;
  std::string s = j.dump();
  s.front() = '{';
  s.back() = '}';
  return s;
}

// A refusal inside a transaction: rolled back, and told apart from a storage failure.
constexpr const char* kRefusedState = "KVT01";
// Packs the HTTP status as decimal text beside the refusal code, so that settle can read both back
// after the rollback.
pg::Error refusal(const TournamentRefusal& r) { return pg::Error{kRefusedState, r.code, std::to_string(r.status), {}}; }

// Maps a transaction outcome onto the three-way result: success gives the value, KVT01 gives a
// TournamentRefusal whose status is parsed back with stoi (for example "404" gives 404), and any
// other error gives the storage error string.
template <class T>
TournamentResult<T> settle(const Expected<bool, pg::Error>& done, T value) {
  if (done) return value;
  if (done.error().sqlstate == kRefusedState)
    return TournamentRefusal{std::stoi(done.error().detail), done.error().message};
  return err(done.error());
}

// Takes `amount` from the user's master wallet with its ledger row; refused when short.
Expected<bool, pg::Error> charge_master(pg::Connection& db, const std::string& master, double amount,
                                        const std::string& type, const std::string& comment) {
  // A zero or negative fee is a successful no-op, so a free tournament writes neither a debit nor
  // a ledger row.
  if (amount <= 0) return true;
  // The balance >= amount condition sits in the same statement as the debit, so the check and the
  // subtraction cannot be separated. When no row comes back (the wallet is short or the id is not
  // found), the caller gets a refusal, and that refusal rolls back the whole transaction.
  auto paid = db.exec(
      "update public.master_accounts set balance = balance - $2::numeric, updated_at = now() "
      "where id = $1::uuid and balance >= $2::numeric returning currency",
      master, amount);
  if (!paid) return unexpected(paid.error());
  if (paid->empty()) return unexpected(refusal({422, tournament_code::kInsufficientFunds}));
  // The ledger row records the debit as a negative amount, in the currency returned by the update.
  auto row = db.exec(
      "insert into public.account_ledger (master_account_id, sub_account_id, type, amount, currency, comment) "
      "values ($1::uuid, null, $2, $3, $4, $5)",
      master, type, -amount, paid->get<std::string>(0, 0), comment);
  if (!row) return unexpected(row.error());
  return true;
}

}  // namespace

// Each plan is its own statement, not one transaction, so a failure returns at once and leaves
// earlier inserts in place. Because of on conflict (series, starts_at) do nothing, reruns are
// harmless, and affected() counts only new rows: for example 3 plans with 2 already stored give 1.
Expected<int, std::string> TournamentStore::ensure_planned(const std::vector<TournamentPlan>& plans) {
  int created = 0;
  for (const auto& p : plans) {
    auto r = pool_.exec(
        "insert into kv_engine.tournaments (series, name, description, status, starts_at, ends_at, prize_pool, "
        "buy_in_real, rebuy_cost_real, max_rebuys, leverage, starting_demo_balance, currency, rebuy_threshold_pct, "
        "payout_weights) values ($1, $2, $3, 'enrollment', to_timestamp($4::double precision), "
        "to_timestamp($5::double precision), $6, $7, $8, $9, $10, $11, $12, $13, $14::numeric[]) "
        "on conflict (series, starts_at) do nothing",
        p.series, p.name, p.description, secs(p.starts_ms), secs(p.ends_ms), p.prize_pool, p.buy_in_real,
        p.rebuy_cost_real, p.max_rebuys, p.leverage, p.starting_balance, p.currency, p.rebuy_threshold_pct,
        weights_literal(p.payout_weights));
    if (!r) return unexpected(err(r.error()));
    created += static_cast<int>(r->affected());
  }
  return created;
}

// Open tournaments are always listed. Others are listed when they ended within the last 7 days,
// except that 'quick' ones also need to have ended within the last hour or to have an entry by
// user. The user is compared as text, so the default empty user matches no entry.
Expected<std::vector<TournamentRow>, std::string> TournamentStore::listed(int64_t now_ms, const std::string& user) {
  // Quick tournaments finish every few minutes: past ones stay listed for an hour, or
  // for the week when the user took part.
  auto rows = pool_.exec(
      std::string("select ") + kTournamentColumns +
          " from kv_engine.tournaments t where t.status in ('enrollment', 'running') or ("
          "t.ends_at > to_timestamp($1::double precision) - interval '7 days' and (t.series <> 'quick' "
          "or t.ends_at > to_timestamp($1::double precision) - interval '1 hour' or exists (select 1 from "
          "kv_engine.tournament_entries e where e.tournament_id = t.id and e.user_id::text = $2))) "
          "order by t.starts_at, t.series",
      secs(now_ms), user);
  if (!rows) return unexpected(err(rows.error()));
  std::vector<TournamentRow> out;
  for (int r = 0; r < rows->rows(); ++r) out.push_back(tournament_at(*rows, r));
  return out;
}

// The id is compared as text rather than cast to uuid, so a malformed id gives an empty optional
// instead of a storage error.
Expected<std::optional<TournamentRow>, std::string> TournamentStore::tournament(const std::string& id) {
  auto rows = pool_.exec(std::string("select ") + kTournamentColumns + " from kv_engine.tournaments t where t.id::text = $1",
                         id);
  if (!rows) return unexpected(err(rows.error()));
  if (rows->empty()) return std::optional<TournamentRow>{};
  return std::optional<TournamentRow>{tournament_at(*rows, 0)};
}

// The user is cast to uuid, so a malformed id comes back as a storage error. The map is keyed by
// tournament id.
Expected<std::map<std::string, EntryRow>, std::string> TournamentStore::entries_of_user(const std::string& user) {
  auto rows = pool_.exec(
      "select id::text, tournament_id::text, user_id::text, sub_account_id::text, status, rebuys_count, topped_up, "
      "(extract(epoch from joined_at) * 1000)::bigint from kv_engine.tournament_entries where user_id = $1::uuid",
      user);
  if (!rows) return unexpected(err(rows.error()));
  std::map<std::string, EntryRow> out;
  for (int r = 0; r < rows->rows(); ++r) {
    // The EntryRow fields are filled by position and must follow the order of the selected
    // columns.
    EntryRow e{rows->get<std::string>(r, 0), rows->get<std::string>(r, 1), rows->get<std::string>(r, 2),
               rows->get<std::string>(r, 3), rows->get<std::string>(r, 4),
               static_cast<int>(rows->get<int64_t>(r, 5)), rows->get<double>(r, 6), rows->get<int64_t>(r, 7)};
    out[e.tournament_id] = std::move(e);
  }
  return out;
}

// Lists the entry sub-accounts of every tournament, whatever its status.
Expected<std::vector<std::string>, std::string> TournamentStore::tournament_sub_accounts() {
  auto rows = pool_.exec("select sub_account_id::text from kv_engine.tournament_entries");
  if (!rows) return unexpected(err(rows.error()));
  std::vector<std::string> out;
  for (int r = 0; r < rows->rows(); ++r) out.push_back(rows->get<std::string>(r, 0));
  return out;
}

// Results come in join order, oldest entry first.
Expected<std::vector<EntryBalance>, std::string> TournamentStore::entry_balances(const std::string& tournament_id) {
  auto rows = pool_.exec(
      "select e.id::text, e.sub_account_id::text, e.user_id::text, s.balance from kv_engine.tournament_entries e "
      "join public.sub_accounts s on s.id = e.sub_account_id where e.tournament_id = $1::uuid order by e.joined_at",
      tournament_id);
  if (!rows) return unexpected(err(rows.error()));
  std::vector<EntryBalance> out;
  for (int r = 0; r < rows->rows(); ++r)
    out.push_back({rows->get<std::string>(r, 0), rows->get<std::string>(r, 1), rows->get<std::string>(r, 2),
                   rows->get<double>(r, 3)});
  return out;
}

// Within one transaction, join locks the tournament, checks eligibility, charges the buy-in,
// creates a demo sub-account funded with the starting balance, and records the entry. Any refusal
// or error rolls back all of it.
TournamentResult<Joined> TournamentStore::join(const std::string& user, const std::string& tournament_id,
                                               int64_t now_ms) {
  Joined joined;
  auto done = pool_.transaction([&](pg::Connection& db) -> Expected<bool, pg::Error> {
    // The tournament row is locked: a finish running at the same moment waits for the join.
    auto t = db.exec(std::string("select ") + kTournamentColumns +
                         " from kv_engine.tournaments t where t.id::text = $1 for update",
                     tournament_id);
    if (!t) return unexpected(t.error());
    if (t->empty()) return unexpected(refusal({404, tournament_code::kNotFound}));
    const TournamentRow row = tournament_at(*t, 0);
    // The existence check feeds check_join. An already-joined refusal maps to 409, and every other
    // refusal maps to 422.
    auto existing = db.exec("select 1 from kv_engine.tournament_entries where tournament_id = $1::uuid and user_id = $2::uuid",
                            row.id, user);
    if (!existing) return unexpected(existing.error());
    if (auto no = check_join(row.status, row.ends_ms, now_ms, !existing->empty()))
      return unexpected(refusal({*no == std::string(tournament_code::kAlreadyJoined) ? 409 : 422, *no}));
    // When a user has several active master accounts, the oldest one pays.
    auto master = db.exec(
        "select id::text from public.master_accounts where user_id = $1::uuid and status = 'active' "
        "order by created_at limit 1",
        user);
    if (!master) return unexpected(master.error());
    if (master->empty()) return unexpected(refusal({404, "MASTER_ACCOUNT_NOT_FOUND"}));
    joined.master_id = master->get<std::string>(0, 0);
    // The fee is charged before anything is created, so a refusal for short funds leaves no
    // sub-account or entry behind.
    if (auto paid = charge_master(db, joined.master_id, row.buy_in_real, "tournament_entry_fee",
                                  "Tournament entry: " + row.name);
        !paid)
      return paid;
    // Trading opens at once; results before the start are reset by the start bell.
    auto sub = db.exec(
        "insert into public.sub_accounts (master_account_id, account_type, account_mode, currency, display_currency, "
        "status, leverage, leverage_enforced, balance, demo_initial_balance, peak_equity, is_tournament) "
        "values ($1::uuid, 'demo', 'hedge', $2, $2, 'active', $3, true, $4, $4, $4, true) returning id::text",
        joined.master_id, row.currency, row.leverage, row.starting_balance);
    if (!sub) return unexpected(sub.error());
    joined.sub_account_id = sub->get<std::string>(0, 0);
    // The funding is recorded in the ledger under the new sub-account as a positive demo_funding
    // amount.
    auto funding = db.exec(
        "insert into public.account_ledger (master_account_id, sub_account_id, type, amount, currency, comment) "
        "values ($1::uuid, $2::uuid, 'demo_funding', $3, $4, $5)",
        joined.master_id, joined.sub_account_id, row.starting_balance, row.currency,
        "Tournament starting balance: " + row.name);
    if (!funding) return unexpected(funding.error());
    auto entry = db.exec(
        "insert into kv_engine.tournament_entries (tournament_id, user_id, sub_account_id) "
        "values ($1::uuid, $2::uuid, $3::uuid) returning id::text",
        row.id, user, joined.sub_account_id);
    if (!entry) return unexpected(entry.error());
    joined.entry_id = entry->get<std::string>(0, 0);
    return true;
  });
  // Without this branch, settle would report the unique-key violation as a storage error rather
  // than a refusal.
  if (!done && done.error().sqlstate == "23505")  // a concurrent join of the same user won
    return TournamentRefusal{409, tournament_code::kAlreadyJoined};
  // On success, joined carries the ids that were filled in inside the transaction.
  return settle(done, joined);
}

TournamentResult<Rebought> TournamentStore::rebuy(const std::string& user, const std::string& entry_id,
                                                  int64_t now_ms) {
  Rebought out;
  // The entry and its sub-account are locked together. The user_id condition makes another user's
  // entry look not found.
  auto done = pool_.transaction([&](pg::Connection& db) -> Expected<bool, pg::Error> {
    auto e = db.exec(
        "select e.id::text, e.tournament_id::text, e.sub_account_id::text, e.status, e.rebuys_count, "
        "s.balance, s.master_account_id::text from kv_engine.tournament_entries e "
        "join public.sub_accounts s on s.id = e.sub_account_id "
        "where e.id::text = $1 and e.user_id = $2::uuid for update of e, s",
        entry_id, user);
    if (!e) return unexpected(e.error());
    if (e->empty()) return unexpected(refusal({404, tournament_code::kEntryNotFound}));
    auto t = db.exec(std::string("select ") + kTournamentColumns + " from kv_engine.tournaments t where t.id = $1::uuid",
                     e->get<std::string>(0, 1));
    if (!t) return unexpected(t.error());
    const TournamentRow row = tournament_at(*t, 0);
    out.sub_account_id = e->get<std::string>(0, 2);
    const int count = static_cast<int>(e->get<int64_t>(0, 4));
    const double balance = e->get<double>(0, 5);
    const std::string master = e->get<std::string>(0, 6);
    // All the inputs for check_rebuy are gathered here. Any reason it returns becomes a 422
    // refusal, before any money moves.
    RebuyCheck check{row.status, e->get<std::string>(0, 3), row.ends_ms, now_ms, balance,
                     row.starting_balance, row.rebuy_threshold_pct, count, row.max_rebuys};
    if (auto no = check_rebuy(check)) return unexpected(refusal({422, *no}));
    // The rebuy cost is taken from the master wallet before the top-up, so an insufficient-funds
    // refusal rolls back the whole rebuy.
    if (auto paid = charge_master(db, master, row.rebuy_cost_real, "tournament_rebuy_fee", "Tournament rebuy: " + row.name);
        !paid)
      return paid;
    // The top-up brings the sub-account back to the starting balance. For example, a start of
    // 10000 and a balance of 2500 give a top-up of 7500. topped_up keeps a running total, so the
    // computed PnL can subtract it.
    const double top_up = round_money(row.starting_balance - balance);
    // (entry, number) is the rebuy's key: the same rebuy can never be booked twice.
    auto booked = db.exec(
        "insert into kv_engine.tournament_rebuys (entry_id, number, cost_real, top_up) values ($1::uuid, $2, $3, $4)",
        entry_id, count + 1, row.rebuy_cost_real, top_up);
    if (!booked) return unexpected(booked.error());
    // The new count comes back from the update rather than being computed as count + 1 in C++.
    auto entry = db.exec(
        "update kv_engine.tournament_entries set rebuys_count = rebuys_count + 1, topped_up = topped_up + $2::numeric "
        "where id = $1::uuid returning rebuys_count",
        entry_id, top_up);
    if (!entry) return unexpected(entry.error());
    out.rebuys_count = static_cast<int>(entry->get<int64_t>(0, 0));
    // The top-up also clears is_close_only on the sub-account.
    auto sub = db.exec(
        "update public.sub_accounts set balance = balance + $2::numeric, is_close_only = false, updated_at = now() "
        "where id = $1::uuid returning balance",
        out.sub_account_id, top_up);
    if (!sub) return unexpected(sub.error());
    out.balance = sub->get<double>(0, 0);
    auto ledger = db.exec(
        "insert into public.account_ledger (master_account_id, sub_account_id, type, amount, currency, comment) "
        "values ($1::uuid, $2::uuid, 'tournament_rebuy', $3, $4, $5)",
        master, out.sub_account_id, top_up, row.currency, "Tournament rebuy: " + row.name);
    if (!ledger) return unexpected(ledger.error());
    return true;
  });
  // On success, out holds the sub-account, its new balance and the rebuy count.
  return settle(done, out);
}

// Returns nullopt when the entry is missing or the balance already matches the start. Otherwise it
// returns the starting balance that was written. Only the sub-account row is locked.
Expected<std::optional<double>, std::string> TournamentStore::reset_to_start(const std::string& entry_id) {
  std::optional<double> balance;
  auto done = pool_.transaction([&](pg::Connection& db) -> Expected<bool, pg::Error> {
    auto r = db.exec(
        "select s.id::text, s.master_account_id::text, s.balance, t.starting_demo_balance, t.currency, t.name "
        "from kv_engine.tournament_entries e join public.sub_accounts s on s.id = e.sub_account_id "
        "join kv_engine.tournaments t on t.id = e.tournament_id where e.id = $1::uuid for update of s",
        entry_id);
    if (!r) return unexpected(r.error());
    if (r->empty()) return true;
    // diff is the start minus the current balance. For example, a start of 10000 and a balance of
    // 10250 give -250, which is booked as a negative ledger amount.
    const double diff = round_money(r->get<double>(0, 3) - r->get<double>(0, 2));
    // A difference under half a unit counts as no change, so no update or ledger row is written.
    if (std::fabs(diff) < 0.005) return true;
    auto up = db.exec("update public.sub_accounts set balance = $2::numeric, updated_at = now() where id = $1::uuid",
                      r->get<std::string>(0, 0), r->get<double>(0, 3));
    if (!up) return unexpected(up.error());
    auto ledger = db.exec(
        "insert into public.account_ledger (master_account_id, sub_account_id, type, amount, currency, comment) "
        "values ($1::uuid, $2::uuid, 'tournament_start_reset', $3, $4, $5)",
        r->get<std::string>(0, 1), r->get<std::string>(0, 0), diff, r->get<std::string>(0, 4),
        "Tournament start: warm-up results reset (" + r->get<std::string>(0, 5) + ")");
    if (!ledger) return unexpected(ledger.error());
    balance = r->get<double>(0, 3);
    return true;
  });
  if (!done) return unexpected(err(done.error()));
  return balance;
}

// PnL is the frozen final_pnl once the tournament has finished, and otherwise the live balance
// minus the start minus top-ups. For example, 12000 - 10000 - 7500 gives -5500. The name is
// display_name when it is shown and not blank, else username, else empty.
Expected<std::vector<LeaderboardRow>, std::string> TournamentStore::leaderboard(const std::string& tournament_id,
                                                                              int limit) {
  auto rows = pool_.exec(
      "select e.id::text, e.user_id::text, "
      "  coalesce(case when p.show_real_name and nullif(btrim(p.display_name), '') is not null then p.display_name "
      "  end, p.username, ''), coalesce(p.username, ''), s.login_number, e.rebuys_count, "
      "  (extract(epoch from e.joined_at) * 1000)::bigint, "
      "  coalesce(e.final_pnl, s.balance - t.starting_demo_balance - e.topped_up), e.final_rank "
      "from kv_engine.tournament_entries e join kv_engine.tournaments t on t.id = e.tournament_id "
      "join public.sub_accounts s on s.id = e.sub_account_id "
      "left join public.user_public_profiles p on p.user_id = e.user_id where e.tournament_id::text = $1",
      tournament_id);
  if (!rows) return unexpected(err(rows.error()));
  std::vector<Standing> standings;
  std::map<std::string, LeaderboardRow> by_entry;
  std::map<std::string, int> frozen;
  for (int r = 0; r < rows->rows(); ++r) {
    // The row is built by position: login_number comes from column 4, and rank_position starts at
    // 0 until ranking fills it in.
    LeaderboardRow row{rows->get<std::string>(r, 0), rows->get<std::string>(r, 1), rows->get<std::string>(r, 2),
                       rows->get<std::string>(r, 3), rows->get<int64_t>(r, 4), 0,
                       round_money(rows->get<double>(r, 7)), static_cast<int>(rows->get<int64_t>(r, 5))};
    standings.push_back({row.entry_id, row.realized_pnl, row.rebuys_count, rows->get<int64_t>(r, 6)});
    // A NULL final_rank means the rank is not frozen yet, so the computed rank is used instead.
    if (auto rank = rows->get<std::optional<int64_t>>(r, 8)) frozen[row.entry_id] = static_cast<int>(*rank);
    by_entry[row.entry_id] = std::move(row);
  }
  std::vector<LeaderboardRow> out;
  int rank = 0;
  // rank_standings decides the order. rank counts from 1 along that order, and a frozen rank
  // replaces it when present.
  for (const auto& s : rank_standings(std::move(standings))) {
    LeaderboardRow row = by_entry[s.entry_id];
    ++rank;
    auto it = frozen.find(s.entry_id);
    row.rank_position = it != frozen.end() ? it->second : rank;
    out.push_back(std::move(row));
  }
  // Frozen ranks were decided by the same rule; ordering by them keeps the list as paid.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.rank_position < b.rank_position; });
  // A limit of zero or less returns every row.
  if (limit > 0 && static_cast<int>(out.size()) > limit) out.resize(static_cast<std::size_t>(limit));
  return out;
}

// These are tournaments still enrolling whose start time has passed.
Expected<std::vector<TournamentRow>, std::string> TournamentStore::due_to_start(int64_t now_ms) {
  return tournaments_where(pool_, "t.status = 'enrollment' and t.starts_at <= to_timestamp($1::double precision)", now_ms);
}

// Tournaments still in enrollment are included, so one that never started can still be finished.
Expected<std::vector<TournamentRow>, std::string> TournamentStore::due_to_end(int64_t now_ms) {
  return tournaments_where(pool_, "t.status in ('enrollment', 'running') and t.ends_at <= to_timestamp($1::double precision)",
                           now_ms);
}

// The status condition makes a repeated call a no-op. Success is reported whether or not a row
// changed.
Expected<void, std::string> TournamentStore::mark_running(const std::string& id) {
  auto r = pool_.exec("update kv_engine.tournaments set status = 'running' where id = $1::uuid and status = 'enrollment'", id);
  if (!r) return unexpected(err(r.error()));
  return {};
}

Expected<bool, std::string> TournamentStore::finish(const std::string& tournament_id, int64_t now_ms) {
  bool finished_now = false;
  auto done = pool_.transaction([&](pg::Connection& db) -> Expected<bool, pg::Error> {
    // The status change is the guard: only the transaction that moves it pays.
    auto t = db.exec(std::string("update kv_engine.tournaments t set status = 'finished', finished_at = "
                                 "to_timestamp($2::double precision) where t.id = $1::uuid and t.status in "
                                 "('enrollment', 'running') returning ") + kTournamentColumns,
                     tournament_id, secs(now_ms));
    if (!t) return unexpected(t.error());
    // No row means another call already finished or cancelled this tournament. The function
    // returns true with finished_now false and pays nothing.
    if (t->empty()) return true;
    finished_now = true;
    const TournamentRow row = tournament_at(*t, 0);
    // PnL is computed in SQL against the starting balance passed as $2, minus top-ups. The entries
    // stay locked until the prizes are booked.
    auto e = db.exec(
        "select e.id::text, s.balance - $2::numeric - e.topped_up, e.rebuys_count, "
        "(extract(epoch from e.joined_at) * 1000)::bigint, s.master_account_id::text "
        "from kv_engine.tournament_entries e join public.sub_accounts s on s.id = e.sub_account_id "
        "where e.tournament_id = $1::uuid for update of e",
        row.id, row.starting_balance);
    if (!e) return unexpected(e.error());
    std::vector<Standing> standings;
    std::map<std::string, std::string> master_of;
    for (int r = 0; r < e->rows(); ++r) {
      standings.push_back({e->get<std::string>(r, 0), round_money(e->get<double>(r, 1)),
                           static_cast<int>(e->get<int64_t>(r, 2)), e->get<int64_t>(r, 3)});
      master_of[e->get<std::string>(r, 0)] = e->get<std::string>(r, 4);
    }
    // prize_split gives one amount per place. Places beyond its length get 0, and a prize of 0 or
    // less writes no payment or ledger row.
    const auto ranked = rank_standings(std::move(standings));
    const auto prizes = prize_split(row.prize_pool, row.payout_weights, ranked.size());
    for (std::size_t k = 0; k < ranked.size(); ++k) {
      const double prize = k < prizes.size() ? prizes[k] : 0.0;
      // Each entry stores its 1-based place, its PnL and its prize, which later leaderboard calls
      // read as frozen values.
      auto up = db.exec(
          "update kv_engine.tournament_entries set status = 'finished', final_rank = $2, final_pnl = $3, prize = $4 "
          "where id = $1::uuid",
          ranked[k].entry_id, static_cast<int64_t>(k + 1), ranked[k].realized_pnl, prize);
      if (!up) return unexpected(up.error());
      if (prize <= 0) continue;
      const std::string& master = master_of[ranked[k].entry_id];
      auto paid = db.exec(
          "update public.master_accounts set balance = balance + $2::numeric, updated_at = now() where id = $1::uuid "
          "returning currency",
          master, prize);
      if (!paid) return unexpected(paid.error());
      auto ledger = db.exec(
          "insert into public.account_ledger (master_account_id, sub_account_id, type, amount, currency, comment) "
          "values ($1::uuid, null, 'tournament_prize', $2, $3, $4)",
          master, prize, paid->empty() ? std::string("USD") : paid->get<std::string>(0, 0),
          "Tournament prize, place " + std::to_string(k + 1) + ": " + row.name);
      if (!ledger) return unexpected(ledger.error());
    }
    return true;
  });
  if (!done) return unexpected(err(done.error()));
  return finished_now;
}

namespace {
// distinct on (m.user_id), together with the ordering by created_at, keeps the earliest bot
// account of each user among active sub-accounts. bot_entries reuses this query as a CTE.
const char* kBotTraders =
    "select distinct on (m.user_id) m.user_id::text, b.strategy, array_to_json(b.symbols)::text "
    "from kv_engine.bot_accounts b join public.sub_accounts s on s.id = b.sub_account_id "
    "join public.master_accounts m on m.id = s.master_account_id where s.status = 'active' "
    "order by m.user_id, b.created_at";

// first is the column where the bot fields start, because bot_entries puts sub_account_id in front
// of them. Malformed symbol JSON or non-string symbols are skipped.
TournamentStore::BotTrader bot_at(const pg::Result& r, int row, int first) {
  TournamentStore::BotTrader t{r.get<std::string>(row, first), r.get<std::string>(row, first + 1), {}};
  auto symbols = nlohmann::json::parse(r.get<std::string>(row, first + 2), nullptr, false);
  if (symbols.is_array())
    for (const auto& s : symbols)
      if (s.is_string()) t.symbols.push_back(s.get<std::string>());
  return t;
}
}  // namespace

Expected<std::vector<TournamentStore::BotTrader>, std::string> TournamentStore::bot_traders() {
  auto rows = pool_.exec(kBotTraders);
  if (!rows) return unexpected(err(rows.error()));
  std::vector<BotTrader> out;
  for (int r = 0; r < rows->rows(); ++r) out.push_back(bot_at(*rows, r, 0));
  return out;
}

// bots.* supplies user_id, strategy and symbols at columns 1 to 3, after the entry's sub-account
// id. Only tournaments in enrollment or running are included.
Expected<std::vector<std::pair<std::string, TournamentStore::BotTrader>>, std::string> TournamentStore::bot_entries() {
  auto rows = pool_.exec(std::string("with bots as (") + kBotTraders +
                         ") select e.sub_account_id::text, bots.* from kv_engine.tournament_entries e "
                         "join bots on bots.user_id = e.user_id::text join kv_engine.tournaments t on t.id = e.tournament_id "
                         "where t.status in ('enrollment', 'running')");
  if (!rows) return unexpected(err(rows.error()));
  std::vector<std::pair<std::string, BotTrader>> out;
  for (int r = 0; r < rows->rows(); ++r) out.emplace_back(rows->get<std::string>(r, 0), bot_at(*rows, r, 1));
  return out;
}

// Returns sub-accounts not yet closed whose tournament was finished or cancelled and ended more
// than 7 days before now.
Expected<std::vector<std::string>, std::string> TournamentStore::expired_sub_accounts(int64_t now_ms) {
  auto rows = pool_.exec(
      "select s.id::text from kv_engine.tournament_entries e join kv_engine.tournaments t on t.id = e.tournament_id "
      "join public.sub_accounts s on s.id = e.sub_account_id where t.status in ('finished', 'cancelled') "
      "and t.ends_at < to_timestamp($1::double precision) - interval '7 days' and s.status <> 'closed'",
      secs(now_ms));
  if (!rows) return unexpected(err(rows.error()));
  std::vector<std::string> out;
  for (int r = 0; r < rows->rows(); ++r) out.push_back(rows->get<std::string>(r, 0));
  return out;
}

}  // namespace kv::engine

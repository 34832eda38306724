/*
 * Mirrors trading from provider sub-accounts to follower sub-accounts. It keeps relationships_
 * with the by_provider_ and by_follower_ indexes, plus two link indexes that tie each open
 * follower position to the provider position it copies; mu_ guards all of them. before_apply sees
 * each Change while the core still holds the old state and queues provider actions in pending_.
 * after_apply then mirrors them, and store_mirror writes each mirrored Change together with a
 * copy_mirrors row whose action key lets every action happen once. on_cycle runs catch-up after a
 * start, the drawdown and status checks, fees and the daily AUM figure, while the endpoint methods
 * work inside Engine::with_core and take mu_ after the core.
 */
#include "copy_engine.hpp"

#include <algorithm>
#include <cmath>

#include "wire.hpp"

namespace kv::engine {

namespace {

const log::Logger& logger() {
  static const log::Logger l("engine.copy");
  return l;
}

// A refusal carries an HTTP-style status and a code; storage failures are always 503
// STORAGE_FAILURE.
CopyError refusal(unsigned status, std::string code) { return CopyError{status, std::move(code)}; }
Unexpected<CopyError> refuse_copy(unsigned status, std::string code) { return unexpected(refusal(status, std::move(code))); }
CopyError storage_error() { return refusal(503, "STORAGE_FAILURE"); }

// Milliseconds become seconds for to_timestamp; an absent time stays null.
std::optional<double> opt_secs(std::optional<int64_t> ms) {
  if (!ms) return std::nullopt;
  return static_cast<double>(*ms) / 1000.0;
}

// First instant of the UTC month holding `ms`.
int64_t month_start_ms(int64_t ms) {
  // Example: an instant on the 17th at 15:30 UTC gives the 1st of the same month at 00:00 UTC.
  // timegm reads the fields as UTC, so the local time zone plays no part.
  const std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  tm.tm_mday = 1;
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  return static_cast<int64_t>(timegm(&tm)) * 1000;
}

std::string lots_text(double v) {
  char buf[32];
  // %.8g keeps up to eight significant digits without trailing zeros, so 0.5 lots prints as "0.5";
  // reduce keys built from it differ for each remaining size.
  std::snprintf(buf, sizeof buf, "%.8g", v);
  return buf;
}

// Columns of a sub-account the trading core does not hold.
struct SubRow {
  std::string status, account_type, visibility, kyc_status;
  bool is_copy_provider = false;
  std::optional<double> fee_rate, min_equity;
  std::optional<int64_t> max_followers;
  int64_t followers = 0;
};

// Three outcomes: an error text when the query fails, an empty optional when no row has this id,
// or the row. The fee rate is copy_default_fee_rate, falling back to performance_fee_pct when that
// is null.
Expected<std::optional<SubRow>, std::string> sub_row(pg::Pool& db, const std::string& id) {
  auto rows = db.exec(
      "select s.status, s.account_type, s.copy_visibility, m.kyc_status, s.is_copy_provider, "
      "coalesce(s.copy_default_fee_rate, s.performance_fee_pct)::float8, s.copy_min_equity::float8, "
      "s.copy_max_followers::bigint, s.copy_followers_count::bigint "
      "from public.sub_accounts s join public.master_accounts m on m.id = s.master_account_id where s.id = $1::uuid",
      id);
  if (!rows) return unexpected(rows.error().to_string());
  if (rows->empty()) return std::optional<SubRow>{};
  SubRow r;
  r.status = rows->get<std::string>(0, 0);
  r.account_type = rows->get<std::string>(0, 1);
  r.visibility = rows->get<std::string>(0, 2);
  r.kyc_status = rows->get<std::string>(0, 3);
  r.is_copy_provider = rows->get<bool>(0, 4);
  r.fee_rate = rows->get<std::optional<double>>(0, 5);
  r.min_equity = rows->get<std::optional<double>>(0, 6);
  r.max_followers = rows->get<std::optional<int64_t>>(0, 7);
  r.followers = rows->get<int64_t>(0, 8);
  return std::optional<SubRow>{r};
}

// The users of a relationship's follower and provider (for copy_relationship_changed).
template <class Core>
std::vector<std::string> users_of(Core& core, const CopyRelationship& r) {
  // Sub-accounts the core does not know are skipped, so the list holds zero, one or two users,
  // follower first.
  std::vector<std::string> out;
  for (const auto& sub : {r.follower_sub, r.provider_sub})
    if (const SubAccount* s = core.sub(sub)) out.push_back(s->user_id);
  return out;
}

Expected<bool, std::string> is_tournament_sub(pg::Pool& db, const std::string& id) {
  // The account's own mark, set when a tournament entry creates it.
  auto rows = db.exec("select is_tournament from public.sub_accounts where id = $1::uuid", id);
  if (!rows) return unexpected(rows.error().to_string());
  // An id with no row counts as no tournament account.
  return !rows->empty() && rows->get<bool>(0, 0);
}

}  // namespace

CopyEngine::CopyEngine(Engine& engine, pg::Pool& db) : engine_(engine), db_(db) {}

nlohmann::json CopyEngine::record_json(const CopyRelationship& r) {
  // Absent optional fields become JSON null. fixed_lots is shown only for fixed sizing, and
  // is_enabled is true only for Active status.
  return {{"id", r.id},
          {"provider_sub_account_id", r.provider_sub},
          {"follower_sub_account_id", r.follower_sub},
          {"status", to_string(r.status)},
          {"allocation_pct", r.allocation_pct},
          {"copy_mode", r.copy_existing ? "copy_existing_trades" : "copy_only_new_trades"},
          {"risk_multiplier", r.risk_multiplier},
          {"max_drawdown_pct", r.max_drawdown_pct ? nlohmann::json(*r.max_drawdown_pct) : nlohmann::json()},
          {"copy_sl_tp", r.copy_sl_tp},
          {"sizing_mode", r.fixed_sizing ? "fixed" : "proportional"},
          {"fixed_lots", r.fixed_sizing ? nlohmann::json(r.fixed_lots) : nlohmann::json()},
          {"is_enabled", r.status == CopyStatus::Active},
          {"paused_at", r.paused_at_ms ? nlohmann::json(iso_time(*r.paused_at_ms)) : nlohmann::json()},
          {"disconnect_grace_until", r.grace_until_ms ? nlohmann::json(iso_time(*r.grace_until_ms)) : nlohmann::json()},
          {"performance_fee_pct", r.fee_rate_pct},
          {"created_at", iso_time(r.created_at_ms)}};
}

Expected<void, std::string> CopyEngine::load() {
  // Every stored relationship is loaded, stopped ones included, with times as epoch milliseconds.
  auto rows = db_.exec(
      "select id::text, provider_sub_account_id::text, follower_sub_account_id::text, status, allocation_pct::float8, "
      "copy_mode, risk_multiplier::float8, max_drawdown_pct::float8, copy_sl_tp, sizing_mode, "
      "coalesce(fixed_lots, 0)::float8, (extract(epoch from paused_at) * 1000)::bigint, "
      "(extract(epoch from disconnect_grace_until) * 1000)::bigint, fee_rate_pct::float8, high_water_mark::float8, "
      "(extract(epoch from fee_period_start) * 1000)::bigint, start_equity::float8, peak_copy_equity::float8, "
      "(extract(epoch from created_at) * 1000)::bigint, (extract(epoch from opens_mirrored_since) * 1000)::bigint "
      "from kv_engine.copy_relationships");
  if (!rows) return unexpected(rows.error().to_string());
  std::lock_guard lock(mu_);
  for (int i = 0; i < rows->rows(); ++i) {
    CopyRelationship r;
    r.id = rows->get<std::string>(i, 0);
    r.provider_sub = rows->get<std::string>(i, 1);
    r.follower_sub = rows->get<std::string>(i, 2);
    // A status text the parser does not know is loaded as Stopped.
    r.status = parse_copy_status(rows->get<std::string>(i, 3)).value_or(CopyStatus::Stopped);
    r.allocation_pct = rows->get<double>(i, 4);
    r.copy_existing = rows->get<std::string>(i, 5) == "copy_existing_trades";
    r.risk_multiplier = rows->get<double>(i, 6);
    r.max_drawdown_pct = rows->get<std::optional<double>>(i, 7);
    r.copy_sl_tp = rows->get<bool>(i, 8);
    r.fixed_sizing = rows->get<std::string>(i, 9) == "fixed";
    r.fixed_lots = rows->get<double>(i, 10);
    r.paused_at_ms = rows->get<std::optional<int64_t>>(i, 11);
    r.grace_until_ms = rows->get<std::optional<int64_t>>(i, 12);
    r.fee_rate_pct = rows->get<double>(i, 13);
    r.high_water_mark = rows->get<double>(i, 14);
    r.fee_period_start_ms = rows->get<int64_t>(i, 15);
    r.start_equity = rows->get<double>(i, 16);
    r.peak_copy_equity = rows->get<double>(i, 17);
    r.created_at_ms = rows->get<int64_t>(i, 18);
    r.opens_since_ms = rows->get<int64_t>(i, 19);
    put(r);
  }
  // Open positions mirrored by relationships that still follow their provider.
  auto links = db_.exec(
      "select m.relationship_id::text, m.provider_position_id::text, m.follower_position_id::text "
      "from kv_engine.copy_mirrors m join public.positions p on p.id = m.follower_position_id "
      "join kv_engine.copy_relationships r on r.id = m.relationship_id "
      "where m.action_key like 'open:%' and m.outcome = 'done' and p.status = 'open' and r.status <> 'stopped'");
  if (!links) return unexpected(links.error().to_string());
  for (int i = 0; i < links->rows(); ++i) {
    Link l{links->get<std::string>(i, 0), links->get<std::string>(i, 1), links->get<std::string>(i, 2)};
    // Each link goes in both indexes. One provider position may have many follower copies, but
    // each follower position copies exactly one provider position.
    links_by_provider_position_[l.provider_position_id].push_back(l);
    link_by_follower_position_[l.follower_position_id] = l;
  }
  logger().info("copy trading: " + std::to_string(relationships_.size()) + " relationships, " +
                std::to_string(link_by_follower_position_.size()) + " open mirrored positions");
  return {};
}

// Called from on_cycle with mu_ held. It returns false when a read fails or when any open had to
// wait for a quote, and on_cycle then tries again. Both queries leave out actions that already
// have a copy_mirrors row, mirrored or refused, so a repeated run does not act twice.
bool CopyEngine::catch_up(TradingCore& core, int64_t now, std::vector<Event>& events) {
  // Provider positions still open, opened since an active copy started or resumed, that
  // the copy has no record of (neither mirrored nor refused).
  auto opens = db_.exec(
      "select r.id::text, p.id::text from kv_engine.copy_relationships r "
      "join public.positions p on p.sub_account_id = r.provider_sub_account_id and p.status = 'open' "
      "where r.status = 'active' and p.opened_at >= r.opens_mirrored_since and not exists ("
      "select 1 from kv_engine.copy_mirrors m where m.relationship_id = r.id and m.action_key = 'open:' || p.id::text) "
      "order by p.opened_at");
  // Provider positions closed while a mirror of them is still open and the close has no record.
  auto closes = db_.exec(
      "select distinct m.provider_position_id::text from kv_engine.copy_mirrors m "
      "join public.positions f on f.id = m.follower_position_id and f.status = 'open' "
      "join public.positions p on p.id = m.provider_position_id and p.status = 'closed' "
      "join kv_engine.copy_relationships r on r.id = m.relationship_id and r.status <> 'stopped' "
      "where m.action_key like 'open:%' and m.outcome = 'done' and not exists ("
      "select 1 from kv_engine.copy_mirrors c where c.relationship_id = m.relationship_id "
      "and c.action_key = 'close:' || m.provider_position_id::text)");
  if (!opens || !closes) {
    // Names the failing query's error; when both fail it reports the opens query.
    logger().error("copy catch-up not read: " + (opens ? closes.error() : opens.error()).to_string());
    return false;
  }
  bool complete = true;
  int tried = 0;
  for (int i = 0; i < opens->rows(); ++i) {
    auto rel = relationships_.find(opens->get<std::string>(i, 0));
    const Position* p = core.position(opens->get<std::string>(i, 1));
    // A relationship memory does not hold, or a position the core lacks or holds as closed, is
    // skipped.
    if (rel == relationships_.end() || !p || !p->open) continue;
    const CopyRelationship& r = rel->second;
    if (mirror_step(ProviderAction::Open, r.status, false, r.copy_sl_tp) != MirrorStep::Open) continue;
    // Without a price yet the order would be refused for good: wait for one.
    if (!core.market().quote(p->instrument_id)) {
      complete = false;
      continue;
    }
    // An earlier position on the same instrument and side makes this one an increase.
    ProviderAction action = ProviderAction::Open;
    // Example: provider EURUSD buys opened at 10:00 and 10:05 give an Open for the first and an
    // Increase for the second. The query returns opens oldest first, so the earlier one is handled
    // before the increase.
    for (const auto* other : core.open_positions(p->sub_account_id))
      if (other->id != p->id && other->instrument_id == p->instrument_id && other->side == p->side &&
          other->opened_at_ms <= p->opened_at_ms)
        action = ProviderAction::Increase;
    // The provider's equity is read now, not as it was when the position opened.
    mirror_open(core, r, *p, action, core.metrics(p->sub_account_id).equity, now, events);
    ++tried;
  }
  // A close is mirrored as when it happens: every open link of the position follows it.
  for (int i = 0; i < closes->rows(); ++i) {
    // Only the id and the open flag are set: mirror() finds the links by the id, and its close
    // step uses nothing else of the position.
    PendingAction a;
    a.action = ProviderAction::Close;
    a.position.id = closes->get<std::string>(i, 0);
    a.position.open = false;
    mirror(core, a, now, events);
    ++tried;
  }
  if (tried > 0) logger().info("copy catch-up: " + std::to_string(tried) + " provider actions mirrored after the start");
  return complete;
}

// Putting an id again replaces its record, and the index sets ignore an id already present;
// callers hold mu_.
void CopyEngine::put(const CopyRelationship& r) {
  relationships_[r.id] = r;
  by_provider_[r.provider_sub].insert(r.id);
  by_follower_[r.follower_sub].insert(r.id);
}

namespace {
// The relationship's row, written through the pool or inside a caller's transaction.
template <class Db>
Expected<void, std::string> persist_row(Db& db, const CopyRelationship& r) {
  // Templated so the same upsert runs through the pool or through a caller's connection inside its
  // transaction. stopped_at is set when a row is stored as stopped, keeps its first value on later
  // stopped updates and becomes null for any other status. The ids and created_at are written only
  // on insert, and fixed_lots is null for proportional sizing.
  auto done = db.exec(
      "insert into kv_engine.copy_relationships (id, provider_sub_account_id, follower_sub_account_id, status, "
      "allocation_pct, copy_mode, risk_multiplier, max_drawdown_pct, copy_sl_tp, sizing_mode, fixed_lots, paused_at, "
      "disconnect_grace_until, fee_rate_pct, high_water_mark, fee_period_start, start_equity, peak_copy_equity, "
      "created_at, stopped_at, opens_mirrored_since) values ($1::uuid, $2::uuid, $3::uuid, $4, $5, $6, $7, $8, $9, "
      "$10, $11, to_timestamp($12::float8), to_timestamp($13::float8), $14, $15, to_timestamp($16::float8), $17, $18, "
      "to_timestamp($19::float8), case when $4 = 'stopped' then now() end, to_timestamp($20::float8)) "
      "on conflict (id) do update set status = excluded.status, allocation_pct = excluded.allocation_pct, "
      "copy_mode = excluded.copy_mode, risk_multiplier = excluded.risk_multiplier, "
      "max_drawdown_pct = excluded.max_drawdown_pct, copy_sl_tp = excluded.copy_sl_tp, "
      "sizing_mode = excluded.sizing_mode, fixed_lots = excluded.fixed_lots, paused_at = excluded.paused_at, "
      "disconnect_grace_until = excluded.disconnect_grace_until, fee_rate_pct = excluded.fee_rate_pct, "
      "high_water_mark = excluded.high_water_mark, fee_period_start = excluded.fee_period_start, "
      "start_equity = excluded.start_equity, peak_copy_equity = excluded.peak_copy_equity, updated_at = now(), "
      "stopped_at = case when excluded.status = 'stopped' then coalesce(copy_relationships.stopped_at, now()) end, "
      "opens_mirrored_since = excluded.opens_mirrored_since",
      r.id, r.provider_sub, r.follower_sub, to_string(r.status), r.allocation_pct,
      r.copy_existing ? "copy_existing_trades" : "copy_only_new_trades", r.risk_multiplier,
      r.max_drawdown_pct, r.copy_sl_tp, r.fixed_sizing ? "fixed" : "proportional",
      r.fixed_sizing ? std::optional<double>(r.fixed_lots) : std::nullopt, opt_secs(r.paused_at_ms),
      opt_secs(r.grace_until_ms), r.fee_rate_pct, r.high_water_mark, static_cast<double>(r.fee_period_start_ms) / 1000.0,
      r.start_equity, r.peak_copy_equity, static_cast<double>(r.created_at_ms) / 1000.0,
      static_cast<double>(r.opens_since_ms) / 1000.0);
  if (!done) return unexpected(done.error().to_string());
  return {};
}
}  // namespace

// Takes no lock; callers that hold mu_ use it too.
Expected<void, std::string> CopyEngine::persist(const CopyRelationship& r) { return persist_row(db_, r); }

std::optional<CopyRelationship> CopyEngine::find(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = relationships_.find(id);
  if (it == relationships_.end()) return std::nullopt;
  return it->second;
}

std::optional<CopyRelationship> CopyEngine::find_pair(const std::string& provider, const std::string& follower) const {
  std::lock_guard lock(mu_);
  auto it = by_follower_.find(follower);
  if (it == by_follower_.end()) return std::nullopt;
  // Linear over the follower's relationships. at() finds every id, because put adds an id to the
  // indexes and to relationships_ together.
  for (const auto& id : it->second)
    if (relationships_.at(id).provider_sub == provider) return relationships_.at(id);
  return std::nullopt;
}

std::vector<CopyRelationship> CopyEngine::of_follower(const std::string& sub) const {
  std::lock_guard lock(mu_);
  std::vector<CopyRelationship> out;
  if (auto it = by_follower_.find(sub); it != by_follower_.end())
    for (const auto& id : it->second) out.push_back(relationships_.at(id));
  return out;
}

std::vector<CopyRelationship> CopyEngine::of_provider(const std::string& sub) const {
  std::lock_guard lock(mu_);
  std::vector<CopyRelationship> out;
  if (auto it = by_provider_.find(sub); it != by_provider_.end())
    for (const auto& id : it->second) out.push_back(relationships_.at(id));
  return out;
}

// Each of_* call takes mu_ on its own, so the caller must not hold it. A provider-disconnected
// copy counts here as well as a live one.
bool CopyEngine::has_live(const std::string& sub) const {
  for (const auto& r : of_follower(sub))
    if (r.live() || r.status == CopyStatus::ProviderDisconnected) return true;
  for (const auto& r : of_provider(sub))
    if (r.live() || r.status == CopyStatus::ProviderDisconnected) return true;
  return false;
}

int CopyEngine::open_mirrors(const std::string& relationship_id) const {
  std::lock_guard lock(mu_);
  return static_cast<int>(links_of(relationship_id).size());
}

// Scans every open mirror of every relationship; the caller must hold mu_, as open_mirrors does.
std::vector<CopyEngine::Link> CopyEngine::links_of(const std::string& relationship_id) const {
  std::vector<Link> out;
  for (const auto& [fpos, link] : link_by_follower_position_)
    if (link.relationship_id == relationship_id) out.push_back(link);
  return out;
}

// ---------------------------------------------------------------------------
// Mirroring

void CopyEngine::before_apply(const TradingCore& core, const Change& change) {
  // Runs before the change is applied: core still returns the old accounts and positions, while
  // the change holds the states to come.
  std::lock_guard lock(mu_);
  // Money moved in or out of a follower's account (withdrawals, transfers, deposits, fees)
  // is no drawdown of its copies: the breaker's peak moves with it.
  for (const auto& [id, next] : change.subs) {
    auto rels = by_follower_.find(id);
    const SubAccount* before = core.sub(id);
    if (rels == by_follower_.end() || !before) continue;
    double trading = 0;
    if (auto it = change.realized_delta.find(id); it != change.realized_delta.end()) trading += it->second;
    for (const auto& e : change.ledger)
      if (e.sub_account_id == id && (e.type == "commission" || e.type == "swap")) trading += e.amount;
    // Example: a balance of 1000 becomes 1200 with realized +50 and a commission of -5. trading is
    // 45, so 155 counts as money moved and the peaks of the follower's live copies rise by 155. A
    // pure trading result nets to about zero and moves nothing.
    move_peaks(rels->second, next.balance - before->balance - trading);
  }
  for (const auto& [id, p] : change.positions) {
    // A mirrored position the follower (or a stop) closed is the follower's history now.
    if (!p.open)
      if (auto it = link_by_follower_position_.find(id); it != link_by_follower_position_.end()) {
        // The closed copy's link goes whether or not this follower is also a provider.
        forget_link(it->second.provider_position_id, id);
      }
    // From here only positions of a sub-account that has relationships as provider are considered.
    if (!by_provider_.count(p.sub_account_id)) continue;
    // Open is the default, and the provider's equity is read from the state before the change.
    PendingAction a{ProviderAction::Open, p, 0, core.metrics(p.sub_account_id).equity};
    const Position* before = core.position(id);
    if (!before) {
      // A position new to the core that is already closed is not mirrored at all.
      if (!p.open) continue;
      // Another open position of the provider on the same instrument and side makes the new one an
      // Increase.
      for (const auto* other : core.open_positions(p.sub_account_id))
        if (other->instrument_id == p.instrument_id && other->side == p.side) a.action = ProviderAction::Increase;
    } else if (!p.open) {
      a.action = ProviderAction::Close;
      a.lots_before = before->lots;
    } else if (p.lots < before->lots - 1e-12) {
      a.action = ProviderAction::Reduce;
      a.lots_before = before->lots;
    } else if (p.stop_loss != before->stop_loss || p.take_profit != before->take_profit) {
      a.action = ProviderAction::Modify;
    } else {
      continue;
    }
    // Actions wait in pending_ until after_apply, when the provider's change is in the core.
    pending_.push_back(std::move(a));
  }
}

void CopyEngine::move_peaks(const std::set<std::string>& relationship_ids, double moved) {
  // Moves under half a cent change nothing. Only live copies are moved, never below zero, and each
  // is stored at once.
  if (std::fabs(moved) < 0.005) return;
  for (const auto& rid : relationship_ids) {
    CopyRelationship& r = relationships_.at(rid);
    if (!r.live()) continue;
    r.peak_copy_equity = std::max(0.0, r.peak_copy_equity + moved);
    // Kept, so that a restart does not measure from the old peak.
    if (auto saved = persist(r); !saved) logger().warn("copy drawdown peak not stored: " + saved.error());
  }
}

void CopyEngine::after_apply(TradingCore& core, int64_t now, std::vector<Event>& events) {
  std::lock_guard lock(mu_);
  std::vector<PendingAction> actions;
  // pending_ is swapped out first, so the loop runs over a local list that mirroring cannot change
  // and pending_ starts empty again.
  actions.swap(pending_);
  for (const auto& a : actions) mirror(core, a, now, events);
}

void CopyEngine::mirror(TradingCore& core, const PendingAction& a, int64_t now, std::vector<Event>& events) {
  const Position& p = a.position;
  if (a.action == ProviderAction::Open || a.action == ProviderAction::Increase) {
    auto it = by_provider_.find(p.sub_account_id);
    if (it == by_provider_.end()) return;
    // The id set is copied so the loop does not depend on by_provider_ while mirror_open works.
    const auto ids = it->second;
    for (const auto& id : ids) {
      const CopyRelationship& r = relationships_.at(id);
      if (mirror_step(a.action, r.status, false, r.copy_sl_tp) == MirrorStep::Open)
        mirror_open(core, r, p, a.action, a.provider_equity, now, events);
    }
    return;
  }
  // Close, Reduce and Modify concern only copies already linked to this provider position; with
  // none there is nothing to do.
  auto it = links_by_provider_position_.find(p.id);
  if (it == links_by_provider_position_.end()) return;
  // Copied because forget_link erases from this very vector when a copy closes.
  const std::vector<Link> links = it->second;
  for (const auto& link : links) {
    auto rel = relationships_.find(link.relationship_id);
    if (rel == relationships_.end()) continue;
    const CopyRelationship& r = rel->second;
    const Position* fp = core.position(link.follower_position_id);
    // A follower position the core no longer holds is skipped.
    if (!fp) continue;
    const MirrorStep step = mirror_step(a.action, r.status, true, r.copy_sl_tp);
    std::string key;
    // Only a starting value: every branch that goes on assigns planned before it is used.
    Result<Change> planned = refuse(Reject::BadRequest);
    bool closes = false;
    if (step == MirrorStep::Close) {
      key = "close:" + p.id;
      planned = core.close_position(r.follower_sub, fp->id, now);
      closes = true;
    } else if (step == MirrorStep::Reduce) {
      const Instrument* inst = core.market().instrument(fp->instrument_id);
      if (!inst) continue;
      // A size of zero or less leaves nothing to reduce. A size that reaches the follower's whole
      // position closes it instead of reducing.
      const double lots = mirror_reduce_lots(fp->lots, a.lots_before, a.lots_before - p.lots, inst->lots);
      if (lots <= 0) continue;
      // The key carries the provider's remaining lots, so each reduction to a new size is a new
      // action, while a repeat of the same reduction is already mirrored.
      key = "reduce:" + p.id + ":" + lots_text(p.lots);
      closes = lots >= fp->lots - 1e-12;
      planned = closes ? core.close_position(r.follower_sub, fp->id, now)
                       : core.reduce_position(r.follower_sub, fp->id, lots, now);
    } else if (step == MirrorStep::Modify) {
      // The key carries the provider position's update time, so each modification is a separate
      // action.
      key = "modify:" + p.id + ":" + std::to_string(p.updated_at_ms);
      planned = core.modify_position(r.follower_sub, fp->id, p.stop_loss, p.take_profit, std::nullopt, now);
    } else {
      continue;
    }
    if (!planned) {
      logger().warn(std::string("mirror ") + to_string(step) + " refused for " + r.follower_sub + ": " +
                    planned.error().wire());
      // The refusal gets a record under the same key; a refused close then has its "close:" row,
      // and catch_up does not try it again.
      record_rejection(core, r.id, key, p.id, planned.error().wire());
      continue;
    }
    Change change = std::move(planned.value());
    // The link is forgotten only once the close is stored; a failed or duplicate write keeps it
    // for a later close.
    if (store_mirror(core, change, r.id, key, p.id, fp->id, events) && closes) {
      forget_link(p.id, link.follower_position_id);
    }
  }
}

// Both indexes of a mirror forget it. Taken by value: callers pass strings held by
// the entries being erased.
void CopyEngine::forget_link(std::string provider_position_id, std::string follower_position_id) {
  // Removing the last copy of a provider position drops that position's list.
  if (auto it = links_by_provider_position_.find(provider_position_id); it != links_by_provider_position_.end()) {
    auto& list = it->second;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const Link& l) { return l.follower_position_id == follower_position_id; }),
               list.end());
    if (list.empty()) links_by_provider_position_.erase(it);
  }
  link_by_follower_position_.erase(follower_position_id);
}

// The key "open:" plus the provider position id serves Open and Increase alike, so a provider
// position is mirrored at most once per relationship. Any failure before or at the order becomes a
// reason code instead of an order.
void CopyEngine::mirror_open(TradingCore& core, const CopyRelationship& r, const Position& p, ProviderAction action,
                             double provider_equity, int64_t now, std::vector<Event>& events) {
  const std::string key = "open:" + p.id;
  const SubAccount* follower = core.sub(r.follower_sub);
  const Instrument* inst = core.market().instrument(p.instrument_id);
  double lots = 0;
  std::string reason;
  // The follower must be known and active, then the instrument known, before any size is worked
  // out.
  if (!follower || follower->status != "active") {
    reason = "NO_ACCOUNT";
  } else if (!inst) {
    reason = "UNKNOWN_INSTRUMENT";
  } else {
    // The size comes from the relationship's sizing, the provider's lots and equity, the
    // follower's equity and the lot rules; zero or less is reported as insufficient margin.
    lots = mirror_open_lots(r, p.lots, provider_equity, core.metrics(r.follower_sub).equity, inst->lots);
    if (lots <= 0) reason = "INSUFFICIENT_MARGIN";
  }
  std::optional<Change> change;
  if (reason.empty()) {
    NewOrder o;
    o.sub_account_id = r.follower_sub;
    o.instrument_id = p.instrument_id;
    o.side = p.side;
    o.type = OrderType::Market;
    o.lots = lots;
    // Stop loss and take profit are copied only with copy_sl_tp; otherwise the follower's order
    // carries neither.
    if (r.copy_sl_tp) {
      o.stop_loss = p.stop_loss;
      o.take_profit = p.take_profit;
    }
    o.comment = "Copy of #" + std::to_string(p.ticket);
    auto planned = core.place_order(o, now);
    if (planned) change = std::move(planned.value());
    else reason = mirror_reason(planned.error());
  }
  if (change) {
    const std::string fpos = change->created_id;
    // Links are recorded only after the mirror is stored; an "already mirrored" refusal adds
    // nothing to memory.
    if (store_mirror(core, *change, r.id, key, p.id, fpos, events)) {
      Link l{r.id, p.id, fpos};
      links_by_provider_position_[p.id].push_back(l);
      link_by_follower_position_[fpos] = l;
    }
    return;
  }
  // Announced once: a repeated attempt finds the rejection already recorded.
  if (!record_rejection(core, r.id, key, p.id, reason) || !follower || !to_user) return;
  to_user(follower->user_id,
          {{"type", action == ProviderAction::Increase ? "copy_increase_rejected" : "copy_open_rejected"},
           {"relationship_id", r.id}, {"sub_account_id", r.follower_sub}, {"instrument_id", p.instrument_id},
           {"symbol", p.symbol}, {"side", to_string(p.side)}, {"reason", reason}, {"quantity_lots", lots}});
}

// The Change and its copy_mirrors row are written in one store write. When the row already exists,
// the callback answers with a Rejection, the write fails with refused set, and the Change is
// neither applied nor announced. Only a stored Change reaches core.apply, and its events are
// appended for the caller to send. Returns whether it was applied.
bool CopyEngine::store_mirror(TradingCore& core, Change& change, const std::string& relationship_id,
                              const std::string& key, const std::string& provider_position,
                              const std::string& follower_position, std::vector<Event>& events) {
  std::optional<Rejection> refused;
  auto written = engine_.store().write(
      change, core, std::nullopt,
      [&](pg::Connection& db) -> Expected<std::optional<Rejection>, pg::Error> {
        auto r = db.exec(
            "insert into kv_engine.copy_mirrors (relationship_id, action_key, provider_position_id, "
            "follower_position_id) values ($1::uuid, $2, $3::uuid, $4::uuid) on conflict do nothing",
            relationship_id, key, provider_position, follower_position);
        if (!r) return unexpected(r.error());
        // Zero affected rows means the key is already taken by an earlier mirror or refusal.
        if (r->affected() == 0) return std::optional<Rejection>{Rejection{Reject::BadRequest, "already mirrored"}};
        return std::optional<Rejection>{};
      },
      &refused);
  if (!written) {
    // A duplicate is logged as info, any other failure as an error; both return false.
    if (refused) logger().info("already mirrored: " + key + " for " + relationship_id);
    else logger().error("mirror not stored (" + key + "): " + written.error());
    return false;
  }
  core.apply(change);
  events.insert(events.end(), change.events.begin(), change.events.end());
  return true;
}

bool CopyEngine::record_rejection(TradingCore&, const std::string& relationship_id, const std::string& key,
                                  const std::string& provider_position, const std::string& reason) {
  // A key already recorded returns false, so the caller announces a refusal only once. A database
  // error is logged and returns true, so the user is still told.
  auto r = db_.exec(
      "insert into kv_engine.copy_mirrors (relationship_id, action_key, provider_position_id, outcome, reason) "
      "values ($1::uuid, $2, $3::uuid, 'rejected', $4) on conflict do nothing",
      relationship_id, key, provider_position, reason);
  if (!r) {
    logger().error("mirror rejection not stored: " + r.error().to_string());
    return true;
  }
  return r->affected() > 0;
}

// Closes every linked follower position of the relationship; each close is written and applied on
// its own. A close the core refuses or the store fails is counted in the returned total and keeps
// its link, while positions the core no longer holds are skipped uncounted. The caller holds mu_.
int CopyEngine::close_mirrors(TradingCore& core, const std::string& relationship_id, int64_t now,
                              std::vector<Event>& events) {
  int failed = 0;
  for (const auto& link : links_of(relationship_id)) {
    const Position* fp = core.position(link.follower_position_id);
    if (!fp) continue;
    auto planned = core.close_position(fp->sub_account_id, fp->id, now);
    if (!planned) {
      ++failed;
      continue;
    }
    Change change = std::move(planned.value());
    if (auto written = engine_.store().write(change, core); !written) {
      ++failed;
      continue;
    }
    core.apply(change);
    events.insert(events.end(), change.events.begin(), change.events.end());
    forget_link(link.provider_position_id, link.follower_position_id);
  }
  return failed;
}

// ---------------------------------------------------------------------------
// Fees and periodic checks

void CopyEngine::settle_fee(TradingCore& core, CopyRelationship r, int64_t period_end, std::vector<Event>& events) {
  // r is a copy, so nothing below reaches memory until the write succeeds. Meanwhile
  // relationships_ keeps the period start from before this settlement, and the fee row uses it as
  // period_start.
  const SubAccount* follower = core.sub(r.follower_sub);
  const SubAccount* provider = core.sub(r.provider_sub);
  if (!follower || !provider) return;
  // Copy profit so far: closed results of every mirrored position plus the open ones' floating.
  auto rows = db_.exec(
      "select coalesce(sum(p.pnl_closed), 0)::float8 from kv_engine.copy_mirrors m "
      "join public.positions p on p.id = m.follower_position_id "
      "where m.relationship_id = $1::uuid and m.action_key like 'open:%' and m.outcome = 'done'",
      r.id);
  if (!rows) {
    logger().error("copy profit not read: " + rows.error().to_string());
    return;
  }
  // Closed results of all this copy's mirrored positions, plus the floating result of those still
  // linked.
  double profit = rows->get<double>(0, 0);
  for (const auto& link : links_of(r.id))
    if (const Position* fp = core.position(link.follower_position_id)) profit += fp->pnl_floating;
  // Demo money pays no fees.
  const bool billable = follower->account_type == "real" && provider->account_type == "real";
  // The rate is 0 unless both accounts are real, so demo copies pay nothing yet still move the
  // high-water mark and period.
  const FeeCharge fee = performance_fee(profit, r.high_water_mark, billable ? r.fee_rate_pct : 0, kBrokerShare);
  const double hwm_before = r.high_water_mark;
  r.high_water_mark = fee.high_water_mark;
  r.fee_period_start_ms = period_end;
  // With no fee the Change stays empty, but it is still written so the relationship row gets the
  // new high-water mark and period start.
  Change change;
  if (fee.gross > 0) {
    // The follower pays the gross and the provider receives the net; the two ledger entries share
    // period_end as their time.
    SubAccount f = *follower, pr = *provider;
    f.balance = round_money(f.balance - fee.gross);
    pr.balance = round_money(pr.balance + fee.net);
    change.subs[f.id] = f;
    change.subs[pr.id] = pr;
    LedgerEntry paid;
    paid.id = random::uuid_v4();
    paid.master_id = f.master_id;
    paid.sub_account_id = f.id;
    paid.type = "copy_fee_paid";
    paid.amount = -fee.gross;
    paid.currency = f.currency;
    paid.comment = "Performance fee to strategy #" + std::to_string(pr.login_number);
    paid.created_at_ms = period_end;
    LedgerEntry earned = paid;
    earned.id = random::uuid_v4();
    earned.master_id = pr.master_id;
    earned.sub_account_id = pr.id;
    earned.type = "copy_fee_earned";
    earned.amount = fee.net;
    earned.currency = pr.currency;
    earned.comment = "Performance fee from copier #" + std::to_string(f.login_number);
    change.ledger = {paid, earned};
    change.events.push_back({Event::Kind::AccountChanged, f.id});
    change.events.push_back({Event::Kind::AccountChanged, pr.id});
  }
  std::optional<Rejection> refused;
  auto written = engine_.store().write(
      change, core, std::nullopt,
      [&](pg::Connection& db) -> Expected<std::optional<Rejection>, pg::Error> {
        if (fee.gross > 0) {
          auto ins = db.exec(
              "insert into kv_engine.copy_fee_charges (relationship_id, provider_sub_account_id, "
              "follower_sub_account_id, period_start, period_end, gross, broker_cut, net, hwm_before, hwm_after, "
              "currency) values ($1::uuid, $2::uuid, $3::uuid, to_timestamp($4::float8), to_timestamp($5::float8), "
              "$6, $7, $8, $9, $10, $11) on conflict do nothing",
              r.id, r.provider_sub, r.follower_sub, static_cast<double>(relationships_.at(r.id).fee_period_start_ms) / 1000.0,
              static_cast<double>(period_end) / 1000.0, fee.gross, fee.broker_cut, fee.net, hwm_before,
              fee.high_water_mark, follower->currency);
          if (!ins) return unexpected(ins.error());
          // A fee row already present for this period turns the whole write into a refusal, and no
          // money moves.
          if (ins->affected() == 0) return std::optional<Rejection>{Rejection{Reject::BadRequest, "fee already charged"}};
        }
        auto upd = db.exec(
            "update kv_engine.copy_relationships set high_water_mark = $2, fee_period_start = to_timestamp($3::float8), "
            "updated_at = now() where id = $1::uuid",
            r.id, r.high_water_mark, static_cast<double>(period_end) / 1000.0);
        if (!upd) return unexpected(upd.error());
        return std::optional<Rejection>{};
      },
      &refused);
  if (!written) {
    if (!refused) logger().error("performance fee not stored: " + written.error());
    else relationships_[r.id].fee_period_start_ms = period_end;
    return;
  }
  core.apply(change);
  events.insert(events.end(), change.events.begin(), change.events.end());
  // Memory takes the settled record only after the write succeeded.
  relationships_[r.id] = r;
  // The fee leaves the follower's account without being a trading loss of its copies.
  if (auto rels = by_follower_.find(r.follower_sub); rels != by_follower_.end()) move_peaks(rels->second, -fee.gross);
  if (fee.gross > 0) logger().info("performance fee " + std::to_string(fee.gross) + " charged on " + r.id);
}

void CopyEngine::write_aum(const TradingCore& core, int64_t) {
  // Every provider with any relationship gets a row for today, with amount and count zero when
  // none of its copies is live with a real follower. Example: live real followers at equity 10000
  // with allocation 0.5 and 4000 with 1.0 give an AUM of 9000 and a count of 2; negative equity
  // counts as zero.
  std::map<std::string, std::pair<double, int>> per_provider;
  for (const auto& [id, r] : relationships_) {
    auto& row = per_provider[r.provider_sub];
    if (!r.live()) continue;
    const SubAccount* f = core.sub(r.follower_sub);
    if (!f || f->account_type != "real") continue;
    row.first += std::max(0.0, core.metrics(r.follower_sub).equity) * r.allocation_pct;
    row.second += 1;
  }
  for (const auto& [provider, row] : per_provider) {
    auto done = db_.exec(
        "insert into kv_engine.copy_aum_daily (provider_sub_account_id, day, aum_amount, follower_count) "
        "values ($1::uuid, (now() at time zone 'UTC')::date, $2, $3) on conflict (provider_sub_account_id, day) "
        "do update set aum_amount = excluded.aum_amount, follower_count = excluded.follower_count",
        provider, round_money(row.first), row.second);
    if (!done) logger().warn("AUM figure not stored: " + done.error().to_string());
  }
}

void CopyEngine::on_cycle(TradingCore& core, int64_t now, std::vector<Event>& events) {
  std::lock_guard lock(mu_);
  // After a start, once the market has prices: what a crash left unmirrored.
  if (catch_up_tries_left_ > 0) catch_up_tries_left_ = catch_up(core, now, events) ? 0 : catch_up_tries_left_ - 1;
  // Everything below runs at most once a second.
  if (now - last_check_ms_ < 1000) return;
  last_check_ms_ = now;
  std::vector<std::string> changed, expired;
  for (auto& [id, r] : relationships_) {
    // Drawdown breaker: equity fallen the limit below its peak since the copy started
    // closes the copy's positions and pauses it.
    if (r.status == CopyStatus::Active && r.max_drawdown_pct && *r.max_drawdown_pct > 0) {
      const double equity = core.metrics(r.follower_sub).equity;
      r.peak_copy_equity = std::max(r.peak_copy_equity, equity);
      // Example: a peak of 10000 and a 20% limit trip once equity falls below 8000. The copy's
      // mirrors are closed, with failures not checked here, and the copy is paused.
      if (r.peak_copy_equity > 0 && equity < r.peak_copy_equity * (1 - *r.max_drawdown_pct / 100.0)) {
        close_mirrors(core, id, now, events);
        r.status = CopyStatus::Paused;
        r.paused_at_ms = now;
        changed.push_back(id);
      }
    }
    // A follower whose own drawdown limit put the account in close-only mode stays tethered:
    // it opens nothing new but still follows the closes of what it mirrors, and copies
    // again once the account trades normally.
    if (const SubAccount* f = core.sub(r.follower_sub)) {
      // The status follows the follower sub-account's close_only flag both ways: Active becomes
      // CloseOnly and back.
      if (r.status == CopyStatus::Active && f->close_only) {
        r.status = CopyStatus::CloseOnly;
        changed.push_back(id);
      } else if (r.status == CopyStatus::CloseOnly && !f->close_only) {
        r.status = CopyStatus::Active;
        r.opens_since_ms = now;  // what the provider opened meanwhile is not caught up
        changed.push_back(id);
      }
    }
    // A disconnected provider's copier who never decided keeps the positions as their own;
    // the copy ends like a stop, with the fee of its last part-period.
    if (r.status == CopyStatus::ProviderDisconnected && r.grace_until_ms && *r.grace_until_ms <= now)
      expired.push_back(id);
  }
  for (const auto& id : expired) {
    // Ending with close_positions false leaves the positions open as the follower's own; finish
    // still settles the last fee and stops the copy.
    if (auto ended = finish(core, id, false, now, events); !ended) {
      logger().error("disconnected copy not ended: " + id);
      continue;
    }
    if (to_user)
      for (const auto& u : users_of(core, relationships_.at(id))) to_user(u, {{"type", "copy_relationship_changed"}});
  }
  for (const auto& id : changed) {
    const CopyRelationship& r = relationships_.at(id);
    // A storage failure is only logged, and memory keeps the new status.
    if (auto saved = persist(r); !saved) logger().error("relationship not stored: " + saved.error());
    if (to_user)
      for (const auto& sub : {r.follower_sub, r.provider_sub})
        if (const SubAccount* s = core.sub(sub)) to_user(s->user_id, {{"type", "copy_relationship_changed"}});
  }
  // Once a minute: fees of periods that ended, and today's assets under management.
  if (now - last_aum_ms_ < 60000) return;
  last_aum_ms_ = now;
  // Example: a check on the 3rd settles every copy whose fee period began before the 1st, using
  // the 1st at 00:00 UTC as the period end.
  const int64_t period = month_start_ms(now);
  std::vector<CopyRelationship> due;
  for (const auto& [id, r] : relationships_)
    if ((r.live() || r.status == CopyStatus::ProviderDisconnected) && r.fee_period_start_ms < period) due.push_back(r);
  for (const auto& r : due) settle_fee(core, r, period, events);
  write_aum(core, now);
}

// ---------------------------------------------------------------------------
// Operations of the endpoints

Expected<std::pair<std::string, nlohmann::json>, CopyError> CopyEngine::start(const std::string& user,
                                                                              const std::string& provider,
                                                                              const std::string& follower,
                                                                              const CopyParameters& p) {
  // Checks that need only the database run first, outside the core. Both rows must exist, the
  // follower must be active and not a provider, the provider must be an active real copy provider,
  // and the follower must be no tournament account. A failed read gives STORAGE_FAILURE.
  if (provider == follower) return refuse_copy(422, "SAME_SUB_ACCOUNT");
  auto prow = sub_row(db_, provider);
  auto frow = sub_row(db_, follower);
  if (!prow || !frow) return unexpected(storage_error());
  if (!*frow) return refuse_copy(404, "FOLLOWER_NOT_FOUND");
  if (!*prow) return refuse_copy(404, "PROVIDER_NOT_FOUND");
  const SubRow& pr = **prow;
  const SubRow& fr = **frow;
  if (fr.status != "active") return refuse_copy(422, "FOLLOWER_NOT_ACTIVE");
  if (fr.is_copy_provider) return refuse_copy(422, "FOLLOWER_IS_COPY_PROVIDER");
  if (pr.status != "active") return refuse_copy(422, "PROVIDER_NOT_ACTIVE");
  if (pr.account_type != "real") return refuse_copy(422, "PROVIDER_NOT_REAL");
  if (!pr.is_copy_provider) return refuse_copy(422, "PROVIDER_NOT_COPY_ENABLED");
  auto tournament = is_tournament_sub(db_, follower);
  if (!tournament) return unexpected(storage_error());
  if (*tournament) return refuse_copy(422, "FOLLOWER_IS_TOURNAMENT_SUB");

  std::vector<Event> events;
  std::vector<std::string> notify_users;
  auto result = engine_.with_core([&](TradingCore& core) -> Expected<std::pair<std::string, nlohmann::json>, CopyError> {
    // Ownership is checked against the core's accounts, so another user's follower is not found.
    const SubAccount* f = core.owned_sub(user, follower);
    if (!f) return refuse_copy(404, "FOLLOWER_NOT_FOUND");
    const SubAccount* prov = core.sub(provider);
    if (!prov) return refuse_copy(404, "PROVIDER_NOT_FOUND");
    if (f->account_type != "real" && f->account_type != "demo") return refuse_copy(422, "FOLLOWER_INVALID_ACCOUNT_TYPE");
    const bool demo = f->account_type == "demo";
    const double equity = core.metrics(follower).equity;
    // mu_ is taken inside the core, the order every endpoint here keeps.
    std::lock_guard lock(mu_);
    std::optional<CopyRelationship> existing;
    double allocated = 0;
    // existing is this pair's relationship in any status; allocated sums the follower's other live
    // copies. Example: others at 0.4 and 0.3 leave room for 0.3, so asking 0.35 is refused.
    if (auto it = by_follower_.find(follower); it != by_follower_.end())
      for (const auto& id : it->second) {
        const CopyRelationship& r = relationships_.at(id);
        if (r.provider_sub == provider) existing = r;
        else if (r.live()) allocated += r.allocation_pct;
      }
    if (existing && existing->status == CopyStatus::Active) return refuse_copy(409, "DUPLICATE_RELATIONSHIP");
    // fresh decides whether the fee rate, equity marks and fee period are reset and whether the
    // provider's admission checks and count run; a reused live copy keeps them.
    const bool fresh = !existing || !existing->live();
    if (allocated + p.allocation_pct > 1 + 1e-9) return refuse_copy(422, "ALLOCATION_PCT_SUM_EXCEEDS_1_FOR_FOLLOWER");
    const int64_t now = now_ms();
    CopyRelationship r = existing.value_or(CopyRelationship{});
    if (!existing) {
      r.id = random::uuid_v4();
      r.provider_sub = provider;
      r.follower_sub = follower;
      r.created_at_ms = now;
      r.fee_period_start_ms = now;
    }
    if (fresh) {
      // The provider's default fee is clamped to 0..50, an absent one giving 0.
      r.fee_rate_pct = std::clamp(pr.fee_rate.value_or(0), 0.0, 50.0);
      r.start_equity = r.peak_copy_equity = equity;
      r.fee_period_start_ms = now;
    }
    r.status = CopyStatus::Active;
    // Positions the provider opened before now are not caught up for this copy.
    r.opens_since_ms = now;
    r.paused_at_ms.reset();
    r.grace_until_ms.reset();
    r.allocation_pct = p.allocation_pct;
    r.copy_existing = p.copy_existing;
    r.risk_multiplier = p.risk_multiplier;
    r.max_drawdown_pct = p.max_drawdown_pct;
    r.copy_sl_tp = p.copy_sl_tp;
    r.fixed_sizing = p.fixed_sizing;
    r.fixed_lots = p.fixed_lots;
    // A new copier is admitted against the provider's row as it stands, locked, and counted
    // in the same transaction as the relationship's row: two starts at once cannot both
    // take the last place, and the count never misses a copier that was stored.
    std::string refused;
    auto stored = db_.transaction([&](pg::Connection& c) -> Expected<bool, pg::Error> {
      // The provider row stays locked FOR UPDATE until the transaction ends. Demo followers are
      // exempt from the follower limit and are not counted. A refusal returns false rather than an
      // error, so nothing is written and refused becomes the answer.
      if (fresh) {
        auto row = c.exec(
            "select copy_visibility, copy_min_equity::float8, copy_max_followers::bigint, copy_followers_count::bigint "
            "from public.sub_accounts where id = $1::uuid for update",
            provider);
        if (!row) return unexpected(row.error());
        if (row->empty()) refused = "PROVIDER_NOT_FOUND";
        else if (row->get<std::string>(0, 0) != "public") refused = "PROVIDER_NOT_PUBLIC";
        else if (const auto max = row->get<std::optional<int64_t>>(0, 2);
                 !demo && max && row->get<int64_t>(0, 3) >= *max)
          refused = "PROVIDER_MAX_FOLLOWERS_REACHED";
        else if (const auto min = row->get<std::optional<double>>(0, 1); min && equity < *min)
          refused = "FOLLOWER_EQUITY_BELOW_MINIMUM";
        if (!refused.empty()) return false;
      }
      if (auto saved = persist_row(c, r); !saved) {
        logger().error("relationship not stored: " + saved.error());
        // The error text is wrapped as a pg::Error so the transaction sees a failure.
        return unexpected(pg::Error{"XX000", saved.error(), "", ""});
      }
      if (fresh && !demo) {
        auto counted = c.exec(
            "update public.sub_accounts set copy_followers_count = copy_followers_count + 1 where id = $1::uuid",
            provider);
        if (!counted) return unexpected(counted.error());
      }
      return true;
    });
    if (!stored) {
      logger().error("copy start not stored: " + stored.error().to_string());
      return unexpected(storage_error());
    }
    // PROVIDER_NOT_FOUND answers 404, any other admission refusal 422.
    if (!*stored) return refuse_copy(refused == "PROVIDER_NOT_FOUND" ? 404 : 422, refused);
    // Memory changes only after the transaction succeeded.
    put(r);
    // Copying existing trades mirrors the provider's open positions now.
    if (fresh && r.copy_existing) {
      const double provider_equity = core.metrics(provider).equity;
      for (const auto* pos : core.open_positions(provider))
        mirror_open(core, relationships_.at(r.id), *pos, ProviderAction::Open, provider_equity, now, events);
    }
    // Follower's user first and provider's second, so back() below is the provider's user.
    notify_users = {f->user_id, prov->user_id};
    return std::pair<std::string, nlohmann::json>{existing ? "reused" : "created", record_json(r)};
  });
  // Events are sent after with_core returns, outside the core.
  if (!events.empty() && engine_.on_events) engine_.on_events(events);
  if (result) {
    if (to_user) {
      for (const auto& u : notify_users) to_user(u, {{"type", "copy_relationship_changed"}});
      to_user(notify_users.back(), {{"type", "copy_followers_changed"}});
    }
    if (to_everyone) to_everyone({{"type", "copy_providers_changed"}});
  }
  return result;
}

Expected<nlohmann::json, CopyError> CopyEngine::update(const std::string& user, const std::string& id,
                                                      const CopyParameters& p) {
  // Only the copy parameters change; status, fee state and equity marks stay. The allocation check
  // leaves this relationship out, so keeping its own share passes.
  return engine_.with_core([&](TradingCore& core) -> Expected<nlohmann::json, CopyError> {
    std::lock_guard lock(mu_);
    auto it = relationships_.find(id);
    if (it == relationships_.end() || !core.owned_sub(user, it->second.follower_sub))
      return refuse_copy(404, "RELATIONSHIP_NOT_FOUND");
    CopyRelationship r = it->second;
    if (!r.live()) return refuse_copy(409, "RELATIONSHIP_NOT_ACTIVE");
    double allocated = 0;
    for (const auto& other : by_follower_[r.follower_sub])
      if (other != id && relationships_.at(other).live()) allocated += relationships_.at(other).allocation_pct;
    if (allocated + p.allocation_pct > 1 + 1e-9) return refuse_copy(422, "ALLOCATION_PCT_SUM_EXCEEDS_1_FOR_FOLLOWER");
    r.allocation_pct = p.allocation_pct;
    r.copy_existing = p.copy_existing;
    r.risk_multiplier = p.risk_multiplier;
    r.max_drawdown_pct = p.max_drawdown_pct;
    r.copy_sl_tp = p.copy_sl_tp;
    r.fixed_sizing = p.fixed_sizing;
    r.fixed_lots = p.fixed_lots;
    // Stored before memory: a storage failure leaves memory unchanged.
    if (!persist(r)) return unexpected(storage_error());
    put(r);
    return record_json(r);
  });
}

Expected<nlohmann::json, CopyError> CopyEngine::change_own(const std::string& user, const std::string& id,
                                                          const StatusStep& step) {
  std::vector<std::string> users;
  auto out = engine_.with_core([&](TradingCore& core) -> Expected<nlohmann::json, CopyError> {
    std::lock_guard lock(mu_);
    auto it = relationships_.find(id);
    if (it == relationships_.end() || !core.owned_sub(user, it->second.follower_sub))
      return refuse_copy(404, "RELATIONSHIP_NOT_FOUND");
    CopyRelationship r = it->second;
    // step edits a copy. An error refuses the call, false means already in the target state, and
    // true means the copy is stored and put.
    auto changed = step(core, r);
    if (!changed) return unexpected(changed.error());
    if (!*changed) return record_json(r);  // already there: nothing stored, nobody told
    if (!persist(r)) return unexpected(storage_error());
    put(r);
    users = users_of(core, r);
    return record_json(r);
  });
  // Users are told after leaving the core, and only when something changed.
  if (to_user)
    for (const auto& u : users) to_user(u, {{"type", "copy_relationship_changed"}});
  return out;
}

Expected<nlohmann::json, CopyError> CopyEngine::pause(const std::string& user, const std::string& id) {
  return change_own(user, id, [](const TradingCore&, CopyRelationship& r) -> Expected<bool, CopyError> {
    // An already paused copy is a no-op; a CloseOnly copy may be paused as well as an Active one.
    if (r.status == CopyStatus::Paused) return false;
    if (r.status != CopyStatus::Active && r.status != CopyStatus::CloseOnly) return refuse_copy(409, "RELATIONSHIP_NOT_ACTIVE");
    r.status = CopyStatus::Paused;
    r.paused_at_ms = now_ms();
    return true;
  });
}

Expected<nlohmann::json, CopyError> CopyEngine::resume(const std::string& user, const std::string& id) {
  return change_own(user, id, [](const TradingCore& core, CopyRelationship& r) -> Expected<bool, CopyError> {
    if (r.status == CopyStatus::Active) return false;
    // Only a Paused copy resumes; CloseOnly and disconnected copies are refused.
    if (r.status != CopyStatus::Paused) return refuse_copy(409, "RELATIONSHIP_NOT_PAUSED");
    r.status = CopyStatus::Active;
    r.paused_at_ms.reset();
    // What the provider opened during the pause is not copied; what it opens from now is.
    r.opens_since_ms = now_ms();
    // The drawdown breaker measures from here again.
    r.peak_copy_equity = core.metrics(r.follower_sub).equity;
    return true;
  });
}

// The caller holds mu_, and id must exist. Mirrors are closed first so their results count in the
// fee. The record is read again after settle_fee, because that replaces the entry with the new
// high-water mark and period. Returns how many positions failed to close.
Expected<int, CopyError> CopyEngine::finish(TradingCore& core, const std::string& id, bool close_positions,
                                           int64_t now, std::vector<Event>& events) {
  const bool was_live = relationships_.at(id).live();
  const int failed = close_positions ? close_mirrors(core, id, now, events) : 0;
  // The fee of the period so far is due when the copy ends, however it ends.
  settle_fee(core, relationships_.at(id), now, events);
  CopyRelationship r = relationships_.at(id);
  r.status = CopyStatus::Stopped;
  r.paused_at_ms.reset();
  r.grace_until_ms.reset();
  if (!persist(r)) return unexpected(storage_error());
  put(r);
  // Positions left open are the follower's own from now on.
  for (const auto& link : links_of(id)) {
    forget_link(link.provider_position_id, link.follower_position_id);
  }
  const SubAccount* f = core.sub(r.follower_sub);
  // The provider's copier count drops only when the copy was live before and the follower is real,
  // and it never goes below zero.
  if (was_live && f && f->account_type == "real") {
    auto counted = db_.exec(
        "update public.sub_accounts set copy_followers_count = greatest(copy_followers_count - 1, 0) "
        "where id = $1::uuid",
        r.provider_sub);
    if (!counted) logger().warn("copier count not updated: " + counted.error().to_string());
  }
  return failed;
}

Expected<int, CopyError> CopyEngine::stop(const std::string& user, const std::string& id, bool close_positions) {
  std::vector<Event> events;
  std::vector<std::string> users;
  auto out = engine_.with_core([&](TradingCore& core) -> Expected<int, CopyError> {
    std::lock_guard lock(mu_);
    auto it = relationships_.find(id);
    if (it == relationships_.end() || !core.owned_sub(user, it->second.follower_sub))
      return refuse_copy(404, "RELATIONSHIP_NOT_FOUND");
    // A copy already stopped returns 0 without changing anything.
    if (it->second.status == CopyStatus::Stopped) return 0;
    auto failed = finish(core, id, close_positions, now_ms(), events);
    if (!failed) return unexpected(failed.error());
    users = users_of(core, relationships_.at(id));
    return *failed;
  });
  if (!events.empty() && engine_.on_events) engine_.on_events(events);
  if (out && to_user) {
    for (const auto& u : users) to_user(u, {{"type", "copy_relationship_changed"}});
    // users[1] is the provider's user when the core knows both accounts.
    if (users.size() > 1) to_user(users[1], {{"type", "copy_followers_changed"}});
  }
  if (out && to_everyone) to_everyone({{"type", "copy_providers_changed"}});
  return out;
}

Expected<nlohmann::json, CopyError> CopyEngine::decide_disconnect(const std::string& user, const std::string& id,
                                                                 bool close) {
  // The status is read through find; stop() then checks ownership under the core.
  const auto r = find(id);
  if (!r) return refuse_copy(404, "RELATIONSHIP_NOT_FOUND");
  if (r->status != CopyStatus::ProviderDisconnected) return refuse_copy(409, "RELATIONSHIP_NOT_DISCONNECTED");
  // Pending decisions need the links, which stop() detaches after closing if asked to.
  auto stopped = stop(user, id, close);
  if (!stopped) return unexpected(stopped.error());
  return nlohmann::json{{"ok", true}, {"failed_positions", *stopped}};
}

Expected<int, CopyError> CopyEngine::provider_disconnect(const std::string& user, const std::string& sub) {
  std::vector<std::string> users;
  // Each live copy of the provider becomes ProviderDisconnected with a grace of
  // kDisconnectGraceMs, after which on_cycle ends it. The first storage failure returns an error
  // and leaves the copies handled before it changed. Returns how many copies changed.
  auto out = engine_.with_core([&](TradingCore& core) -> Expected<int, CopyError> {
    if (!core.owned_sub(user, sub)) return refuse_copy(404, "PROVIDER_NOT_FOUND");
    std::lock_guard lock(mu_);
    int affected = 0;
    const int64_t now = now_ms();
    for (const auto& id : by_provider_[sub]) {
      CopyRelationship r = relationships_.at(id);
      if (!r.live()) continue;
      r.status = CopyStatus::ProviderDisconnected;
      r.grace_until_ms = now + kDisconnectGraceMs;
      if (!persist(r)) return unexpected(storage_error());
      put(r);
      ++affected;
      if (const SubAccount* f = core.sub(r.follower_sub)) {
        users.push_back(f->user_id);
        // Real followers leave the provider's count at once; the update's result is discarded.
        if (f->account_type == "real")
          (void)db_.exec("update public.sub_accounts set copy_followers_count = greatest(copy_followers_count - 1, 0) "
                         "where id = $1::uuid",
                         sub);
      }
    }
    // The provider's user is pushed last, so users.back() below is that user when the core knows
    // the provider.
    if (const SubAccount* s = core.sub(sub)) users.push_back(s->user_id);
    return affected;
  });
  if (out && to_user)
    for (const auto& u : users) to_user(u, {{"type", "copy_relationship_changed"}});
  if (out && !users.empty() && to_user) to_user(users.back(), {{"type", "copy_followers_changed"}});
  if (out && to_everyone) to_everyone({{"type", "copy_providers_changed"}});
  return out;
}

Expected<void, CopyError> CopyEngine::save_settings(const std::string& user, const std::string& sub,
                                                    const ProviderSettings& s) {
  // The database row is read before ownership is checked; a missing row or another user's account
  // both answer 404.
  auto row = sub_row(db_, sub);
  if (!row) return unexpected(storage_error());
  const bool owned = engine_.with_core([&](TradingCore& core) { return core.owned_sub(user, sub) != nullptr; });
  if (!*row || !owned) return refuse_copy(404, "SUB_ACCOUNT_NOT_FOUND");
  const SubRow& r = **row;
  if (r.status != "active") return refuse_copy(422, "FOLLOWER_NOT_ACTIVE");
  if (r.account_type != "real") return refuse_copy(422, "FOLLOWER_INVALID_ACCOUNT_TYPE");
  // The fee rate must lie in 0..50 inclusive, the same range start() clamps to.
  if (s.fee_rate && (*s.fee_rate < 0 || *s.fee_rate > 50)) return refuse_copy(400, "INVALID_FEE_RATE");
  // Enabling requires approved KYC and no live copy as follower, and disabling requires no live
  // followers; an absent enable keeps the current flag.
  if (s.enable && *s.enable && !r.is_copy_provider) {
    if (r.kyc_status != "approved") return refuse_copy(422, "PROVIDER_KYC_REQUIRED");
    for (const auto& rel : of_follower(sub))
      if (rel.live()) return refuse_copy(409, "SUB_IS_ACTIVE_FOLLOWER");
  }
  if (s.enable && !*s.enable && r.is_copy_provider)
    for (const auto& rel : of_provider(sub))
      if (rel.live()) return refuse_copy(409, "PROVIDER_HAS_ACTIVE_FOLLOWERS");
  const bool provider = s.enable.value_or(r.is_copy_provider);
  // A null visibility keeps the current one, while title, description, fee, follower limit and
  // minimum equity are written as given, an absent value storing null.
  auto done = db_.exec(
      "update public.sub_accounts set copy_visibility = coalesce($2, copy_visibility), copy_title = $3, "
      "copy_description = $4, copy_default_fee_rate = $5, copy_max_followers = $6, copy_min_equity = $7, "
      "is_copy_provider = $8, updated_at = now() where id = $1::uuid",
      sub, s.visibility, s.title, s.description, s.fee_rate, s.max_followers, s.min_equity, provider);
  if (!done) {
    logger().error("copy settings not stored: " + done.error().to_string());
    return unexpected(storage_error());
  }
  // The core's copy of the sub-account is brought in line by applying a Change that holds only
  // that account.
  engine_.with_core([&](TradingCore& core) {
    if (const SubAccount* cur = core.sub(sub)) {
      Change c;
      SubAccount next = *cur;
      next.is_copy_provider = provider;
      c.subs[sub] = next;
      core.apply(c);
    }
    return 0;
  });
  if (to_everyone) to_everyone({{"type", "copy_providers_changed"}});
  return {};
}

}  // namespace kv::engine

// Leader profiles, strategy statistics and curves, the social overview and a provider's
// own figures. Everything is computed from the stored positions, ledger rows and copy
// relationships (SQL functions of the copy statistics migration), with parameters only.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "../copy_engine.hpp"
#include "support.hpp"

namespace kv::engine::routes {

namespace {

using json = nlohmann::json;

// Builds a Postgres array literal such as "{a,b}" for a $1::uuid[] parameter. An empty list would
// give "{}", but every caller in this file returns early on an empty list.
std::string uuid_array(const std::vector<std::string>& ids) {
  std::string out = "{";
  for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? "," : "") + ids[i];
  return out + "}";
}

// Accepts only the 36-character hyphenated form: hex digits, in upper or lower case, with dashes
// at positions 8, 13, 18 and 23. Braces or a missing dash fail.
bool is_uuid_text(const std::string& s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// Figures of each listed sub-account, by id.
Expected<std::map<std::string, json>, std::string> figures(pg::Pool& db, const std::vector<std::string>& subs) {
  std::map<std::string, json> out;
  // An empty list skips the query and answers an empty map.
  if (subs.empty()) return out;
  // One row comes back, holding a JSON array of every figure object. The coalesce makes it [] when
  // the function yields no rows.
  auto rows = db.exec("select coalesce(json_agg(f), '[]'::json) from kv_engine.strategy_figures($1::uuid[]) f",
                      uuid_array(subs));
  if (!rows) return unexpected(rows.error().to_string());
  // Each object is keyed by its sub_account_id, and an object without one lands under "".
  for (auto& f : rows->get<json>(0, 0)) out[f.value("sub_account_id", "")] = f;
  return out;
}

// Public face of each listed user: display name as they chose to show it, avatar,
// country, all-time rank and whether `viewer` follows them.
Expected<std::map<std::string, json>, std::string> people(pg::Pool& db, const std::vector<std::string>& users,
                                                          const std::string& viewer) {
  std::map<std::string, json> out;
  if (users.empty()) return out;
  // display_name is the profile's own name only when show_real_name is set and that name is not
  // blank; otherwise it is the username, or "" when there is none. rank_position comes from the
  // ranking over every date up to tomorrow in UTC and is null for unranked users. is_following
  // tests $2, the viewer.
  auto rows = db.exec(
      "select coalesce(json_agg(json_build_object("
      "'user_id', p.user_id, "
      "'display_name', case when p.show_real_name and nullif(btrim(p.display_name), '') is not null "
      "then p.display_name else coalesce(p.username, '') end, "
      "'username', p.username, 'avatar_url', p.avatar_url, 'country_code', p.country_code, "
      "'rank_position', r.rank_position, "
      "'is_following', exists (select 1 from kv_engine.leader_follows f where f.follower_user_id = $2::uuid "
      "and f.leader_user_id = p.user_id))), '[]'::json) "
      "from public.user_public_profiles p "
      "left join kv_meta.trader_ranking(date '1970-01-01', (now() at time zone 'UTC')::date + 1) r on r.user_id = p.user_id "
      "where p.user_id = any ($1::uuid[])",
      uuid_array(users), viewer);
  if (!rows) return unexpected(rows.error().to_string());
  for (auto& p : rows->get<json>(0, 0)) out[p.value("user_id", "")] = p;
  return out;
}

// Latest assets under management of each listed provider.
Expected<std::map<std::string, double>, std::string> latest_aum(pg::Pool& db, const std::vector<std::string>& subs) {
  std::map<std::string, double> out;
  if (subs.empty()) return out;
  // distinct on with day desc keeps only the newest day for each provider. Providers with no rows
  // are absent from the map, not zero.
  auto rows = db.exec(
      "select distinct on (provider_sub_account_id) provider_sub_account_id::text, aum_amount::float8 "
      "from kv_engine.copy_aum_daily where provider_sub_account_id = any ($1::uuid[]) "
      "order by provider_sub_account_id, day desc",
      uuid_array(subs));
  if (!rows) return unexpected(rows.error().to_string());
  for (int r = 0; r < rows->rows(); ++r) out[rows->get<std::string>(r, 0)] = rows->get<double>(r, 1);
  return out;
}

json strategy_json(const json& f) {
  // A strategy card shows its `description`: the provider's title when there is one.
  const bool titled = f.contains("copy_title") && f["copy_title"].is_string() && !f["copy_title"].get<std::string>().empty();
  return {{"sub_account_id", f["sub_account_id"]},     {"login_number", f["login_number"]},
          {"copy_title", f["copy_title"]},             {"description", titled ? f["copy_title"] : f["copy_description"]},
          {"performance_fee", f["performance_fee"]},   {"max_followers", f["max_followers"]},
          {"min_equity", f["min_equity"]},             {"currency", f["currency"]},
          {"copiers_count", f["copiers_count"]},       {"win_rate_pct", f["win_rate_pct"]},
          {"total_trades", f["total_trades"]},         {"return_percentage", f["return_percentage"]},
          {"max_drawdown", f["max_drawdown"]},         {"profit", f["profit"]},
          {"balance", f["balance"]},                   {"risk_score", f["risk_score"]},
          {"account_type", f["account_type"]},         {"copy_visibility", f["copy_visibility"]}};
}

// A missing field or a non-numeric one, including null, reads as 0, so the sums below need no
// checks of their own.
double num(const json& j, const char* k) {
  auto it = j.find(k);
  return it != j.end() && it->is_number() ? it->get<double>() : 0.0;
}

// A period as written in ?period=, with its label and the number of days back it covers.
struct Period {
  const char* key;
  const char* label;
  int days;  // 0 = all
};
// ALL must stay at index 4, because the statistics route uses kPeriods[4] as its default.
constexpr Period kPeriods[] = {{"1M", "1 Month", 30}, {"3M", "3 Months", 90}, {"6M", "6 Months", 180},
                               {"1Y", "1 Year", 365}, {"ALL", "All time", 0}};

// Colours are cycled over top_instruments. The query returns at most six instruments, so each one
// gets a distinct colour.
const char* kColors[] = {"#3b82f6", "#22c55e", "#f59e0b", "#ef4444", "#a855f7", "#14b8a6"};

}  // namespace

void add_social_routes(const Context& ctx) {
  // Without a copy engine, none of these routes are registered.
  if (!ctx.copy) return;
  Engine& engine = ctx.engine;
  CopyEngine& copy = *ctx.copy;
  pg::Pool& db = copy.db();
  auto route = [&ctx](Authed fn) { return ctx.authed(std::move(fn)); };
  http::Router& router = ctx.router;

  // Copy-provider sub-accounts of a user that `viewer` may see (all of them for the user).
  auto strategies_of = [&db](const std::string& user, const std::string& viewer) -> Expected<std::vector<std::string>, std::string> {
    // Lists active copy-provider sub-accounts of the user. Private ones appear only when the
    // viewer is that same user. They are ordered by follower count and then by age, so front() is
    // the most-followed, which the profile treats as the leading strategy.
    auto rows = db.exec(
        "select s.id::text from public.sub_accounts s join public.master_accounts m on m.id = s.master_account_id "
        "where m.user_id = $1::uuid and s.is_copy_provider and s.status = 'active' "
        "and (s.copy_visibility = 'public' or $1::uuid = $2::uuid) order by s.copy_followers_count desc, s.created_at",
        user, viewer);
    if (!rows) return unexpected(rows.error().to_string());
    std::vector<std::string> out;
    for (int r = 0; r < rows->rows(); ++r) out.push_back(rows->get<std::string>(r, 0));
    return out;
  };

  router.get("/leaders/{id}/profile", route([&, strategies_of](const Request& req, const Caller& who) {
    const std::string leader = param(req, "id");
    // Anything that is not a UUID is refused early, before it reaches the ::uuid casts in SQL.
    if (!is_uuid_text(leader)) return error(404, Reject::BadRequest, "unknown leader");
    auto person = people(db, {leader}, who.user);
    auto subs = strategies_of(leader, who.user);
    // Both lookups run before either one is checked, and any storage failure answers storage_down.
    if (!person || !subs) return storage_down();
    // A leader without a public profile row is not found, even if they have strategies.
    if (!person->count(leader)) return Response::json(404, {{"error", "LEADER_NOT_FOUND"}});
    auto figs = figures(db, *subs);
    auto aum = latest_aum(db, *subs);
    // Three counts come back in one row: the leader's followers, the users the leader follows, and
    // the copy relationships in active, paused or close_only state where the leader's sub-accounts
    // are the followers.
    auto counts = db.exec(
        "select (select count(*) from kv_engine.leader_follows where leader_user_id = $1::uuid), "
        "(select count(*) from kv_engine.leader_follows where follower_user_id = $1::uuid), "
        "(select count(*) from kv_engine.copy_relationships r join public.sub_accounts s on s.id = r.follower_sub_account_id "
        " join public.master_accounts m on m.id = s.master_account_id "
        " where m.user_id = $1::uuid and r.status in ('active', 'paused', 'close_only'))",
        leader);
    if (!figs || !aum || !counts) return storage_down();
    json out = (*person)[leader];
    out["followers_count"] = counts->get<int64_t>(0, 0);
    out["following_count"] = counts->get<int64_t>(0, 1);
    out["copying_count"] = counts->get<int64_t>(0, 2);
    out["has_copy_enabled"] = !subs->empty();
    json strategies = json::array();
    double profit = 0, copied = 0;
    int64_t copiers = 0, trades = 0, wins = 0;
    for (const auto& id : *subs) {
      // figs is not const here, so an id without figures gets an empty entry, which num reads as
      // 0.
      const json& f = (*figs)[id];
      strategies.push_back(strategy_json(f));
      profit += num(f, "profit");
      copiers += static_cast<int64_t>(num(f, "copiers_count"));
      trades += static_cast<int64_t>(num(f, "total_trades"));
      wins += static_cast<int64_t>(num(f, "winning_trades"));
      if (auto it = aum->find(id); it != aum->end()) copied += it->second;
    }
    out["strategies"] = strategies;
    out["copiers_count"] = copiers;
    out["total_trades"] = trades;
    out["winning_trades"] = wins;
    // Win rate to two decimals. For example, 7 wins of 9 trades gives 7 * 10000 / 9 = 7777.8,
    // which rounds to 7778 and then becomes 77.78; with no trades it is 0.
    out["win_rate_pct"] = trades ? std::round(wins * 10000.0 / trades) / 100.0 : 0.0;
    out["profit"] = round_money(profit);
    out["equity_copied"] = round_money(copied);
    // The leading strategy speaks for the profile's single figures.
    const json lead = subs->empty() ? json::object() : (*figs)[subs->front()];
    out["return_percentage"] = num(lead, "return_percentage");
    out["max_drawdown"] = num(lead, "max_drawdown");
    // With no strategies, the risk score is 1, description and max_followers are null, and the
    // other single figures are 0.
    out["risk_score"] = subs->empty() ? 1 : static_cast<int>(num(lead, "risk_score"));
    out["performance_fee"] = num(lead, "performance_fee");
    out["description"] = subs->empty() ? json() : lead["copy_description"];
    out["max_followers"] = subs->empty() ? json() : lead["max_followers"];
    return Response::json(200, out);
  }));

  router.get("/leaders/{id}/strategies/{sub}/timeseries", route([&, strategies_of](const Request& req, const Caller& who) {
    const std::string leader = param(req, "id"), sub = param(req, "sub");
    // Both ids must look like UUIDs; malformed ones are answered like unknown strategies.
    if (!is_uuid_text(leader) || !is_uuid_text(sub)) return Response::json(404, {{"error", "STRATEGY_NOT_FOUND"}});
    auto subs = strategies_of(leader, who.user);
    if (!subs) return storage_down();
    // The strategy must be one that strategies_of lists for this viewer, so a private strategy is
    // visible only to its owner.
    if (std::find(subs->begin(), subs->end(), sub) == subs->end()) return Response::json(404, {{"error", "STRATEGY_NOT_FOUND"}});
    int days = 90;
    if (auto d = req.query_value("days")) {
      try {
        // Clamped to 2..366 days. std::stoi reads leading digits, so "30x" gives 30, while "x" or
        // an out-of-range number throws and answers 400.
        days = std::clamp(std::stoi(std::string(*d)), 2, 366);
      } catch (const std::exception&) {
        return bad_request("days must be a whole number");
      }
    }
    // Live equity comes from the core and is 0 when the core does not hold the sub-account. It is
    // passed to strategy_series with the sub-account and the number of days.
    const double equity = engine.with_core([&](TradingCore& c) { return c.sub(sub) ? c.metrics(sub).equity : 0.0; });
    auto rows = db.exec(
        "select coalesce(json_agg(json_build_object('date', to_char(day, 'YYYY-MM-DD'), 'equity', equity, "
        "'balance', balance, 'roi_pct', roi_pct) order by day), '[]'::json) from kv_engine.strategy_series($1::uuid, $2, $3)",
        sub, days, equity);
    if (!rows) return storage_down();
    return Response::json(200, {{"series", rows->get<json>(0, 0)}});
  }));

  router.get("/leaders/{id}/strategies/{sub}/statistics", route([&, strategies_of](const Request& req, const Caller& who) {
    const std::string leader = param(req, "id"), sub = param(req, "sub");
    if (!is_uuid_text(leader) || !is_uuid_text(sub)) return Response::json(404, {{"error", "STRATEGY_NOT_FOUND"}});
    // A provider's strategy, or any sub-account of the caller's own (their own figures).
    auto subs = strategies_of(leader, who.user);
    if (!subs) return storage_down();
    // Callers may read any of their own sub-accounts, but only when the leader id in the path is
    // their own user id.
    const bool own = leader == who.user && owns_sub(engine, who.user, sub);
    if (!own && std::find(subs->begin(), subs->end(), sub) == subs->end())
      return Response::json(404, {{"error", "STRATEGY_NOT_FOUND"}});
    // The key is upper-cased so that "1m" matches "1M". An unknown or missing key falls back to
    // ALL.
    std::string key(req.query_value("period").value_or("ALL"));
    for (auto& ch : key) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const Period* period = &kPeriods[4];
    for (const auto& p : kPeriods)
      if (key == p.key) period = &p;
    auto figs = figures(db, {sub});
    auto aum = latest_aum(db, {sub});
    // A missing figures row for the sub-account is reported as storage_down, not 404.
    if (!figs || !aum || !figs->count(sub)) return storage_down();
    const json& f = (*figs)[sub];
    // For each closed position in the period, net is closed P&L plus swap minus commission. dur is
    // the seconds from open to close, using updated_at when closed_at is null. notional is
    // original lots times contract size (1 when unknown) times entry price. With $2 = 0 there is
    // no date bound. The closed_positions list holds the 50 newest, with contract size defaulting
    // to 100000.
    auto trades = db.exec(
        "with c as (select p.*, coalesce(p.pnl_closed, 0) + coalesce(p.swap_accrued, 0) - coalesce(p.commission_accrued, 0) "
        "as net, extract(epoch from coalesce(p.closed_at, p.updated_at) - p.opened_at) as dur, "
        "p.original_quantity_lots * coalesce(i.contract_size, 1) * p.avg_entry_price as notional "
        "from public.positions p left join public.instruments i on i.id = p.instrument_id "
        "where p.sub_account_id = $1::uuid and p.status = 'closed' "
        "and ($2 = 0 or coalesce(p.closed_at, p.updated_at) >= now() - make_interval(days => $2))) "
        "select json_build_object('total_trades', count(*), 'winning_trades', count(*) filter (where net > 0), "
        "'total_pnl', round(coalesce(sum(net), 0), 2), 'largest_win', round(coalesce(max(net) filter (where net > 0), 0), 2), "
        "'largest_loss', round(coalesce(min(net) filter (where net < 0), 0), 2), "
        "'average_trade_duration_seconds', round(coalesce(avg(dur), 0)), "
        "'average_position_size_lots', round(coalesce(avg(original_quantity_lots), 0), 2), "
        "'gross_win', coalesce(sum(net) filter (where net > 0), 0), 'gross_loss', coalesce(-sum(net) filter (where net < 0), 0), "
        "'average_notional', coalesce(avg(notional), 0), 'max_notional', coalesce(max(notional), 0), "
        "'first_at', extract(epoch from min(opened_at)), "
        "'top_instruments', (select coalesce(json_agg(x), '[]'::json) from (select symbol, "
        "round(count(*) * 100.0 / sum(count(*)) over (), 1) as share_pct from c group by symbol "
        "order by count(*) desc, symbol limit 6) x), "
        "'closed_positions', (select coalesce(json_agg(y), '[]'::json) from (select c.id, c.instrument_id, c.symbol, "
        "c.ticket, c.opened_at, c.side, c.quantity_lots, c.avg_entry_price, coalesce(i.contract_size, 100000) as contract_size, "
        "0 as pnl_floating, c.stop_loss, c.take_profit, c.commission_accrued, c.swap_accrued, "
        "coalesce(c.closed_at, c.updated_at) as closed_at, c.close_price, c.pnl_closed from c "
        "left join public.instruments i on i.id = c.instrument_id order by coalesce(c.closed_at, c.updated_at) desc limit 50) y)) "
        "from c",
        sub, period->days);
    const double equity_now = engine.with_core([&](TradingCore& c) { return c.sub(sub) ? c.metrics(sub).equity : 0.0; });
    // Return, drawdown, volatility and Sharpe ratio of the period from the daily trading
    // results (money moved in or out is no result); the risk score is the strategy's own,
    // the one its card and profile show.
    auto risk = db.exec(
        "select k.roi_pct::float8, k.max_drawdown_pct::float8, k.volatility_pct::float8, k.sharpe_ratio::float8, "
        "(select count(*) from kv_engine.strategy_returns($1::uuid, null, null)) >= 2 "
        "from kv_engine.strategy_risk($1::uuid, case when $2 > 0 then (now() at time zone 'UTC')::date - ($2 - 1) end, "
        "$3::numeric) k",
        sub, period->days, equity_now);
    if (!trades || !risk || risk->empty()) return storage_down();
    json t = trades->get<json>(0, 0);
    const double balance = num(f, "balance");
    const double total = num(t, "total_trades");
    // Weeks used for trades_per_week: 30 days gives about 4.29 weeks. For ALL, it is the time
    // since the first opening, at least one week, and exactly one week when there are no trades.
    double weeks = period->days ? period->days / 7.0 : 1.0;
    if (!period->days && t["first_at"].is_number())
      weeks = std::max(1.0, (static_cast<double>(now_ms()) / 1000.0 - t["first_at"].get<double>()) / (7 * 86400.0));
    json top = json::array();
    int color = 0;
    for (auto& x : t["top_instruments"]) {
      x["color"] = kColors[color++ % 6];
      top.push_back(x);
    }
    json open = json::array();
    // Open positions are read from the core. Their count is what positions_held_simultaneously
    // reports.
    engine.with_core([&](TradingCore& c) {
      for (const auto* p : c.open_positions(sub)) {
        const Instrument* inst = c.market().instrument(p->instrument_id);
        open.push_back({{"id", p->id}, {"instrument_id", p->instrument_id}, {"symbol", p->symbol}, {"ticket", p->ticket},
                        {"opened_at", iso_time(p->opened_at_ms)}, {"side", to_string(p->side)},
                        {"quantity_lots", p->lots}, {"avg_entry_price", p->entry},
                        {"contract_size", inst ? inst->contract_size : 100000.0}, {"pnl_floating", p->pnl_floating},
                        {"stop_loss", p->stop_loss ? json(*p->stop_loss) : json()},
                        {"take_profit", p->take_profit ? json(*p->take_profit) : json()},
                        {"commission_accrued", p->commission}, {"swap_accrued", p->swap}});
      }
      return 0;
    });
    json periods = json::array();
    for (const auto& p : kPeriods) periods.push_back({{"key", p.key}, {"label", p.label}});
    const double gross_loss = num(t, "gross_loss");
    // The leverage figures divide notional by the stored balance, rounded to two decimals: an
    // average notional of 50000 on a balance of 10000 gives 5. Profit factor is gross win over
    // gross loss, and 0 when there were no losses.
    json out = {
        {"period_key", period->key},
        {"period_label", period->label},
        {"available_periods", periods},
        {"roi_pct", risk->get<double>(0, 0)},
        {"total_pnl", num(t, "total_pnl")},
        {"sharpe_ratio", risk->get<double>(0, 3)},
        {"max_drawdown_pct", risk->get<double>(0, 1)},
        {"win_rate_pct", total > 0 ? std::round(num(t, "winning_trades") * 10000 / total) / 100 : 0.0},
        {"winning_trades", t["winning_trades"]},
        {"total_trades", t["total_trades"]},
        {"risk_score", f["risk_score"]},
        {"average_leverage", balance > 0 ? std::round(num(t, "average_notional") / balance * 100) / 100 : 0.0},
        {"max_leverage_used", balance > 0 ? std::round(num(t, "max_notional") / balance * 100) / 100 : 0.0},
        {"returns_volatility_pct", risk->get<double>(0, 2)},
        {"largest_loss", t["largest_loss"]},
        {"largest_win", t["largest_win"]},
        {"average_trade_duration_seconds", t["average_trade_duration_seconds"]},
        {"trades_per_week", std::round(total / weeks * 100) / 100},
        {"positions_held_simultaneously", open.size()},
        {"average_position_size_lots", t["average_position_size_lots"]},
        {"profit_factor", gross_loss > 0 ? std::round(num(t, "gross_win") / gross_loss * 100) / 100 : 0.0},
        {"total_copiers", f["copiers_count"]},
        {"capital_copying", aum->count(sub) ? (*aum)[sub] : 0.0},
        {"max_copiers_allowed", f["max_followers"]},
        {"max_capital_allowed", nullptr},
        {"performance_fee_pct", f["performance_fee"]},
        {"minimum_copy_amount", f["min_equity"]},
        {"curves_available", risk->get<bool>(0, 4)},
        {"top_instruments", top},
        {"open_positions", open},
        {"closed_positions", t["closed_positions"]}};
    return Response::json(200, out);
  }));

  router.get("/social/overview", route([&](const Request&, const Caller& who) {
    // The caller's sub-accounts, and the relationships they take part in.
    std::vector<std::string> mine;
    // Collects the caller's sub-accounts from the core, skipping closed ones.
    engine.with_core([&](TradingCore& c) {
      c.for_each_sub([&](const SubAccount& s) {
        if (s.user_id == who.user && s.status != "closed") mine.push_back(s.id);
      });
      return 0;
    });
    std::vector<CopyRelationship> copying, copiers;
    for (const auto& sub : mine) {
      // Relationships where the caller follows keep every status except Stopped. Those where the
      // caller provides keep only live or ProviderDisconnected ones.
      for (auto& r : copy.of_follower(sub))
        if (r.status != CopyStatus::Stopped) copying.push_back(r);
      for (auto& r : copy.of_provider(sub))
        if (r.live() || r.status == CopyStatus::ProviderDisconnected) copiers.push_back(r);
    }
    std::set<std::string> sub_ids, user_ids;
    std::map<std::string, std::string> user_of;
    std::map<std::string, int64_t> login_of;
    // Records the owner and login number of every sub-account on both sides, from the core.
    // Sub-accounts the core does not hold get no entry.
    engine.with_core([&](TradingCore& c) {
      for (const auto* list : {&copying, &copiers})
        for (const auto& r : *list)
          for (const auto& s : {r.provider_sub, r.follower_sub})
            if (const SubAccount* a = c.sub(s)) {
              user_of[s] = a->user_id;
              login_of[s] = a->login_number;
            }
      return 0;
    });
    for (const auto* list : {&copying, &copiers})
      for (const auto& r : *list) {
        sub_ids.insert(r.provider_sub);
        // user_of[...] inserts "" for a sub-account the core did not know; the erase below removes
        // that empty id from user_ids.
        user_ids.insert(user_of[r.provider_sub]);
        user_ids.insert(user_of[r.follower_sub]);
      }
    // One row comes back: the leaders the caller follows, and the users following the caller. The
    // filtered coalesce gives [] when either list is empty.
    auto follows = db.exec(
        "select coalesce(json_agg(leader_user_id::text) filter (where follower_user_id = $1::uuid), '[]'::json), "
        "coalesce(json_agg(follower_user_id::text) filter (where leader_user_id = $1::uuid), '[]'::json) "
        "from kv_engine.leader_follows where follower_user_id = $1::uuid or leader_user_id = $1::uuid",
        who.user);
    if (!follows) return storage_down();
    const json following_ids = follows->get<json>(0, 0), follower_ids = follows->get<json>(0, 1);
    for (const auto& u : following_ids) user_ids.insert(u.get<std::string>());
    for (const auto& u : follower_ids) user_ids.insert(u.get<std::string>());
    user_ids.erase("");
    // Loads profiles for everyone shown, seen from the caller's side for is_following.
    auto persons = people(db, {user_ids.begin(), user_ids.end()}, who.user);
    auto figs = figures(db, {sub_ids.begin(), sub_ids.end()});
    if (!persons || !figs) return storage_down();
    // Someone without a public profile still appears, with their id, an empty name, null fields
    // and is_following false.
    auto person = [&](const std::string& user) {
      json p = persons->count(user) ? (*persons)[user] : json{{"user_id", user}, {"display_name", ""}};
      return json{{"user_id", user},
                  {"display_name", p.value("display_name", "")},
                  {"avatar_url", p.contains("avatar_url") ? p["avatar_url"] : json()},
                  {"country_code", p.contains("country_code") ? p["country_code"] : json()},
                  {"rank_position", p.contains("rank_position") ? p["rank_position"] : json()},
                  {"is_following", p.value("is_following", false)}};
    };
    // A card joins the shown user's public face with the provider sub-account's figures; a figure
    // field that is missing becomes null. copying_count is always 0 on a card.
    auto card = [&](const CopyRelationship& r, const std::string& shown_user) {
      json c = person(shown_user);
      const json f = figs->count(r.provider_sub) ? (*figs)[r.provider_sub] : json::object();
      for (const char* k : {"login_number", "account_type", "copy_title", "copy_description", "balance", "win_rate_pct",
                            "total_trades", "return_percentage", "max_drawdown", "profit", "performance_fee",
                            "max_followers", "min_equity", "currency", "copiers_count"})
        c[k] = f.contains(k) ? f[k] : json();
      c["sub_account_id"] = r.provider_sub;
      c["copying_count"] = 0;
      c["relationship_status"] = to_string(r.status);
      c["relationship_id"] = r.id;
      c["disconnect_grace_until"] = r.grace_until_ms ? json(iso_time(*r.grace_until_ms)) : json();
      c["affected_positions_count"] = copy.open_mirrors(r.id);
      c["provider_sub_account_id"] = r.provider_sub;
      c["follower_sub_account_id"] = r.follower_sub;
      c["provider_login_number"] = login_of[r.provider_sub];
      c["follower_login_number"] = login_of[r.follower_sub];
      c["allocation_pct"] = r.allocation_pct;
      return c;
    };
    json copying_cards = json::array(), copier_cards = json::array(), copying_rows = json::array(),
         copier_rows = json::array(), pending = json::array(), active_subs = json::array();
    std::set<std::string> seen_copying, seen_copiers, active;
    for (const auto& r : copying) {
      const std::string leader = user_of[r.provider_sub];
      copying_cards.push_back(card(r, leader));
      // Cards are one per relationship, while rows are one per distinct user, so the counts are
      // distinct users: two relationships with the same leader make two cards but one row.
      if (seen_copying.insert(leader).second) copying_rows.push_back(person(leader));
      // active is a set, so each follower sub-account with a live relationship is listed once, in
      // sorted order.
      if (r.live()) active.insert(r.follower_sub);
      // Each ProviderDisconnected relationship is listed with its provider's name and the end of
      // its grace period, or null when there is none.
      if (r.status == CopyStatus::ProviderDisconnected)
        pending.push_back({{"relationship_id", r.id},
                           {"provider_name", person(leader)["display_name"]},
                           {"provider_sub_account_id", r.provider_sub},
                           {"disconnect_grace_until", r.grace_until_ms ? json(iso_time(*r.grace_until_ms)) : json()}});
    }
    for (const auto& r : copiers) {
      const std::string copier = user_of[r.follower_sub];
      copier_cards.push_back(card(r, copier));
      if (seen_copiers.insert(copier).second) copier_rows.push_back(person(copier));
    }
    for (const auto& s : active) active_subs.push_back(s);
    json followers = json::array(), following = json::array();
    for (const auto& u : follower_ids) followers.push_back(person(u.get<std::string>()));
    for (const auto& u : following_ids) following.push_back(person(u.get<std::string>()));
    return Response::json(
        200, {{"counts", {{"copiers", copier_rows.size()}, {"copying", copying_rows.size()},
                          {"followers", followers.size()}, {"following", following.size()}}},
              {"tabs", {{"copiers", copier_rows}, {"copying", copying_rows}, {"followers", followers},
                        {"following", following}, {"copier_cards", copier_cards}, {"copying_cards", copying_cards}}},
              {"active_copy_follower_sub_ids", active_subs},
              {"pending_disconnects", pending}});
  }));

  router.get("/sub-accounts/{id}/copy-provider-stats", route([&](const Request& req, const Caller& who) {
    const std::string sub = param(req, "id");
    // A sub-account the caller does not own answers 404 SubAccountNotFound.
    if (!owns_sub(engine, who.user, sub)) return error(404, Reject::SubAccountNotFound);
    // The fee rate falls back from copy_default_fee_rate to performance_fee_pct and then to 0, and
    // min equity falls back to 0.
    auto row = db.exec(
        "select copy_max_followers, coalesce(copy_default_fee_rate, performance_fee_pct, 0)::float8, "
        "coalesce(copy_min_equity, 0)::float8, copy_visibility, copy_title, copy_description, currency, copy_followers_count "
        "from public.sub_accounts where id = $1::uuid",
        sub);
    if (!row || row->empty()) return storage_down();
    int active = 0, paused = 0, demo_active = 0, demo_paused = 0;
    double aum = 0;
    engine.with_core([&](TradingCore& c) {
      // Live relationships are split four ways. A follower is demo when its sub-account is missing
      // or not real, and paused when its live status is anything other than Active. Only real
      // followers add to the copied balance, with negative equity counted as 0: equity 2000 at
      // allocation_pct 0.5 adds 1000.
      for (const auto& r : copy.of_provider(sub)) {
        if (!r.live()) continue;
        const SubAccount* f = c.sub(r.follower_sub);
        const bool demo = !f || f->account_type != "real";
        const bool is_paused = r.status != CopyStatus::Active;
        (demo ? (is_paused ? demo_paused : demo_active) : (is_paused ? paused : active))++;
        if (!demo) aum += std::max(0.0, c.metrics(r.follower_sub).equity) * r.allocation_pct;
      }
      return 0;
    });
    // Turns an empty database value into JSON null.
    auto opt = [](auto v) { return v ? json(*v) : json(); };
    // followersCurrent counts real followers only; demo ones are reported separately.
    return Response::json(200, {{"followersCurrent", active + paused},
                                {"followersActive", active},
                                {"followersPaused", paused},
                                {"followersDemoActive", demo_active},
                                {"followersDemoPaused", demo_paused},
                                {"followersMax", opt(row->get<std::optional<int64_t>>(0, 0))},
                                {"feeRatePct", row->get<double>(0, 1)},
                                {"minEquity", row->get<double>(0, 2)},
                                {"visibility", row->get<std::string>(0, 3)},
                                {"title", opt(row->get<std::optional<std::string>>(0, 4))},
                                {"description", opt(row->get<std::optional<std::string>>(0, 5))},
                                {"copiedBalanceTotal", round_money(aum)},
                                {"currency", row->get<std::string>(0, 6)}});
  }));

  router.get("/sub-accounts/{id}/copy-earnings", route([&](const Request& req, const Caller& who) {
    const std::string sub = param(req, "id");
    if (!owns_sub(engine, who.user, sub)) return error(404, Reject::SubAccountNotFound);
    // Providers set a performance fee only; the broker charges no fee on assets under
    // management, so the answer carries no AUM fee figure at all rather than a zero.
    auto rows = db.exec(
        "with f as (select * from kv_engine.copy_fee_charges where provider_sub_account_id = $1::uuid), "
        "m as (select * from f where created_at >= date_trunc('month', now() at time zone 'UTC') at time zone 'UTC') "
        "select json_build_object("
        "'month', json_build_object('performance_fee', (select coalesce(sum(net), 0) from m where kind = 'performance')), "
        "'total', json_build_object('performance_fee', (select coalesce(sum(net), 0) from f where kind = 'performance')), "
        "'split', json_build_object("
        "  'month', json_build_object('gross', (select coalesce(sum(gross), 0) from m), 'broker_cut', (select coalesce(sum(broker_cut), 0) from m)), "
        "  'total', json_build_object('gross', (select coalesce(sum(gross), 0) from f), 'broker_cut', (select coalesce(sum(broker_cut), 0) from f))), "
        "'kyc_status', (select ma.kyc_status from public.sub_accounts s join public.master_accounts ma on ma.id = s.master_account_id "
        "  where s.id = $1::uuid))",
        sub);
    if (!rows) return storage_down();
    return Response::json(200, rows->get<json>(0, 0));
  }));

  router.get("/sub-accounts/{id}/copy-aum-history", route([&](const Request& req, const Caller& who) {
    const std::string sub = param(req, "id");
    if (!owns_sub(engine, who.user, sub)) return error(404, Reject::SubAccountNotFound);
    int days = 90;
    if (auto d = req.query_value("days")) {
      try {
        // Clamped to 1..366 days, with the same std::stoi parsing as the timeseries route.
        days = std::clamp(std::stoi(std::string(*d)), 1, 366);
      } catch (const std::exception&) {
        return bad_request("days must be a whole number");
      }
    }
    // day > today minus days includes today: days=1 gives only today, and 90 gives today and the
    // 89 days before.
    auto rows = db.exec(
        "select coalesce(json_agg(json_build_object('day', to_char(day, 'YYYY-MM-DD'), 'aum_amount', aum_amount, "
        "'follower_count', follower_count) order by day), '[]'::json) from kv_engine.copy_aum_daily "
        "where provider_sub_account_id = $1::uuid and day > (now() at time zone 'UTC')::date - $2::int",
        sub, days);
    if (!rows) return storage_down();
    // A bare list of days, oldest first.
    return Response::json(200, rows->get<json>(0, 0));
  }));
}

}  // namespace kv::engine::routes

// Tournaments: the list with the caller's entries, join, rebuy and the leaderboard.
#include <ctime>

#include "support.hpp"
#include "tournaments.hpp"

namespace kv::engine::routes {

namespace {

// Milliseconds are cut to whole seconds by integer division toward zero: 1500 gives 1 s and -1500
// gives -1 s. The 32-byte buffer fits the fixed-width form for four-digit years.
std::string iso_utc(int64_t ms) {
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return out;
}

// payout_top_n is derived from the number of payout weights. my_entry stays JSON null unless the
// caller has an entry in this tournament.
nlohmann::json tournament_json(const TournamentRow& t, const EntryRow* entry) {
  nlohmann::json j = {{"id", t.id},
                      {"name", t.name},
                      {"description", t.description},
                      {"status", t.status},
                      {"starts_at", iso_utc(t.starts_ms)},
                      {"ends_at", iso_utc(t.ends_ms)},
                      {"prize_pool", t.prize_pool},
                      {"buy_in_real", t.buy_in_real},
                      {"rebuy_cost_real", t.rebuy_cost_real},
                      {"max_rebuys", t.max_rebuys},
                      {"leverage", t.leverage},
                      {"starting_demo_balance", t.starting_balance},
                      {"currency", t.currency},
                      {"rebuy_threshold_pct", t.rebuy_threshold_pct},
                      {"payout_top_n", t.payout_weights.size()},
                      {"payout_weights", t.payout_weights},
                      {"my_entry", nullptr}};
  if (entry)
    j["my_entry"] = {{"id", entry->id},
                     {"sub_account_id", entry->sub_account_id},
                     {"status", entry->status},
                     {"rebuys_count", entry->rebuys_count}};
  return j;
}

// Turns a non-success result into a response. A TournamentRefusal keeps its own status and code;
// any other non-success alternative answers 503.
template <class T>
Response refused_or_down(const TournamentResult<T>& r) {
  if (auto* no = std::get_if<TournamentRefusal>(&r))
    return Response::json(static_cast<unsigned>(no->status), {{"error", no->code}});
  return storage_down();
}

}  // namespace

void add_tournament_routes(const Context& ctx) {
  Engine& engine = ctx.engine;
  // Every tournament route goes through authed, so an Idempotency-Key answered before is replayed
  // before the handler runs.
  auto route = [&ctx](Authed fn) { return ctx.authed(std::move(fn)); };
  http::Router& router = ctx.router;

  router.get("/tournaments", route([&](const Request&, const Caller& who) {
    TournamentStore store(engine.store().pool());
    auto list = store.listed(now_ms(), who.user);
    if (!list) return storage_down();
    // Entries come back as a map keyed by tournament id. A failure of either query answers 503
    // rather than sending a partial list.
    auto mine = store.entries_of_user(who.user);
    if (!mine) return storage_down();
    nlohmann::json out = nlohmann::json::array();
    for (const auto& t : *list) {
      auto it = mine->find(t.id);
      // The pointer into mine stays valid only while mine lives, which covers this call.
      out.push_back(tournament_json(t, it == mine->end() ? nullptr : &it->second));
    }
    return Response::json(200, {{"tournaments", out}});
  }));

  router.post("/tournaments/{id}/join", route([&](const Request& req, const Caller& who) {
    std::string why;
    // The body is parsed only so malformed input is refused with 400; join reads none of its
    // fields.
    if (!Body::parse(req.body, why)) return bad_request(why);
    TournamentStore store(engine.store().pool());
    auto joined = join_tournament(engine, store, who.user, param(req, "id"), now_ms());
    if (auto* ok = std::get_if<Joined>(&joined))
      return Response::json(200, {{"ok", true}, {"entry_id", ok->entry_id}, {"sub_account_id", ok->sub_account_id}});
    return refused_or_down(joined);
  }));

  router.post("/tournaments/entries/{id}/rebuy", route([&](const Request& req, const Caller& who) {
    std::string why;
    // As with join, the body is checked but its contents are not used.
    if (!Body::parse(req.body, why)) return bad_request(why);
    TournamentStore store(engine.store().pool());
    auto done = rebuy_entry(engine, store, who.user, param(req, "id"), now_ms());
    if (auto* ok = std::get_if<Rebought>(&done))
      return Response::json(200, {{"ok", true}, {"balance", ok->balance}, {"rebuys_count", ok->rebuys_count}});
    return refused_or_down(done);
  }));

  router.get("/tournaments/{id}/leaderboard", route([&](const Request& req, const Caller&) {
    // Used when no limit query is given.
    int limit = 100;
    if (auto raw = req.query_value("limit")) {
      char* end = nullptr;
      const std::string text(*raw);
      const long v = std::strtol(text.c_str(), &end, 10);
      // Trailing characters fail the end check: "10x" is refused. An empty value parses as 0 and
      // fails v < 1. An overflowing value returns LONG_MAX and fails v > 500.
      if (*end != '\0' || v < 1 || v > 500) return bad_request("limit must be a whole number from 1 to 500");
      limit = static_cast<int>(v);
    }
    TournamentStore store(engine.store().pool());
    auto t = store.tournament(param(req, "id"));
    if (!t) return storage_down();
    // A lookup that succeeds but finds no tournament answers 404; a failed lookup answered 503
    // above.
    if (!*t) return Response::json(404, {{"error", tournament_code::kNotFound}});
    // The leaderboard is queried with the stored tournament's id, not the raw path text.
    auto rows = store.leaderboard((*t)->id, limit);
    if (!rows) return storage_down();
    nlohmann::json out = nlohmann::json::array();
    for (const auto& r : *rows)
      out.push_back({{"entry_id", r.entry_id},
                     {"user_id", r.user_id},
                     {"display_name", r.display_name},
                     {"username", r.username.empty() ? nlohmann::json(nullptr) : nlohmann::json(r.username)},
                     {"login_number", r.login_number},
                     {"rank_position", r.rank_position},
                     {"realized_pnl", r.realized_pnl},
                     {"rebuys_count", r.rebuys_count}});
    return Response::json(200, {{"leaderboard", out}});
  }));
}

}  // namespace kv::engine::routes

// Copy trading: following leaders, copy relationships and a provider's own settings.
// Refusals answer {"error": CODE} with the copy family's codes.
#include <cctype>
#include <cmath>

#include "../copy_engine.hpp"
#include "support.hpp"

namespace kv::engine::routes {

namespace {

// Passes the CopyError's own status and code through unchanged, so the copy engine decides both.
Response copy_error(const CopyError& e) { return Response::json(e.status, {{"error", e.code}}); }
// Always 400, with the reason after a BAD_REQUEST: prefix inside the code string, for example
// "BAD_REQUEST:decision must be keep or close".
Response invalid(const std::string& why) { return Response::json(400, {{"error", "BAD_REQUEST:" + why}}); }

// Shape check only: 36 characters, dashes at 8, 13, 18 and 23, and hex digits of either case
// elsewhere.
bool is_uuid(const std::string& s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// The body as a JSON object ("" counts as {}), or the reason it is not one.
std::optional<nlohmann::json> object_body(const std::string& text, std::string& why) {
  // Empty text returns before the size and nesting checks, so bodiless calls such as pause and
  // resume pass.
  if (text.empty()) return nlohmann::json::object();
  // The 64 KiB cap and the nesting check run before parsing, so oversized or deeply nested input
  // is never parsed.
  if (text.size() > 64 * 1024 || !json_nesting_ok(text)) {
    why = "body too large or too deeply nested";
    return std::nullopt;
  }
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    why = "body must be a JSON object";
    return std::nullopt;
  }
  return j;
}

// Copy parameters of a start or update body, checked against their bounds.
std::variant<CopyParameters, std::string> read_parameters(const nlohmann::json& b) {
  CopyParameters p;
  // Absent, null and non-numeric values all read as nullopt. A non-numeric value never gets this
  // far, because the type loop below refuses it first.
  auto number = [&](const char* name) -> std::optional<double> {
    auto it = b.find(name);
    if (it == b.end() || it->is_null()) return std::nullopt;
    if (!it->is_number()) return std::nullopt;
    return it->get<double>();
  };
  // True only for a present, non-null value whose type fails the given nlohmann predicate. Absent
  // or null fields count as unset, not as wrong.
  auto wrong_type = [&](const char* name, bool (nlohmann::json::*is)() const noexcept) {
    auto it = b.find(name);
    return it != b.end() && !it->is_null() && !((*it).*is)();
  };
  // Types are checked before any value is read, so allocation_pct: "10" is refused as "must be a
  // number" rather than as "is required".
  for (const char* n : {"allocation_pct", "risk_multiplier", "max_drawdown_pct", "fixed_lots"})
    if (wrong_type(n, &nlohmann::json::is_number)) return std::string(n) + " must be a number";
  for (const char* n : {"copy_mode", "sizing_mode"})
    if (wrong_type(n, &nlohmann::json::is_string)) return std::string(n) + " must be text";
  if (wrong_type("copy_sl_tp", &nlohmann::json::is_boolean)) return std::string("copy_sl_tp must be true or false");
  const auto allocation = number("allocation_pct");
  if (!allocation) return std::string("allocation_pct is required");
  p.allocation_pct = *allocation;
  // An absent or null risk_multiplier defaults to 1 before the bounds check.
  p.risk_multiplier = number("risk_multiplier").value_or(1);
  p.max_drawdown_pct = number("max_drawdown_pct");
  // The bounds are checked before a zero drawdown is dropped, so 0 must pass check_copy_parameters
  // for it to mean "no drawdown limit".
  if (auto why = check_copy_parameters(p.allocation_pct, p.risk_multiplier, p.max_drawdown_pct)) return *why;
  // A max_drawdown_pct of exactly 0 is stored as unset.
  if (p.max_drawdown_pct && *p.max_drawdown_pct == 0) p.max_drawdown_pct.reset();
  // An absent copy_mode means copying only new trades. Any other string than the two modes is
  // refused.
  const std::string mode = b.value("copy_mode", std::string("copy_only_new_trades"));
  if (mode != "copy_existing_trades" && mode != "copy_only_new_trades")
    return std::string("copy_mode must be copy_existing_trades or copy_only_new_trades");
  p.copy_existing = mode == "copy_existing_trades";
  // copy_sl_tp defaults to true unless a boolean is given.
  p.copy_sl_tp = b.contains("copy_sl_tp") && b["copy_sl_tp"].is_boolean() ? b["copy_sl_tp"].get<bool>() : true;
  const std::string sizing = b.value("sizing_mode", std::string("proportional"));
  if (sizing != "proportional" && sizing != "fixed") return std::string("sizing_mode must be proportional or fixed");
  p.fixed_sizing = sizing == "fixed";
  // fixed_lots is read and bounded only in fixed sizing, within (0, 100]; in proportional mode it
  // is ignored. For example, fixed_lots 0.5 counts only with sizing_mode "fixed", and 0 or 150 is
  // refused there.
  if (p.fixed_sizing) {
    const auto lots = number("fixed_lots");
    if (!lots || !std::isfinite(*lots) || *lots <= 0 || *lots > 100) return std::string("fixed_lots must be above 0 and at most 100");
    p.fixed_lots = *lots;
  }
  return p;
}

}  // namespace

void add_copy_routes(const Context& ctx) {
  // Without a copy engine in the context, none of these routes are registered.
  if (!ctx.copy) return;
  Engine& engine = ctx.engine;
  CopyEngine& copy = *ctx.copy;
  auto route = [&ctx](Authed fn) { return ctx.authed(std::move(fn)); };
  http::Router& router = ctx.router;

  // Builds the follow and unfollow handlers from one body. The on flag chooses between insert and
  // delete and is echoed back as is_following.
  auto follow = [&](bool on) {
    return route([&copy, on](const Request& req, const Caller& who) {
      std::string why;
      // A body may be absent, but if present it must be a JSON object. Its content is otherwise
      // ignored.
      if (!object_body(req.body, why)) return invalid(why);
      const std::string leader = param(req, "id");
      // A malformed leader id answers the same 404 as an unknown leader.
      if (!is_uuid(leader)) return Response::json(404, {{"error", "LEADER_NOT_FOUND"}});
      if (leader == who.user) return Response::json(422, {{"error", "CANNOT_FOLLOW_SELF"}});
      // The insert selects from auth.users, so an unknown leader inserts nothing. "on conflict do
      // nothing" makes a repeated follow insert nothing too. Unfollowing a pair that was never
      // followed still answers 200.
      auto done = on ? copy.db().exec(
                           "insert into kv_engine.leader_follows (follower_user_id, leader_user_id) "
                           "select $1::uuid, u.id from auth.users u where u.id = $2::uuid on conflict do nothing "
                           "returning 1",
                           who.user, leader)
                     : copy.db().exec(
                           "delete from kv_engine.leader_follows where follower_user_id = $1::uuid "
                           "and leader_user_id = $2::uuid",
                           who.user, leader);
      if (!done) return storage_down();
      // Zero affected rows on follow means either an unknown leader or an existing follow. This
      // lookup tells the two apart, so a repeated follow still answers 200.
      if (on && done->affected() == 0) {
        auto exists = copy.db().exec("select 1 from auth.users where id = $1::uuid", leader);
        if (!exists) return storage_down();
        if (exists->empty()) return Response::json(404, {{"error", "LEADER_NOT_FOUND"}});
      }
      return Response::json(200, {{"ok", true}, {"is_following", on}});
    });
  };
  router.post("/leaders/{id}/follow", follow(true));
  router.post("/leaders/{id}/unfollow", follow(false));

  router.get("/copy/relationships/lookup", route([&](const Request& req, const Caller& who) {
    const std::string provider(req.query_value("provider_sub_account_id").value_or(""));
    const std::string follower(req.query_value("follower_sub_account_id").value_or(""));
    if (!is_uuid(provider) || !is_uuid(follower)) return invalid("provider_sub_account_id and follower_sub_account_id are required");
    // Either side may look the pair up: the follower to manage it, the provider to see it.
    if (!owns_sub(engine, who.user, follower) && !owns_sub(engine, who.user, provider))
      return Response::json(200, {{"relationship", nullptr}});
    // Reached only when the caller owns at least one side. A missing pair answers relationship
    // null, the same answer a caller who owns neither side gets.
    auto r = copy.find_pair(provider, follower);
    return Response::json(200, {{"relationship", r ? CopyEngine::record_json(*r) : nlohmann::json()}});
  }));

  router.post("/copy/relationships", route([&](const Request& req, const Caller& who) {
    std::string why;
    auto body = object_body(req.body, why);
    if (!body) return invalid(why);
    const std::string provider = body->value("provider_sub_account_id", std::string());
    const std::string follower = body->value("follower_sub_account_id", std::string());
    // The follower is checked before the provider and before the parameters. The provider is only
    // shape-checked here; everything else about it is left to copy.start and its CopyError.
    if (!is_uuid(follower)) return Response::json(404, {{"error", "FOLLOWER_NOT_FOUND"}});
    if (!is_uuid(provider)) return Response::json(404, {{"error", "PROVIDER_NOT_FOUND"}});
    auto params = read_parameters(*body);
    if (auto* e = std::get_if<std::string>(&params)) return invalid(*e);
    // Ownership is checked for the follower only. A sub-account the caller does not own answers
    // the same 404 as a malformed id.
    if (!owns_sub(engine, who.user, follower)) return Response::json(404, {{"error", "FOLLOWER_NOT_FOUND"}});
    auto started = copy.start(who.user, provider, follower, std::get<CopyParameters>(params));
    if (!started) return copy_error(started.error());
    // copy.start yields a pair: the mode first, then the relationship JSON.
    return Response::json(200, {{"mode", started->first}, {"relationship", started->second}});
  }));

  router.patch("/copy/relationships/{id}", route([&](const Request& req, const Caller& who) {
    std::string why;
    auto body = object_body(req.body, why);
    if (!body) return invalid(why);
    auto params = read_parameters(*body);
    if (auto* e = std::get_if<std::string>(&params)) return invalid(*e);
    // The route checks neither the shape nor the ownership of the id. Both rest with copy.update,
    // whose CopyError is answered unchanged.
    auto updated = copy.update(who.user, param(req, "id"), std::get<CopyParameters>(params));
    if (!updated) return copy_error(updated.error());
    return Response::json(200, {{"relationship", *updated}});
  }));

  router.post("/copy/relationships/{id}/pause", route([&](const Request& req, const Caller& who) {
    std::string why;
    if (!object_body(req.body, why)) return invalid(why);
    auto r = copy.pause(who.user, param(req, "id"));
    if (!r) return copy_error(r.error());
    return Response::json(200, {{"relationship", *r}});
  }));

  router.post("/copy/relationships/{id}/resume", route([&](const Request& req, const Caller& who) {
    std::string why;
    if (!object_body(req.body, why)) return invalid(why);
    auto r = copy.resume(who.user, param(req, "id"));
    if (!r) return copy_error(r.error());
    return Response::json(200, {{"relationship", *r}});
  }));

  router.post("/copy/relationships/{id}/stop", route([&](const Request& req, const Caller& who) {
    std::string why;
    auto body = object_body(req.body, why);
    if (!body) return invalid(why);
    // close_open_positions defaults to false when absent. Any other non-boolean value, including
    // null, is refused.
    auto it = body->find("close_open_positions");
    if (it != body->end() && !it->is_boolean()) return invalid("close_open_positions must be true or false");
    const bool close = it != body->end() && it->get<bool>();
    auto failed = copy.stop(who.user, param(req, "id"), close);
    if (!failed) return copy_error(failed.error());
    return Response::json(200, {{"ok", true}, {"failed_positions", *failed}});
  }));

  router.post("/copy/relationships/{id}/disconnect-decision", route([&](const Request& req, const Caller& who) {
    std::string why;
    auto body = object_body(req.body, why);
    if (!body) return invalid(why);
    const auto it = body->find("decision");
    // decision must be exactly the string "keep" or "close". It becomes a bool that is true for
    // close.
    if (it == body->end() || !it->is_string() || (*it != "keep" && *it != "close"))
      return invalid("decision must be keep or close");
    auto r = copy.decide_disconnect(who.user, param(req, "id"), *it == "close");
    if (!r) return copy_error(r.error());
    return Response::json(200, *r);
  }));

  router.post("/sub-accounts/{id}/copy-settings", route([&](const Request& req, const Caller& who) {
    std::string why;
    auto body = object_body(req.body, why);
    if (!body) return invalid(why);
    ProviderSettings s;
    // Returns an error message, or nullopt on success. Whitespace is trimmed at both ends, and out
    // is set only when the trimmed text is non-empty, so a blank string leaves the field unset.
    auto text = [&](const char* name, std::size_t max_chars, std::optional<std::string>& out) -> std::optional<std::string> {
      auto it = body->find(name);
      if (it == body->end() || it->is_null()) return std::nullopt;
      if (!it->is_string()) return std::string(name) + " must be text";
      std::string v = it->get<std::string>();
      const auto first = v.find_first_not_of(" \t\r\n"), last = v.find_last_not_of(" \t\r\n");
      v = first == std::string::npos ? std::string() : v.substr(first, last - first + 1);
      // Characters, not bytes: count the code points of the UTF-8 text.
      std::size_t chars = 0;
      // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). For example, "café" is
      // 5 bytes but counts as 4 characters.
      for (unsigned char ch : v) chars += (ch & 0xC0) != 0x80;
      if (chars > max_chars) return std::string(name) + " must be at most " + std::to_string(max_chars) + " characters";
      if (!v.empty()) out = v;
      return std::nullopt;
    };
    // Refuses non-numeric and non-finite values. Null or absent leaves out unset.
    auto number = [&](const char* name, std::optional<double>& out) -> std::optional<std::string> {
      auto it = body->find(name);
      if (it == body->end() || it->is_null()) return std::nullopt;
      if (!it->is_number() || !std::isfinite(it->get<double>())) return std::string(name) + " must be a number";
      out = it->get<double>();
      return std::nullopt;
    };
    std::optional<double> max_followers;
    // Every call in the braced list runs before the loop, so all valid fields are filled even when
    // one fails. Only the first error in list order is reported.
    for (auto err : {text("copy_title", 100, s.title), text("copy_description", 500, s.description),
                     text("copy_visibility", 10, s.visibility), number("copy_default_fee_rate", s.fee_rate),
                     number("copy_max_followers", max_followers), number("copy_min_equity", s.min_equity)})
      if (err) return invalid(*err);
    if (s.title) {
      // Counts changes from space to non-space, so "  Swing  trades " has 2 words. A title with
      // more than 6 words is refused.
      int words = 0;
      bool in_word = false;
      for (unsigned char ch : *s.title) {
        const bool space = std::isspace(ch);
        if (!space && !in_word) ++words;
        in_word = !space;
      }
      if (words > 6) return invalid("copy_title must be at most 6 words");
    }
    if (s.visibility && *s.visibility != "public" && *s.visibility != "private")
      return invalid("copy_visibility must be public or private");
    // Fee rates from 0 to 50 inclusive are accepted. Values outside that range answer a dedicated
    // INVALID_FEE_RATE code instead of a BAD_REQUEST text.
    if (s.fee_rate && (*s.fee_rate < 0 || *s.fee_rate > 50)) return Response::json(400, {{"error", "INVALID_FEE_RATE"}});
    if (max_followers) {
      // The value is floored first, so 2.9 becomes 2 and 0.5 becomes 0, which is refused. Values
      // above 1000000 get the same "at least 1" message.
      const double whole = std::floor(*max_followers);
      if (whole < 1 || whole > 1000000) return invalid("copy_max_followers must be at least 1");
      s.max_followers = static_cast<int64_t>(whole);
    }
    if (s.min_equity && *s.min_equity < 0) return invalid("copy_min_equity must be 0 or more");
    // An absent or null is_copy_provider leaves s.enable as it is.
    if (auto it = body->find("is_copy_provider"); it != body->end() && !it->is_null()) {
      if (!it->is_boolean()) return invalid("is_copy_provider must be true or false");
      s.enable = it->get<bool>();
    }
    auto saved = copy.save_settings(who.user, param(req, "id"), s);
    if (!saved) return copy_error(saved.error());
    return Response::json(200, {{"ok", true}});
  }));

  router.post("/sub-accounts/{id}/copy-disconnect", route([&](const Request& req, const Caller& who) {
    std::string why;
    if (!object_body(req.body, why)) return invalid(why);
    auto affected = copy.provider_disconnect(who.user, param(req, "id"));
    if (!affected) return copy_error(affected.error());
    return Response::json(200, {{"ok", true}, {"affected", *affected}});
  }));
}

}  // namespace kv::engine::routes

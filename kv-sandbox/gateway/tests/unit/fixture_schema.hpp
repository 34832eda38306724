/*
 * Builds one in-memory Schema for the planner tests: five relations whose columns are all text,
 * two foreign keys from user_watchlist_items, and two functions with different return shapes.
 */
#pragma once
// A small schema shaped like the terminal's tables, enough to show how
// requests map to SQL.
#include "rest/schema.hpp"

namespace kv::gateway::rest::testing {

inline Schema fixture_schema() {
  Schema s;
  // Each column gets "text" for both type fields, so no plan built on this schema depends on a
  // real column type.
  auto table = [&](std::string name, std::vector<std::string> cols, std::vector<std::string> pk) {
    Relation r;
    r.name = name;
    for (auto& c : cols) r.columns.push_back({c, "text", "text"});
    r.primary_key = std::move(pk);
    s.relations.emplace(name, std::move(r));
  };
  table("positions", {"id", "sub_account_id", "status", "closed_at", "pnl_closed", "symbol"}, {"id"});
  table("instruments", {"id", "symbol", "digits"}, {"id"});
  table("user_watchlists", {"id", "user_id", "name"}, {"id"});
  table("user_watchlist_items", {"id", "user_watchlist_id", "instrument_id", "sort_order"}, {"id"});
  // This table has no primary key, so the upsert case names user_id,sub_account_id in on_conflict.
  table("user_sub_account_ui_preferences", {"user_id", "sub_account_id", "prefs"}, {});
  // These keys let user_watchlist_items embed instruments (to one) and user_watchlists embed its
  // items (to many). positions has no key, so embedding from it fails with PGRST200.
  s.foreign_keys.push_back({"items_instrument_fk", "user_watchlist_items", {"instrument_id"}, "instruments", {"id"}});
  s.foreign_keys.push_back({"items_list_fk", "user_watchlist_items", {"user_watchlist_id"}, "user_watchlists", {"id"}});
  Function avail;
  avail.name = "is_username_available";
  avail.args = {{"p_username", "text", false}};
  avail.shape = ReturnShape::Scalar;
  s.functions.emplace(avail.name, avail);
  Function totals;
  totals.name = "get_sub_account_history_totals_closed";
  // These type strings end up in the SQL casts, as the RPC test's $2::timestamp with time zone
  // shows.
  totals.args = {{"p_sub_account_id", "uuid", false},
                 {"p_from", "timestamp with time zone", true},
                 {"p_to", "timestamp with time zone", true}};
  totals.shape = ReturnShape::SetOfComposite;
  s.functions.emplace(totals.name, totals);
  return s;
}

}  // namespace kv::gateway::rest::testing

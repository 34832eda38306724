/*
 * Checks and merges the drawings documents the terminal sends, and stores them and a chart's
 * layout state in Postgres. parse_drawings checks a document's shape, check_pairs checks each [id,
 * state] list, and apply_pairs folds one change list into a stored one; merge_drawings builds the
 * new document from these. merge_symbol_drawings reads, merges and writes in one transaction under
 * an advisory lock per user and symbol. put_chart_state is a single upsert.
 */
#include "chart_store.hpp"

#include <algorithm>
#include <vector>

namespace kv::engine {

namespace {

constexpr std::size_t kMaxIdLength = 200;

// A list of [id, state|null] pairs with distinct text ids.
std::string check_pairs(const nlohmann::json& list, const char* name) {
  // Returns the first problem found as text, or an empty string when every pair passes. Ids must
  // be 1 to 200 characters, and states must be objects or null.
  for (const auto& pair : list) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string())
      return std::string(name) + " must be a list of [id, state] pairs";
    const auto& id = pair[0].get_ref<const std::string&>();
    if (id.empty() || id.size() > kMaxIdLength) return std::string(name) + " has an empty or overlong id";
    if (!pair[1].is_null() && !pair[1].is_object()) return std::string(name) + " entries must be objects or null";
  }
  return {};
}

// Replaces or appends each change in `base` (stored order kept), dropping removed ids.
nlohmann::json apply_pairs(const nlohmann::json& base, const nlohmann::json& changes) {
  // Stored pairs are read without checks, so base must already have passed parse_drawings; a
  // non-array base counts as empty.
  std::vector<std::pair<std::string, nlohmann::json>> entries;
  if (base.is_array())
    for (const auto& p : base) entries.emplace_back(p[0].get<std::string>(), p[1]);
  if (changes.is_array()) {
    for (const auto& p : changes) {
      const auto& id = p[0].get_ref<const std::string&>();
      // Example: base [[a,A],[b,B]] with changes [[b,null],[c,C],[a,A2]] gives [[a,A2],[c,C]]. a
      // changes in place, b is dropped and c is appended. A null state in the base is dropped as
      // well. Each change is looked up linearly.
      auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == id; });
      if (it != entries.end()) it->second = p[1];
      else entries.emplace_back(id, p[1]);
    }
  }
  nlohmann::json out = nlohmann::json::array();
  for (auto& [id, state] : entries)
    if (!state.is_null()) out.push_back(nlohmann::json::array({id, std::move(state)}));
  return out;
}

}  // namespace

Expected<nlohmann::json, std::string> parse_drawings(std::string_view text) {
  // The nesting depth is checked on the raw text before any parse.
  if (!http::json_nesting_ok(text)) return unexpected(std::string("content nests too deeply"));
  // Parsing with exceptions off turns malformed text into a discarded value instead of throwing.
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return unexpected(std::string("content must be a JSON object"));
  const auto v = doc.find("v");
  if (v == doc.end() || !v->is_number_integer() || v->get<long long>() != 1)
    return unexpected(std::string("content must be a version 1 drawings document"));
  const auto sources = doc.find("sources");
  if (sources == doc.end() || !(sources->is_null() || sources->is_array()))
    return unexpected(std::string("sources must be null or a list"));
  const auto groups = doc.find("groups");
  if (groups == doc.end() || !groups->is_array()) return unexpected(std::string("groups must be a list"));
  if (const auto s = doc.find("symbol"); s != doc.end() && !s->is_string())
    return unexpected(std::string("symbol must be a string"));
  // A null sources list passes without pair checks.
  if (sources->is_array())
    if (auto why = check_pairs(*sources, "sources"); !why.empty()) return unexpected(why);
  if (auto why = check_pairs(*groups, "groups"); !why.empty()) return unexpected(why);
  return doc;
}

nlohmann::json merge_drawings(const nlohmann::json& stored, const nlohmann::json& changes, const std::string& symbol) {
  const nlohmann::json none = nlohmann::json::array();
  // A stored document that lacks a list, or a stored value that is not an object, merges against
  // an empty list.
  const auto& stored_sources = stored.is_object() && stored.contains("sources") ? stored["sources"] : none;
  const auto& stored_groups = stored.is_object() && stored.contains("groups") ? stored["groups"] : none;
  // changes must hold both "sources" and "groups", as parse_drawings ensures. A null sources list
  // in the changes leaves the stored sources as they are. The symbol argument replaces any stored
  // symbol.
  return {
      {"v", 1},
      {"sources", apply_pairs(stored_sources, changes["sources"])},
      {"groups", apply_pairs(stored_groups, changes["groups"])},
      {"symbol", symbol},
  };
}

Expected<ChartStore::Saved, std::string> ChartStore::put_chart_state(const std::string& user, const std::string& tab_id,
                                                                     int cell_index, const std::string& content) {
  // The tab is checked in the statement itself: a tab of another user (or none) inserts nothing.
  auto r = pool_.exec(
      "insert into public.user_chart_state (user_id, tab_id, cell_index, kind, content) "
      "select $1::uuid, t.id, $3, 'layout', $4 from public.user_instrument_tabs t "
      "where t.id = $2::uuid and t.user_id = $1::uuid "
      "on conflict (user_id, tab_id, cell_index, kind) "
      "do update set content = excluded.content, updated_at = now()",
      user, tab_id, cell_index, content);
  if (!r) return unexpected(r.error().to_string());
  // The insert-select inserts nothing when the tab is not the user's, so zero affected rows means
  // unknown_tab. An update through the conflict clause counts as one affected row.
  return r->affected() > 0 ? Saved::ok : Saved::unknown_tab;
}

Expected<ChartStore::Saved, std::string> ChartStore::merge_symbol_drawings(const std::string& user,
                                                                           const std::string& symbol,
                                                                           const nlohmann::json& changes) {
  auto lease = pool_.acquire();
  if (!lease) return unexpected(lease.error().to_string());
  auto done = pg::transaction(**lease, [&](pg::Connection& c) -> Expected<Saved, pg::Error> {
    // The lock is scoped to the transaction. A second save of the same user and symbol waits here,
    // then reads the first save's result and merges onto it.
    if (auto locked = c.exec("select pg_advisory_xact_lock(hashtextextended($1::text || '/' || $2::text, 2050))", user, symbol);
        !locked)
      return unexpected(locked.error());
    auto row = c.exec("select content from public.user_symbol_drawings where user_id = $1::uuid and symbol = $2", user,
                      symbol);
    if (!row) return unexpected(row.error());
    nlohmann::json stored = nlohmann::json::object();
    if (!row->empty()) {
      // A stored text that is no longer a document (older format) is replaced by the changes.
      auto parsed = parse_drawings(row->text(0, 0));
      if (parsed) stored = std::move(*parsed);
    }
    const std::string merged = merge_drawings(stored, changes, symbol).dump();
    // An oversize merge returns too_large without writing, and the stored drawings stay as they
    // were.
    if (merged.size() > kChartTextCap) return Saved::too_large;
    auto put = c.exec(
        "insert into public.user_symbol_drawings (user_id, symbol, content) values ($1::uuid, $2, $3) "
        "on conflict (user_id, symbol) do update set content = excluded.content, updated_at = now()",
        user, symbol, merged);
    if (!put) return unexpected(put.error());
    return Saved::ok;
  });
  // Connection, lock or query errors all come back as their text.
  if (!done) return unexpected(done.error().to_string());
  return *done;
}

}  // namespace kv::engine

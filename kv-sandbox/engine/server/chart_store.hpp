#pragma once
// Chart persistence: a chart's saved state per instrument tab and cell, and the
// drawings of a symbol shared by every chart of that symbol. The terminal sends
// drawings as changes (a null entry is a removal); they are merged here into the
// stored document, which holds no removed entries.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kv/http/json_body.hpp"
#include "kv/kv.hpp"

namespace kv::engine {

// The largest chart state or drawings text kept, in UTF-8 bytes.
inline constexpr std::size_t kChartTextCap = 262144;

// A version-1 drawings document: {"v":1, "sources": null | [[id, state|null]...],
// "groups": [[id, state|null]...], "symbol"?: text}. The reason when it is not one.
Expected<nlohmann::json, std::string> parse_drawings(std::string_view text);

// `stored` with `changes` applied: a null entry removes its id, any other entry
// replaces the stored one in place or is appended. Both are valid documents.
nlohmann::json merge_drawings(const nlohmann::json& stored, const nlohmann::json& changes, const std::string& symbol);

class ChartStore {
 public:
  explicit ChartStore(pg::Pool& pool) : pool_(pool) {}

  enum class Saved { ok, unknown_tab, too_large };

  // Upserts the (user, tab, cell, "layout") row. A tab that is not the user's is unknown.
  Expected<Saved, std::string> put_chart_state(const std::string& user, const std::string& tab_id, int cell_index,
                                               const std::string& content);

  // Merges `changes` into the user's stored drawings of `symbol`, under a lock of that
  // (user, symbol) so that two saves at once both land.
  Expected<Saved, std::string> merge_symbol_drawings(const std::string& user, const std::string& symbol,
                                                     const nlohmann::json& changes);

 private:
  pg::Pool& pool_;
};

}  // namespace kv::engine

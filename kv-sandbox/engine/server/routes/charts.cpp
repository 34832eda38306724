// Chart persistence: PUT /chart-state (a chart's saved state per tab and cell)
// and PUT /symbol-drawings (drawing changes of a symbol, merged into the stored ones).
#include <algorithm>
#include <cctype>

#include "../chart_store.hpp"
#include "support.hpp"

namespace kv::engine::routes {

namespace {

// Compared inclusively, so the accepted cell indexes run from 0 through 8, which matches the error
// text the route sends.
constexpr int kMaxCellIndex = 8;  // the largest grid has nine cells

// The logger is a function-local static, so it is built on first use and then shared by both
// routes for reporting storage failures.
const log::Logger& logger() {
  static const log::Logger l("charts");
  return l;
}

// Checks shape only: exactly 36 characters, dashes at positions 8, 13, 18 and 23, and hex digits
// of either case everywhere else. Version and variant digits are not checked.
bool is_uuid(const std::string& s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// Trims spaces, tabs, CR and LF from both ends and uppercases the rest, so " eurusd\n" becomes
// "EURUSD". Text that is only whitespace gives an empty string, which the route treats as a
// missing symbol.
std::string normalised_symbol(std::string s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  s = s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
  return s;
}

// Answers 413 with the BadRequest reject code. The byte count in the message is fixed text and
// does not come from the cap constant.
Response too_large(const char* what) {
  return error(413, Reject::BadRequest, std::string(what) + " is larger than 262144 bytes");
}

}  // namespace

void add_chart_routes(const Context& ctx) {
  Engine& engine = ctx.engine;
  auto route = [&ctx](Authed fn) { return ctx.authed(std::move(fn)); };
  // Texts are capped at 262144 bytes; escaped inside a JSON body they may take up to six times that.
  const http::RouteOptions options{.body_limit = 6 * kChartTextCap + 4096};
  // One ChartStore on the engine's connection pool. Both handlers capture it by shared_ptr, so it
  // outlives this function.
  auto store = std::make_shared<ChartStore>(engine.store().pool());

  ctx.router.put("/chart-state", route([store](const Request& req, const Caller& who) {
    std::string why;
    auto body = Body::parse(req.body, why);
    if (!body) return bad_request(why);
    // All fields are read first and body->ok() is checked once after them, so a field with a bad
    // type or length fails the request before any value check.
    const auto tab_id = body->text("tab_id", 36);
    const auto cell = body->number("cell_index");
    const auto kind = body->text("kind", 16);
    // The read limit allows for JSON escaping. The unescaped content is held to kChartTextCap by a
    // separate check below.
    const auto content = body->text("content", 6 * kChartTextCap);
    if (!body->ok()) return bad_request(body->error());
    if (!tab_id || !is_uuid(*tab_id)) return bad_request("tab_id must be a tab id");
    // The round trip through int rejects fractions such as 2.5. Together with the range test, only
    // whole numbers 0 to 8 are left.
    if (!cell || *cell != static_cast<double>(static_cast<int>(*cell)) || *cell < 0 || *cell > kMaxCellIndex)
      return bad_request("cell_index must be a whole number from 0 to 8");
    if (kind.value_or("") != "layout") return bad_request("kind must be layout");
    if (!content) return bad_request("content is required");
    if (content->size() > kChartTextCap) return too_large("content");
    // Parsed without exceptions, so bad JSON shows up as a discarded value. Nesting depth is also
    // checked on the raw text, and only a JSON object is accepted.
    auto parsed = nlohmann::json::parse(*content, nullptr, false);
    if (!http::json_nesting_ok(*content) || parsed.is_discarded() || !parsed.is_object())
      return bad_request("content must be a JSON object");
    // A storage failure is logged and answered as storage down. A tab the store does not know
    // comes back as Saved::unknown_tab, which answers 404.
    auto saved = store->put_chart_state(who.user, *tab_id, static_cast<int>(*cell), *content);
    if (!saved) {
      logger().error("chart state not stored: " + saved.error());
      return storage_down();
    }
    if (*saved == ChartStore::Saved::unknown_tab) return Response::json(404, {{"error", "TAB_NOT_FOUND"}});
    return Response::json(200, {{"ok", true}});
  }), options);

  ctx.router.put("/symbol-drawings", route([&engine, store](const Request& req, const Caller& who) {
    std::string why;
    auto body = Body::parse(req.body, why);
    if (!body) return bad_request(why);
    const auto raw_symbol = body->text("symbol", 64);
    const auto content = body->text("content", 6 * kChartTextCap);
    if (!body->ok()) return bad_request(body->error());
    const std::string symbol = normalised_symbol(raw_symbol.value_or(""));
    if (symbol.empty()) return bad_request("symbol is required");
    if (!content) return bad_request("content is required");
    if (content->size() > kChartTextCap) return too_large("content");
    // Only symbols the engine can map to a path are stored. Unknown ones answer 404 with the
    // UnknownInstrument code and the normalised symbol.
    if (!engine.path_by_symbol(symbol)) return error(404, Reject::UnknownInstrument, symbol);
    // The parsed changes are merged into the stored drawings by the store. If the merge outgrows
    // the cap, it reports Saved::too_large, which answers 413.
    auto changes = parse_drawings(*content);
    if (!changes) return bad_request(changes.error());
    auto saved = store->merge_symbol_drawings(who.user, symbol, *changes);
    if (!saved) {
      logger().error("symbol drawings not stored: " + saved.error());
      return storage_down();
    }
    if (*saved == ChartStore::Saved::too_large) return too_large("the merged drawings");
    return Response::json(200, {{"ok", true}});
  }), options);
}

}  // namespace kv::engine::routes

/*
 * Parses JSON text without exceptions, refusing it first when a character scan finds brackets
 * nested deeper than max_depth, and then when the parser discards it as malformed.
 */
#include "kv/http/json_body.hpp"

namespace kv::http {

bool json_nesting_ok(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With max_depth 2, "[[[1]]]" fails on its third '['. Brackets inside string literals never
      // count, and a closer only decrements, so unbalanced text is left to the parser.
      if (++depth > max_depth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

Expected<nlohmann::json, JsonError> parse_json(std::string_view text, int max_depth) {
  if (!json_nesting_ok(text, max_depth)) return unexpected(JsonError::too_deep);
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) return unexpected(JsonError::malformed);
  return doc;
}

}  // namespace kv::http

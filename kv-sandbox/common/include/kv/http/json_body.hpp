#pragma once
// JSON read from a request. Nesting is checked on the raw text before the
// parser runs: a few hundred kilobytes of "[[[[" would otherwise build a tree
// whose copy, dump or destruction recurses once per level and overflows the
// stack of whichever thread touches it.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kv/expected.hpp"

namespace kv::http {

// Deep enough for every document a client of ours sends (a settings object
// inside a payload inside a frame), far below what could hurt the stack.
inline constexpr int default_json_depth = 32;

// False when arrays and objects nest deeper than `max_depth` (brackets inside
// strings do not count).
bool json_nesting_ok(std::string_view text, int max_depth = default_json_depth);

enum class JsonError { too_deep, malformed };

// The parsed document, or why it was refused. Empty text is malformed.
Expected<nlohmann::json, JsonError> parse_json(std::string_view text, int max_depth = default_json_depth);

}  // namespace kv::http

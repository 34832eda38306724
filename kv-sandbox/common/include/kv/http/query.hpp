#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "kv/expected.hpp"
#include "kv/http/message.hpp"

namespace kv::http {

// Decodes %XX escapes (and '+' as a space when plus_is_space). Fails on a
// truncated or non-hex escape and on %00: a NUL cannot travel in a database
// text parameter and would silently cut the value.
std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space);

std::string percent_encode(std::string_view text);  // RFC 3986 unreserved kept

// "a=1&b=x%20y&a=2" -> {{"a","1"},{"b","x y"},{"a","2"}}. Empty pieces are
// skipped; a name without '=' gets an empty value.
Expected<QueryParams, std::string> parse_query(std::string_view query);

}  // namespace kv::http

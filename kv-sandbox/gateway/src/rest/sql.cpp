/*
 * Makes identifiers and lists safe to splice into SQL: identifiers are double-quoted, lists become
 * PostgreSQL array literals.
 */
#include "rest/sql.hpp"

namespace kv::gateway::rest {

std::string quote_ident(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    // Embedded quotes are doubled and NUL bytes dropped, so a"b becomes "a""b".
    if (c == '"') out += '"';
    if (c != '\0') out += c;
  }
  return out + "\"";
}

std::string qualified(const std::string& schema, const std::string& name) {
  return quote_ident(schema) + "." + quote_ident(name);
}

std::string array_literal(const std::vector<std::string>& items) {
  std::string out = "{";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += '"';
    for (char c : items[i]) {
      // Inside an element, quotes and backslashes get a backslash: a"b is written as "a\"b".
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}

}  // namespace kv::gateway::rest

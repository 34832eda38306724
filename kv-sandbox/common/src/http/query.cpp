/*
 * Decodes and encodes URL percent-escapes and splits a query string into ordered name/value pairs,
 * refusing a bad or truncated escape and any NUL byte, raw or escaped.
 */
#include "kv/http/query.hpp"

namespace kv::http {
namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // A '%' needs two more characters: in "a%4" the '%' is at 1 and 1 + 2 is not below size 3,
      // so the text fails.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // "%4a" gives 4 * 16 + 10 = 74, the byte 'J'.
      char decoded = static_cast<char>(hi * 16 + lo);
      if (decoded == '\0') return std::nullopt;
      out += decoded;
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out += ' ';
    } else if (c == '\0') {
      return std::nullopt;  // a raw NUL is refused like an escaped one
    } else {
      out += c;
    }
  }
  return out;
}

std::string percent_encode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Everything outside the unreserved set is escaped byte by byte, so a space becomes %20; with an
  // unsigned byte, both shifts index 0 to 15.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Empty pieces from "&&" or a trailing '&' are skipped, a name with no '=' gets an empty value,
// '+' means space in both parts, and duplicate names are all kept in order.
Expected<QueryParams, std::string> parse_query(std::string_view query) {
  QueryParams out;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    auto n = percent_decode(name, true);
    auto v = percent_decode(value, true);
    if (!n || !v) return unexpected(std::string("malformed percent-encoding in the query string"));
    out.emplace_back(std::move(*n), std::move(*v));
  }
  return out;
}

}  // namespace kv::http

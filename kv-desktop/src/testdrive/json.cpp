/*
 * Escapes text into JSON string literals and wraps values into the driver's one-line answers;
 * error_line goes through json_string, so every error message arrives quoted and escaped.
 */
#include "testdrive/json.h"

#include <cstdio>

namespace kv::testdrive {

std::string json_string(std::string_view text) {
  std::string out = "\"";
  // Reading bytes as unsigned char keeps UTF-8 bytes (0x80 and up) above the 0x20 test, so they
  // pass through unescaped.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string ok_line(std::string_view json_value) {
  // An empty value stands for null: ok_line("") gives {"ok":true,"value":null}.
  return "{\"ok\":true,\"value\":" + std::string(json_value.empty() ? "null" : json_value) + "}";
}

std::string error_line(std::string_view message) {
  return "{\"ok\":false,\"error\":" + json_string(message) + "}";
}

}  // namespace kv::testdrive

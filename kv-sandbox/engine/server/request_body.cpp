/*
 * Wraps a parsed JSON object and reads its fields by type, keeping only the first type or length
 * error, so a handler can read every field and then answer with one reason. A body that is not an
 * object is refused at parse time.
 */
#include "request_body.hpp"

#include <cmath>

namespace kv::engine {

std::optional<Body> Body::parse(const std::string& text, std::string& error) {
  Body b;
  if (!json_nesting_ok(text)) {
    error = "body nests too deeply";
    return std::nullopt;
  }
  // Whitespace-only text counts as {} too, not just empty text.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
    b.j_ = nlohmann::json::object();
    return b;
  }
  // Parsing without exceptions: malformed text yields a discarded value, and arrays or scalars are
  // refused by the object check.
  b.j_ = nlohmann::json::parse(text, nullptr, false);
  if (b.j_.is_discarded() || !b.j_.is_object()) {
    error = "body must be a JSON object";
    return std::nullopt;
  }
  return b;
}

std::optional<std::string> Body::text(const char* name, std::size_t max_len) {
  auto it = j_.find(name);
  if (it == j_.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    // Only the first error is kept; fields read later still return nullopt on their own errors.
    if (error_.empty()) error_ = std::string(name) + " must be a string";
    return std::nullopt;
  }
  std::string v = it->get<std::string>();
  // The length is counted in bytes of the string, not in characters.
  if (v.size() > max_len) {
    if (error_.empty()) error_ = std::string(name) + " is too long";
    return std::nullopt;
  }
  return v;
}

std::optional<double> Body::number(const char* name) {
  auto it = j_.find(name);
  if (it == j_.end() || it->is_null()) return std::nullopt;
  // Infinite or NaN values are refused together with values that are not numbers.
  if (!it->is_number() || !std::isfinite(it->get<double>())) {
    if (error_.empty()) error_ = std::string(name) + " must be a number";
    return std::nullopt;
  }
  return it->get<double>();
}

}  // namespace kv::engine

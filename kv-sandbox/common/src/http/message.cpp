/*
 * Provides the HTTP message helpers: header fields kept in insertion order and looked up
 * case-insensitively, path and query parameters looked up by exact name, bearer-token extraction,
 * and Response factories that set the status, Content-Type and body.
 */
#include "kv/http/message.hpp"

#include <algorithm>

namespace kv::http {

// Folds only ASCII A-Z, so any other byte must match exactly; unequal lengths fail at once.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Returns the first matching field, as a view into its stored value that dangles once that field
// is erased. A name given to add twice keeps both fields; set replaces them.
std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& f : fields_)
    if (iequals(f.name, name)) return std::string_view(f.value);
  return std::nullopt;
}

// Erasing first moves the field to the end of the list.
void Headers::set(std::string_view name, std::string_view value) {
  erase(name);
  add(name, value);
}

void Headers::add(std::string_view name, std::string_view value) {
  fields_.push_back({std::string(name), std::string(value)});
}

void Headers::erase(std::string_view name) {
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                               [&](const Field& f) { return iequals(f.name, name); }),
                fields_.end());
}

// Unlike header names, parameter names compare case-sensitively.
std::optional<std::string_view> Request::param(std::string_view name) const {
  for (const auto& [k, v] : params)
    if (k == name) return std::string_view(v);
  return std::nullopt;
}

std::optional<std::string_view> Request::query_value(std::string_view name) const {
  for (const auto& [k, v] : query)
    if (k == name) return std::string_view(v);
  return std::nullopt;
}

std::optional<std::string_view> Request::bearer_token() const {
  auto h = headers.get("Authorization");
  if (!h) return std::nullopt;
  std::string_view v = *h;
  // The scheme matches in any case but needs its space: "Bearer abc" yields "abc", while "Bearer"
  // alone or "bearer    " yields nullopt.
  if (v.size() < 7 || !iequals(v.substr(0, 7), "bearer ")) return std::nullopt;
  v.remove_prefix(7);
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  if (v.empty()) return std::nullopt;
  return v;
}

Response Response::json(unsigned status, const nlohmann::json& body) {
  Response r;
  r.status = status;
  r.headers.set("Content-Type", "application/json; charset=utf-8");
  // Invalid UTF-8 from a database text must not throw inside a handler.
  r.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return r;
}

Response Response::text(unsigned status, std::string body, std::string_view content_type) {
  Response r;
  r.status = status;
  r.headers.set("Content-Type", content_type);
  r.body = std::move(body);
  return r;
}

// No Content-Type is set, and the body stays empty.
Response Response::empty(unsigned status) {
  Response r;
  r.status = status;
  return r;
}

}  // namespace kv::http

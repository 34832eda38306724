#pragma once
// Plain request and response values handed between the server and handlers.
// They carry no socket, so handlers can be unit-tested without a network.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kv/http/disconnect.hpp"

namespace kv::http {

bool iequals(std::string_view a, std::string_view b);

// Ordered header list with case-insensitive lookup; repeated names are kept.
class Headers {
 public:
  struct Field {
    std::string name;
    std::string value;
  };

  std::optional<std::string_view> get(std::string_view name) const;
  bool has(std::string_view name) const { return get(name).has_value(); }
  void set(std::string_view name, std::string_view value);  // replaces every field of that name
  void add(std::string_view name, std::string_view value);
  void erase(std::string_view name);

  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }
  std::size_t size() const { return fields_.size(); }

 private:
  std::vector<Field> fields_;
};

// Decoded "name=value" pairs in the order sent; repeated names are kept
// (a=gte.1&a=lte.9 is two filters on one column).
using QueryParams = std::vector<std::pair<std::string, std::string>>;
// Values captured from "{name}" segments of a route pattern, percent-decoded.
using PathParams = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;        // as sent, e.g. "GET"
  std::string target;        // path and query as sent
  std::string path;          // raw path, not decoded
  std::string query_string;  // raw text after '?', without it
  QueryParams query;
  Headers headers;
  std::string body;
  PathParams params;
  std::string remote_address;
  // Set by the server while the request is being answered; null in tests that
  // build a Request by hand.
  std::shared_ptr<Disconnect> disconnect;

  std::string_view header(std::string_view name) const { return headers.get(name).value_or(""); }
  std::optional<std::string_view> param(std::string_view name) const;
  std::optional<std::string_view> query_value(std::string_view name) const;  // first one
  // The token of "Authorization: Bearer <token>", if any.
  std::optional<std::string_view> bearer_token() const;
};

struct Response {
  unsigned status = 200;
  Headers headers;
  std::string body;

  static Response json(unsigned status, const nlohmann::json& body);
  static Response text(unsigned status, std::string body,
                       std::string_view content_type = "text/plain; charset=utf-8");
  static Response empty(unsigned status);
};

}  // namespace kv::http

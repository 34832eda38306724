#pragma once
// The gateway's own view of an HTTP exchange, independent of the server
// library, so that every handler can be driven directly from tests.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kv/http/disconnect.hpp"

namespace kv::gateway {

struct HttpRequest {
  std::string method;
  std::string path;   // without the query string, percent-encoded as sent
  std::string query;  // raw, without '?'
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::string remote_address;  // "ip:port" of the client
  // Fires when the client goes away before its answer (may be null).
  std::shared_ptr<kv::http::Disconnect> disconnect;

  std::optional<std::string> header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
  }
  // All values of a header that may repeat (Prefer), joined with commas.
  std::string header_all(const std::string& lower_name) const {
    std::string out;
    auto [b, e] = headers.equal_range(lower_name);
    for (auto it = b; it != e; ++it) out += (out.empty() ? "" : ",") + it->second;
    return out;
  }
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "application/json; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  static HttpResponse json(int status, const nlohmann::json& body) {
    HttpResponse r;
    r.status = status;
    r.body = body.dump();
    return r;
  }
  static HttpResponse html(int status, std::string body) {
    HttpResponse r;
    r.status = status;
    r.content_type = "text/html; charset=utf-8";
    r.body = std::move(body);
    return r;
  }
  static HttpResponse redirect(const std::string& location) {
    HttpResponse r;
    r.status = 303;
    r.content_type = "text/plain; charset=utf-8";
    r.headers.emplace_back("Location", location);
    return r;
  }
};

}  // namespace kv::gateway

#include "kv/http/cors.hpp"

namespace kv::http {

bool is_preflight(const Request& req) {
  return req.method == "OPTIONS" && req.headers.has("Origin") && req.headers.has("Access-Control-Request-Method");
}

Response preflight_response(const Request& req, const CorsPolicy& policy) {
  Response res = Response::empty(204);
  res.headers.set("Access-Control-Allow-Methods", policy.allow_methods);
  auto asked = req.headers.get("Access-Control-Request-Headers");
  res.headers.set("Access-Control-Allow-Headers", asked && !asked->empty() ? *asked : policy.default_allow_headers);
  res.headers.set("Access-Control-Max-Age", std::to_string(policy.max_age_seconds));
  // Chromium asks before a public page may reach a loopback address.
  if (req.headers.has("Access-Control-Request-Private-Network"))
    res.headers.set("Access-Control-Allow-Private-Network", "true");
  apply_cors(req, res, policy);
  return res;
}

void apply_cors(const Request& req, Response& res, const CorsPolicy& policy) {
  auto origin = req.headers.get("Origin");
  if (!origin) return;
  // Echo the origin rather than "*": "*" is refused for credentialed requests
  // and some engines treat custom-scheme origins specially.
  res.headers.set("Access-Control-Allow-Origin", *origin);
  res.headers.set("Access-Control-Allow-Credentials", "true");
  res.headers.add("Vary", "Origin");
  if (!policy.expose_headers.empty()) {
    std::string list;
    for (const auto& h : policy.expose_headers) {
      if (!list.empty()) list += ", ";
      list += h;
    }
    res.headers.set("Access-Control-Expose-Headers", list);
  }
}

}  // namespace kv::http

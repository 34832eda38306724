#pragma once
// CORS for any origin, including custom schemes such as kv://localhost.
#include <optional>
#include <string>
#include <vector>

#include "kv/http/message.hpp"

namespace kv::http {

struct CorsPolicy {
  std::string allow_methods = "GET, POST, PUT, PATCH, DELETE, OPTIONS, HEAD";
  // Used when a preflight does not list its headers.
  std::string default_allow_headers =
      "Authorization, Content-Type, Idempotency-Key, apikey, x-client-info, x-upsert, prefer, "
      "accept-profile, content-profile, range, x-supabase-api-version";
  std::vector<std::string> expose_headers = {"Content-Range", "Content-Location", "Preference-Applied",
                                             "X-Idempotent-Replay", "Location", "Range-Unit",
                                             "Retry-After", "X-Request-Id"};
  int max_age_seconds = 86400;
};

bool is_preflight(const Request& req);
// The 204 answer to a preflight.
Response preflight_response(const Request& req, const CorsPolicy& policy);
// Adds the CORS fields of an actual response (when the request had an Origin).
void apply_cors(const Request& req, Response& res, const CorsPolicy& policy);

}  // namespace kv::http

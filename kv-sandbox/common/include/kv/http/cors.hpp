#pragma once
// Which web pages may call a service, and the CORS answers for them.
//
// Only origins on an allow-list get CORS headers: the desktop shell's own
// kv://localhost, plus what the service adds (its site, the loopback origins of
// its ports) and what KV_ALLOWED_ORIGINS names. Any other page could otherwise
// read answers with the user's credentials, so the server refuses requests
// from such an origin outright (see ServerOptions).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kv/http/message.hpp"

namespace kv::http {

// kv://localhost, then each entry of KV_ALLOWED_ORIGINS (comma-separated): an
// origin such as http://127.0.0.1:5173, or a bare port meaning that port's
// loopback origins. Entries are normalised (lower case, no trailing '/').
std::vector<std::string> default_allowed_origins();
// http://127.0.0.1:<port>, http://localhost:<port>, http://[::1]:<port>.
std::vector<std::string> loopback_origins(std::uint16_t port);
// Lower case, without a trailing '/'.
std::string normalise_origin(std::string_view origin);

struct CorsPolicy {
  std::vector<std::string> allowed_origins = default_allowed_origins();
  std::string allow_methods = "GET, POST, PUT, PATCH, DELETE, OPTIONS, HEAD";
  // Used when a preflight does not list its headers.
  std::string default_allow_headers =
      "Authorization, Content-Type, Idempotency-Key, apikey, x-client-info, x-upsert, prefer, "
      "accept-profile, content-profile, range, x-supabase-api-version";
  std::vector<std::string> expose_headers = {"Content-Range", "Content-Location", "Preference-Applied",
                                             "X-Idempotent-Replay", "Location", "Range-Unit",
                                             "Retry-After", "X-Request-Id"};
  int max_age_seconds = 86400;

  void allow(std::string_view origin);  // adds one (normalised) origin
  void allow_loopback_port(std::uint16_t port);
  bool allows(std::string_view origin) const;
};

bool is_preflight(const Request& req);
// The 204 answer to a preflight from an allowed origin.
Response preflight_response(const Request& req, const CorsPolicy& policy);
// Adds the CORS fields of an actual response when the request came from an
// allowed origin; nothing otherwise.
void apply_cors(const Request& req, Response& res, const CorsPolicy& policy);

// Host names (no port) the server answers to. A page on another name that
// resolves to 127.0.0.1 (DNS rebinding) sends its own name in Host.
std::vector<std::string> loopback_host_names();
// The host name of a Host header value ("127.0.0.1:54321" -> "127.0.0.1",
// "[::1]:80" -> "[::1]"), lower case.
std::string host_name_of(std::string_view host_header);

}  // namespace kv::http

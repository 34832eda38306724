/*
 * Handles CORS: origins are always compared in normalise_origin's form, and the allowed list holds
 * them without duplicates. default_allowed_origins seeds a list from KV_ALLOWED_ORIGINS.
 * preflight_response answers the OPTIONS requests that is_preflight recognises and reuses
 * apply_cors, which adds the headers to any response. host_name_of strips the port from a Host
 * header.
 */
#include "kv/http/cors.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace kv::http {

std::string normalise_origin(std::string_view origin) {
  auto b = origin.find_first_not_of(" \t");
  auto e = origin.find_last_not_of(" \t");
  // When b is npos the string is all blanks and e is npos too, so substr is skipped.
  std::string out = b == std::string_view::npos ? "" : std::string(origin.substr(b, e - b + 1));
  while (!out.empty() && out.back() == '/') out.pop_back();
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::vector<std::string> loopback_origins(std::uint16_t port) {
  const std::string p = std::to_string(port);
  return {"http://127.0.0.1:" + p, "http://localhost:" + p, "http://[::1]:" + p};
}

namespace {

void add_unique(std::vector<std::string>& list, std::string_view origin) {
  std::string o = normalise_origin(origin);
  if (!o.empty() && std::find(list.begin(), list.end(), o) == list.end()) list.push_back(std::move(o));
}

}  // namespace

std::vector<std::string> default_allowed_origins() {
  std::vector<std::string> out{"kv://localhost"};
  const char* extra = std::getenv("KV_ALLOWED_ORIGINS");
  std::string_view list = extra ? extra : "";
  // Entries are split on commas. A bare port expands to its three loopback origins, an entry
  // containing "://" is kept as given, and anything else, such as "localhost:3000", is ignored.
  while (!list.empty()) {
    auto comma = list.find(',');
    std::string entry = normalise_origin(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    if (entry.empty()) continue;
    // Up to five digits. "00000" parses to 0 and is then dropped by the range check.
    const bool is_port = entry.size() <= 5 && std::all_of(entry.begin(), entry.end(), [](unsigned char c) { return std::isdigit(c); });
    if (is_port) {
      long port = std::strtol(entry.c_str(), nullptr, 10);
      if (port > 0 && port <= 65535)
        for (const auto& o : loopback_origins(static_cast<std::uint16_t>(port))) add_unique(out, o);
    } else if (entry.find("://") != std::string::npos) {
      add_unique(out, entry);
    }
  }
  return out;
}

void CorsPolicy::allow(std::string_view origin) { add_unique(allowed_origins, origin); }

void CorsPolicy::allow_loopback_port(std::uint16_t port) {
  for (const auto& o : loopback_origins(port)) allow(o);
}

bool CorsPolicy::allows(std::string_view origin) const {
  const std::string o = normalise_origin(origin);
  return std::find(allowed_origins.begin(), allowed_origins.end(), o) != allowed_origins.end();
}

bool is_preflight(const Request& req) {
  return req.method == "OPTIONS" && req.headers.has("Origin") && req.headers.has("Access-Control-Request-Method");
}

Response preflight_response(const Request& req, const CorsPolicy& policy) {
  Response res = Response::empty(204);
  auto origin = req.headers.get("Origin");
  // An unknown or absent origin still gets 204, but with no CORS fields.
  if (!origin || !policy.allows(*origin)) return res;  // no CORS fields: the browser stops here
  res.headers.set("Access-Control-Allow-Methods", policy.allow_methods);
  auto asked = req.headers.get("Access-Control-Request-Headers");
  // Echoes the requested headers when the browser lists any, and otherwise sends the policy's
  // default list.
  res.headers.set("Access-Control-Allow-Headers", asked && !asked->empty() ? *asked : policy.default_allow_headers);
  res.headers.set("Access-Control-Max-Age", std::to_string(policy.max_age_seconds));
  // Chromium asks before a page may reach a loopback address; only our own
  // origins (already allowed above) get the permission.
  if (req.headers.has("Access-Control-Request-Private-Network"))
    res.headers.set("Access-Control-Allow-Private-Network", "true");
  // Adds Allow-Origin, Allow-Credentials and Vary, rechecking the origin, which already passed
  // above.
  apply_cors(req, res, policy);
  return res;
}

void apply_cors(const Request& req, Response& res, const CorsPolicy& policy) {
  auto origin = req.headers.get("Origin");
  // Vary is added before the check, so caches keep refused and allowed answers for different
  // origins apart.
  res.headers.add("Vary", "Origin");
  if (!origin || !policy.allows(*origin)) return;
  // Echo the origin rather than "*": "*" is refused for credentialed requests
  // and some engines treat custom-scheme origins specially.
  res.headers.set("Access-Control-Allow-Origin", *origin);
  res.headers.set("Access-Control-Allow-Credentials", "true");
  // Exposed header names are joined with ", ".
  if (!policy.expose_headers.empty()) {
    std::string list;
    for (const auto& h : policy.expose_headers) {
      if (!list.empty()) list += ", ";
      list += h;
    }
    res.headers.set("Access-Control-Expose-Headers", list);
  }
}

std::vector<std::string> loopback_host_names() { return {"127.0.0.1", "localhost", "[::1]"}; }

// "[::1]:8080" gives "[::1]" and "Localhost:80" gives "localhost". An opening bracket with no
// closing one returns the whole normalised value.
std::string host_name_of(std::string_view host_header) {
  std::string h = normalise_origin(host_header);
  if (!h.empty() && h.front() == '[') {
    auto close = h.find(']');
    return close == std::string::npos ? h : h.substr(0, close + 1);
  }
  auto colon = h.find(':');
  return colon == std::string::npos ? h : h.substr(0, colon);
}

}  // namespace kv::http

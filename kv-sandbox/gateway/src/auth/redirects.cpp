#include "auth/redirects.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

namespace kv::gateway::auth {

std::string url_encode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // Only RFC 3986 unreserved characters pass; every other byte becomes upper-case %XX, e.g. "a
    // b&" gives "a%20b%26".
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
    else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string url_origin(const std::string& url) {
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7F || c == '\\') return "";
  auto scheme_end = url.find("://");
  // A letters-only scheme must come before "://", so "//host/x" and "javascript:x" both yield "".
  if (scheme_end == std::string::npos || scheme_end == 0) return "";
  std::string scheme = url.substr(0, scheme_end);
  for (char c : scheme)
    if (!std::isalpha(static_cast<unsigned char>(c))) return "";
  auto auth_start = scheme_end + 3;
  auto auth_end = url.find_first_of("/?#", auth_start);
  std::string authority = url.substr(auth_start, auth_end == std::string::npos ? std::string::npos : auth_end - auth_start);
  if (authority.empty() || authority.find('@') != std::string::npos) return "";
  std::string origin = scheme + "://" + authority;
  std::transform(origin.begin(), origin.end(), origin.begin(), [](unsigned char c) { return std::tolower(c); });
  return origin;
}

RedirectPolicy::RedirectPolicy(std::string site_url, std::vector<std::string> allowed_origins)
    : site_url_(std::move(site_url)), site_origin_(url_origin(site_url_)), allowed_origins_(std::move(allowed_origins)) {}

bool RedirectPolicy::allowed(const std::string& url) const {
  std::string origin = url_origin(url);
  if (origin.empty()) return false;
  if (!site_origin_.empty() && origin == site_origin_) return true;
  return std::find(allowed_origins_.begin(), allowed_origins_.end(), origin) != allowed_origins_.end();
}

std::string RedirectPolicy::resolve(const std::string& requested) const {
  return !requested.empty() && allowed(requested) ? requested : site_url_;
}

std::string with_params(const std::string& base, const std::vector<std::pair<std::string, std::string>>& params,
                        bool query) {
  std::string out = base;
  if (!query) {
    auto hash = out.find('#');
    if (hash != std::string::npos) out.erase(hash);
  }
  char sep = query ? (out.find('?') == std::string::npos ? '?' : '&') : '#';
  for (const auto& [k, v] : params) {
    out += sep;
    out += url_encode(k) + "=" + url_encode(v);
    sep = '&';
  }
  return out;
}

}  // namespace kv::gateway::auth

#pragma once
// Where e-mail links and social log-in may send the browser: the public
// website and the origins the gateway serves (kv://localhost, the loopback
// origins of the sandbox's ports, what KV_ALLOWED_ORIGINS adds). Anything else
// falls back to the website, so the gateway is never an open redirect and a
// page on some other loopback port never receives a session.
#include <string>
#include <utility>
#include <vector>

namespace kv::gateway::auth {

class RedirectPolicy {
 public:
  RedirectPolicy(std::string site_url, std::vector<std::string> allowed_origins);

  bool allowed(const std::string& url) const;
  // The target when allowed, the site URL otherwise.
  std::string resolve(const std::string& requested) const;
  const std::string& site_url() const { return site_url_; }

 private:
  std::string site_url_;
  std::string site_origin_;
  std::vector<std::string> allowed_origins_;  // normalised: lower case, no trailing '/'
};

// scheme://host[:port] of an absolute URL, lower-cased; empty when the URL is
// not a plain absolute URL (user info, backslashes, blanks or control bytes).
std::string url_origin(const std::string& url);

// Appends "#k=v&…" (or "?k=v" when `query`) with the values percent-encoded.
std::string with_params(const std::string& base, const std::vector<std::pair<std::string, std::string>>& params,
                        bool query);

std::string url_encode(const std::string& s);

}  // namespace kv::gateway::auth

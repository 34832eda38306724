#pragma once
// /auth/v1: the GoTrue operations the Supabase client uses: password and
// refresh-token grants, sign-up with a confirmation e-mail, password
// recovery, e-mail links, the user record, log-out and a simulated social
// provider with its own consent page.
#include <optional>
#include <string>
#include <vector>

#include "auth/identity.hpp"
#include "auth/rate_limiter.hpp"
#include "auth/redirects.hpp"
#include "util/http.hpp"
#include "kv/pg/pool.hpp"
#include "util/db.hpp"

namespace kv::gateway::auth {

struct AuthConfig {
  std::string jwt_secret;
  std::string public_url;  // this gateway as the browser reaches it, no trailing '/'
  std::string site_url;    // the public website: default redirect target
  std::vector<std::string> allowed_origins;  // where else links may lead (the CORS allow-list)
  int access_token_seconds = 3600;
  int email_link_seconds = 3600;   // e-mail links work one hour, once
  int refresh_reuse_seconds = 10;  // a just-rotated token may be used again this long (parallel tabs)
  int emails_per_hour = 30;        // per address
  // Brute-force bounds, per 5 minutes: failed sign-ins or code checks for one
  // address, and requests of each kind (sign-in, sign-up, recovery,
  // verification) from one client address.
  int failures_per_address = 10;
  int requests_per_client = 300;
};

class AuthService {
 public:
  AuthService(pg::Pool& admin, AuthConfig config);

  // `path` is what follows /auth/v1/, e.g. "token" or "authorize/consent".
  Response handle(const Request& req, const std::string& path);

 private:
  Response signup(const Request& req);
  Response token(const Request& req);
  Response password_grant(const nlohmann::json& body);
  Response refresh_grant(const nlohmann::json& body);
  Response pkce_grant(const nlohmann::json& body);
  Response recover(const Request& req);
  Response resend(const Request& req);
  Response verify_link(const Request& req);
  Response verify_post(const Request& req);
  Response get_user(const Request& req);
  Response update_user(const Request& req);
  Response logout(const Request& req);
  Response authorize(const Request& req);
  Response consent(const Request& req);
  Response settings() const;

  // A 429 for `req` when its client or `address` used up a limit.
  std::optional<Response> limited(const Request& req, RateLimiter& per_client);

  pg::Pool& db_;
  AuthConfig config_;
  RedirectPolicy redirects_;
  RateLimiter failures_by_address_;
  RateLimiter sign_ins_by_client_;
  RateLimiter sign_ups_by_client_;
  RateLimiter recoveries_by_client_;
  RateLimiter verifications_by_client_;
};

}  // namespace kv::gateway::auth

#pragma once
// /auth/v1: the GoTrue operations the Supabase client uses: password and
// refresh-token grants, sign-up with a confirmation e-mail, password
// recovery, e-mail links, the user record, log-out and a simulated social
// provider with its own consent page.
#include <string>
#include <vector>

#include "auth/identity.hpp"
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
  int email_link_seconds = 86400;
  int refresh_reuse_seconds = 10;  // a just-rotated token may be used again this long (parallel tabs)
  int emails_per_hour = 30;        // per address
};

class AuthService {
 public:
  AuthService(pg::Pool& admin, AuthConfig config);

  // `path` is what follows /auth/v1/, e.g. "token" or "authorize/consent".
  HttpResponse handle(const HttpRequest& req, const std::string& path);

 private:
  HttpResponse signup(const HttpRequest& req);
  HttpResponse token(const HttpRequest& req);
  HttpResponse password_grant(const nlohmann::json& body);
  HttpResponse refresh_grant(const nlohmann::json& body);
  HttpResponse pkce_grant(const nlohmann::json& body);
  HttpResponse recover(const HttpRequest& req);
  HttpResponse resend(const HttpRequest& req);
  HttpResponse verify_link(const HttpRequest& req);
  HttpResponse verify_post(const HttpRequest& req);
  HttpResponse get_user(const HttpRequest& req);
  HttpResponse update_user(const HttpRequest& req);
  HttpResponse logout(const HttpRequest& req);
  HttpResponse authorize(const HttpRequest& req);
  HttpResponse consent(const HttpRequest& req);
  HttpResponse settings() const;

  pg::Pool& db_;
  AuthConfig config_;
  RedirectPolicy redirects_;
};

}  // namespace kv::gateway::auth

/*
 * Serves the GoTrue-style auth endpoints of the gateway. handle() checks the API key on
 * non-browser routes, applies the per-client rate limits, and dispatches by method and path to one
 * handler. Each handler leases a connection from db_, and most run through in_transaction:
 * returning a Response commits, returning an Undo rolls back, and a DbFailure thrown by q()
 * reaches handle(), which answers 503 or 500. Every confirmation, recovery, refresh, PKCE-code and
 * flow-state token is stored only as its SHA-256 hex. SessionMaker mints the access JWT and
 * refresh token that password sign-in, link verification, PKCE and consent return.
 */
#include "auth/auth_service.hpp"

#include <regex>

#include "kv/digest.hpp"
#include "kv/http/json_body.hpp"
#include "kv/jwt.hpp"
#include "kv/log.hpp"
#include "kv/random.hpp"

#include "auth/jwt.hpp"
#include "util/errors.hpp"
#include "mail/mail.hpp"
#include "kv/http/query.hpp"

namespace kv::gateway::auth {
namespace {

using kv::digest::sha256_hex;  // tokens are stored only by their hash
using nlohmann::json;

// A database failure inside one auth operation. It never leaves this file:
// handle() turns it into an answer after the transaction rolled back: 503
// with Retry-After when the database is away (a lost connection, a full
// pool), else 500.
struct DbFailure {
  // SQLSTATE and message joined together; it is written to the log and never put in an answer.
  std::string message;
  bool unavailable = false;
};

// "Unavailable" covers lost connections and SQLSTATE class 53 (insufficient resources), e.g.
// "53300", too many connections. handle() maps these to the unavailable error and anything else to
// a plain failure.
DbFailure db_failure(const pg::Error& e) {
  return {e.sqlstate + " " + e.message, e.is_connection_error() || e.sqlstate.rfind("53", 0) == 0};
}

// Throws instead of returning an error, so handlers read as straight-line SQL. The throw reaches
// handle() through in_transaction, or directly in handlers that run without a transaction.
pg::Result q(pg::Connection& c, const std::string& sql, const std::vector<pg::Param>& params = {}) {
  auto r = c.exec_params(sql, params);
  if (!r) throw db_failure(r.error());
  return std::move(r.value());
}

// Why an operation's transaction was rolled back: an answer for the caller
// (a refused sign-in, a limit reached), or a database failure.
struct Undo {
  std::optional<Response> answer;
  DbFailure failure;

  // Each constructor fills one side: a set answer means a refusal to send, and an empty answer
  // means failure holds the cause.
  Undo(Response r) : answer(std::move(r)) {}
  Undo(const pg::Error& e) : failure(db_failure(e)) {}
};

// Runs one auth operation between BEGIN and COMMIT: its answer commits, an
// Undo (or a DbFailure thrown by q()) rolls back.
template <class F>
Response in_transaction(pg::Connection& c, F&& fn) {
  // An Undo without an answer carries a database failure. It is rethrown so handle() can log it
  // and pick 503 or 500.
  auto done = pg::transaction(c, std::forward<F>(fn));
  if (done) return std::move(*done);
  if (done.error().answer) return std::move(*done.error().answer);
  throw done.error().failure;
}

// Every auth answer, errors included, carries this API version header.
Response versioned(Response r) {
  r.headers.add("X-Supabase-Api-Version", "2024-01-01");
  return r;
}

// GoTrue's error body: {code, error_code, msg}.
Response auth_error(const ApiError& e) {
  // code and error_code carry the same value.
  return versioned(Response::json(e.status, {{"code", e.code}, {"error_code", e.code}, {"msg", e.message}}));
}
Response auth_error(Err e, std::optional<std::string> message = std::nullopt) {
  return auth_error(error_of(e, std::move(message)));
}

Response ok(const json& body) { return versioned(Response::json(200, body)); }

std::optional<json> json_body(const Request& req) {
  // An empty body counts as {}, so endpoints whose fields are all optional accept a bare POST. A
  // non-object such as [] or 5 counts as bad JSON.
  if (req.body.empty()) return json::object();
  auto j = kv::http::parse_json(req.body);  // refuses deep nesting before parsing
  if (!j || !j->is_object()) return std::nullopt;
  return std::move(*j);
}

Response bad_json() { return auth_error(Err::AuthBadJson); }

std::string query_value(const Request& req, const std::string& key) { return query_text(req, key); }

// A string field; one holding a NUL byte counts as absent, because libpq
// would cut it there (a password "a\0b" must never match "a").
std::string str(const json& body, const char* key) {
  auto it = body.find(key);
  // Missing, non-string and NUL-holding values all become "", which callers treat as absent.
  if (it == body.end() || !it->is_string()) return "";
  std::string v = it->get<std::string>();
  return v.find('\0') == std::string::npos ? v : "";
}

std::string normalise_email(std::string e) {
  auto b = e.find_first_not_of(" \t");
  auto end = e.find_last_not_of(" \t");
  e = b == std::string::npos ? "" : e.substr(b, end - b + 1);
  for (auto& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

bool valid_email(const std::string& e) {
  static const std::regex re(R"(^[^@\s"'<>\\]+@[^@\s"'<>\\]+\.[^@\s"'<>\\]+$)");
  return e.size() <= 255 && std::regex_match(e, re);
}

std::optional<Response> password_problem(const std::string& p) {
  // Sizes count bytes. A short password gets GoTrue's weak_password.reasons ["length"], added by
  // reparsing the error body. Over 72 bytes is refused, because bcrypt reads only the first 72
  // bytes, so longer passwords would match on their prefix.
  if (p.size() < 6) {
    auto r = auth_error(Err::AuthWeakPassword);
    auto body = json::parse(r.body);
    body["weak_password"] = {{"reasons", {"length"}}};
    r.body = body.dump();
    return r;
  }
  if (p.size() > 72) return auth_error(Err::AuthWeakPassword, "Password cannot be longer than 72 characters");
  return std::nullopt;
}

// The title is escaped but body goes in as given, so callers pass ready-made HTML.
std::string html_page(const std::string& title, const std::string& body) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
         "content=\"width=device-width,initial-scale=1\"><title>" +
         mail::html_escape(title) +
         "</title><style>body{font-family:system-ui,sans-serif;background:#f1f3f6;display:flex;justify-content:center;"
         "padding-top:8vh;color:#1f2430}.card{background:#fff;border-radius:10px;box-shadow:0 2px 12px "
         "rgba(0,0,0,.12);padding:2rem;width:22rem}label{display:block;margin:.8rem 0 .3rem;font-size:.9rem}"
         "input{width:100%;box-sizing:border-box;padding:.55rem;border:1px solid #c8ced8;border-radius:6px}"
         ".row{display:flex;gap:.6rem;margin-top:1.4rem}button{flex:1;padding:.6rem;border-radius:6px;border:0;"
         "cursor:pointer}.allow{background:#1a73e8;color:#fff}.deny{background:#e4e7ec}.note{font-size:.8rem;"
         "color:#69707d;margin-top:1rem}</style></head><body><div class=\"card\">" +
         body + "</div></body></html>";
}

// Only "google" and "facebook" get past authorize, so any other value maps to the second title.
std::string provider_title(const std::string& provider) { return provider == "google" ? "Google" : "Facebook"; }

}  // namespace

namespace {

// One window shared by every limiter and by the Retry-After value: 5 minutes, announced as 300
// seconds.
constexpr std::chrono::minutes kRateWindow{5};

// The client's address without its port ("127.0.0.1:5123" -> "127.0.0.1").
std::string client_of(const Request& req) {
  // Cuts at the last colon, so a bracketed IPv6 address "[::1]:5123" yields "[::1]".
  auto colon = req.remote_address.rfind(':');
  return colon == std::string::npos ? req.remote_address : req.remote_address.substr(0, colon);
}

// The official client shows `msg`; the terminal maps "Email rate limit" to
// its "too many attempts" text.
Response too_many_requests() {
  auto r = auth_error(Err::AuthRequestRateLimit, "Email rate limit exceeded: too many attempts, try again later");
  r.headers.add("Retry-After", std::to_string(std::chrono::seconds(kRateWindow).count()));
  return r;
}

}  // namespace

// The per-address limiter counts failed credential checks keyed by e-mail. The four per-client
// limiters are keyed by client_of() and each allows requests_per_client per window.
AuthService::AuthService(pg::Pool& admin, AuthConfig config)
    : db_(admin),
      config_(std::move(config)),
      redirects_(config_.site_url, config_.allowed_origins),
      failures_by_address_(static_cast<std::size_t>(config_.failures_per_address), kRateWindow),
      sign_ins_by_client_(static_cast<std::size_t>(config_.requests_per_client), kRateWindow),
      sign_ups_by_client_(static_cast<std::size_t>(config_.requests_per_client), kRateWindow),
      recoveries_by_client_(static_cast<std::size_t>(config_.requests_per_client), kRateWindow),
      verifications_by_client_(static_cast<std::size_t>(config_.requests_per_client), kRateWindow) {}

// Takes one slot from the given limiter for this client; a refusal becomes the 429 answer, while
// nullopt lets the caller go on.
std::optional<Response> AuthService::limited(const Request& req, RateLimiter& per_client) {
  if (!per_client.try_take(client_of(req))) return too_many_requests();
  return std::nullopt;
}

Response AuthService::handle(const Request& req, const std::string& path) {
  // The e-mail link, the provider page and its form post are followed by a browser without an API
  // key header, so these routes and health skip the key check.
  const bool browser = (req.method == "GET" && (path == "verify" || path == "authorize")) ||
                       (req.method == "POST" && path == "authorize/consent");
  if (!browser && !(req.method == "GET" && path == "health")) {
    auto who = identify(req, config_.jwt_secret, true);
    // Only a missing or invalid API key stops the request here; any other identify error is left
    // to the handlers that need a signed-in user.
    if (!who && (who.error().code == "no_api_key" || who.error().code == "invalid_api_key"))
      return auth_error(who.error());
  }
  try {
    if (req.method == "POST" && path == "signup") {
      if (auto r = limited(req, sign_ups_by_client_)) return *r;
      return signup(req);
    }
    if (req.method == "POST" && path == "token") {
      // Only password sign-ins are counted per client; refresh and PKCE exchanges are not limited
      // here.
      if (query_value(req, "grant_type") == "password")
        if (auto r = limited(req, sign_ins_by_client_)) return *r;
      return token(req);
    }
    if (req.method == "POST" && (path == "recover" || path == "resend")) {
      if (auto r = limited(req, recoveries_by_client_)) return *r;
      return path == "recover" ? recover(req) : resend(req);
    }
    if (path == "verify" && (req.method == "GET" || req.method == "POST")) {
      if (auto r = limited(req, verifications_by_client_)) return *r;
      return req.method == "GET" ? verify_link(req) : verify_post(req);
    }
    if (req.method == "GET" && path == "user") return get_user(req);
    if (req.method == "PUT" && path == "user") return update_user(req);
    if (req.method == "POST" && path == "logout") return logout(req);
    if (req.method == "GET" && path == "authorize") return authorize(req);
    if (req.method == "POST" && path == "authorize/consent") return consent(req);
    if (req.method == "GET" && path == "settings") return settings();
    if (req.method == "GET" && path == "health")
      return ok({{"name", "GoTrue"}, {"description", "kv-gateway auth"}, {"version", "v2"}});
  } catch (const DbFailure& f) {
    kv::log::write(kv::log::Level::error, "gateway.auth", "database error " + f.message);
    return auth_error(f.unavailable ? Err::AuthDatabaseUnavailable : Err::AuthDatabaseFailure);
  }
  // Reached when no route matches, including a known path with the wrong method.
  return auth_error(Err::AuthNotFound);
}

// ---- sessions -----------------------------------------------------------------

namespace {

// Borrows the config and the caller's open connection, so its inserts join the caller's
// transaction and roll back with it.
struct SessionMaker {
  const AuthConfig& cfg;
  pg::Connection& c;

  // Reads the user JSON, then signs claims valid for access_token_seconds from now. expires_at is
  // that absolute second: with now at 1000 and 3600 seconds it is 4600. The refresh token goes out
  // in clear, while only its hash is stored.
  json body(const std::string& user_id, const std::string& session_id, const std::string& refresh,
            const std::string& amr) {
    auto rows = q(c, "SELECT auth.user_json($1::uuid)::text", {user_id});
    json user = json::parse(cell(rows, 0, 0));
    std::int64_t now = kv::jwt::now_seconds();
    json claims = {{"aud", "authenticated"},
                   {"exp", now + cfg.access_token_seconds},
                   {"iat", now},
                   {"iss", cfg.public_url + "/auth/v1"},
                   {"sub", user_id},
                   {"email", user.value("email", "")},
                   {"phone", ""},
                   {"app_metadata", user["app_metadata"]},
                   {"user_metadata", user["user_metadata"]},
                   {"role", "authenticated"},
                   {"aal", "aal1"},
                   {"amr", json::array({{{"method", amr}, {"timestamp", now}}})},
                   {"session_id", session_id},
                   {"is_anonymous", false}};
    return {{"access_token", kv::jwt::sign(claims, cfg.jwt_secret)},
            {"token_type", "bearer"},
            {"expires_in", cfg.access_token_seconds},
            {"expires_at", now + cfg.access_token_seconds},
            {"refresh_token", refresh},
            {"user", user}};
  }

  json issue(const std::string& user_id, const std::string& amr) {
    // Creates a new session row, then a random refresh token whose hash is bound to that session.
    auto s = q(c, "INSERT INTO auth.sessions (user_id, amr) VALUES ($1::uuid, $2) RETURNING id::text", {user_id, amr});
    std::string session_id = cell(s, 0, 0);
    std::string refresh = random_token(24);
    q(c, "INSERT INTO auth.refresh_tokens (token, user_id, session_id) VALUES ($1, $2::uuid, $3::uuid)",
      {sha256_hex(refresh), user_id, session_id});
    q(c, "UPDATE auth.users SET last_sign_in_at = now() WHERE id = $1::uuid", {user_id});
    // password and otp sign-ins stamp the email identity. Any other amr is used as the provider
    // name, such as google or facebook coming from consent or PKCE.
    q(c, "UPDATE auth.identities SET last_sign_in_at = now() WHERE user_id = $1::uuid AND provider = $2",
      {user_id, amr == "password" || amr == "otp" ? "email" : amr});
    return body(user_id, session_id, refresh, amr);
  }
};

// The fragment (or query) a browser is sent back with after a link or consent.
std::string session_redirect(const std::string& target, const json& session, const std::string& type) {
  // The pairs are built from the session body, with type last; consent strips that last pair for
  // its implicit flow.
  return with_params(target,
                     {{"access_token", session["access_token"].get<std::string>()},
                      {"expires_at", std::to_string(session["expires_at"].get<std::int64_t>())},
                      {"expires_in", std::to_string(session["expires_in"].get<int>())},
                      {"refresh_token", session["refresh_token"].get<std::string>()},
                      {"token_type", "bearer"},
                      {"type", type}},
                     false);
}

std::string error_redirect(const std::string& target, const std::string& code, const std::string& description) {
  return with_params(target, {{"error", "access_denied"}, {"error_code", code}, {"error_description", description}},
                     false);
}

// Stores and "sends" one e-mail; false when the address is over its hourly limit.
bool send_email(pg::Connection& c, const AuthConfig& cfg, mail::Kind kind, const std::string& to,
                const std::string& link) {
  // Counts the mail stored for this address, case-insensitively, over the last hour. With
  // emails_per_hour at 3 and three rows already stored, the fourth is refused before anything is
  // rendered.
  auto recent = q(c,
                  "SELECT count(*) FROM kv_gateway.mailbox WHERE lower(to_address) = lower($1) "
                  "AND created_at > now() - interval '1 hour'",
                  {to});
  if (std::stoi(cell(recent, 0, 0)) >= cfg.emails_per_hour) return false;
  mail::Email e = mail::render(kind, to, link);
  auto id = q(c,
              "INSERT INTO kv_gateway.mailbox (to_address, kind, subject, body_html, body_text) "
              "VALUES ($1, $2, $3, $4, $5) RETURNING id::text",
              {e.to, e.kind, e.subject, e.html, e.text});
  // The mail is only stored and logged by its id; no delivery happens in this function.
  kv::log::write(kv::log::Level::info, "gateway.auth", e.kind + " e-mail stored in the mailbox as #" + cell(id, 0, 0));
  return true;
}

std::string link(const AuthConfig& cfg, const std::string& token, const std::string& type,
                 const std::string& redirect_to) {
  // The raw token goes into the link while the database holds only its hash, so consume_link
  // hashes whatever comes back.
  return with_params(cfg.public_url + "/auth/v1/verify", {{"token", token}, {"type", type}, {"redirect_to", redirect_to}},
                     true);
}

Response rate_limited() {
  return auth_error(Err::AuthEmailRateLimit);
}

}  // namespace

// ---- sign-up and sign-in ----------------------------------------------------------

Response AuthService::signup(const Request& req) {
  auto body = json_body(req);
  if (!body) return bad_json();
  std::string email = normalise_email(str(*body, "email"));
  std::string password = str(*body, "password");
  json data = body->value("data", json::object());
  // Both fields empty gets its own message. Otherwise the address format is checked first, then
  // the password rules.
  if (email.empty() && password.empty())
    return auth_error(Err::AuthValidationFailed, "Signup requires a valid password");
  if (!valid_email(email))
    return auth_error(Err::AuthValidationFailed, "Unable to validate email address: invalid format");
  if (auto p = password_problem(password)) return *p;
  // Metadata is limited to 16384 bytes of its compact dump.
  if (!data.is_object() || data.dump().size() > 16384)
    return auth_error(Err::AuthValidationFailed, "User metadata must be a JSON object of at most 16 KB");
  std::string redirect = redirects_.resolve(query_value(req, "redirect_to"));

  auto lease = db_.acquire();
  if (!lease) throw db_failure(lease.error());
  pg::Connection& c = **lease;
  return in_transaction(c, [&](pg::Connection& c) -> kv::Expected<Response, Undo> {
    // FOR UPDATE locks an existing row, so two sign-ups for the same unconfirmed address cannot
    // both rewrite its token.
    auto existing = q(c, "SELECT id::text, email_confirmed_at IS NOT NULL FROM auth.users WHERE lower(email) = $1 FOR UPDATE",
                      {email});
    std::string token = random_token(24);
    std::string user_id;
    if (!existing.empty()) {
      if (cell(existing, 0, 1) == "t") return kv::unexpected(Undo{auth_error(Err::AuthUserAlreadyExists)});
      // Not confirmed yet: only a new link goes to the address. The password and
      // details stay those of the first sign-up, so nobody can set up an
      // account on someone else's address and keep it once they confirm.
      user_id = cell(existing, 0, 0);
      q(c,
        "UPDATE auth.users SET confirmation_token = $2, confirmation_sent_at = now(), updated_at = now() "
        "WHERE id = $1::uuid",
        {user_id, sha256_hex(token)});
    } else {
      // The password is hashed in the database with bcrypt cost 10, the same cost password_grant
      // upgrades older hashes to.
      auto ins = q(c,
                   "INSERT INTO auth.users (instance_id, aud, role, email, encrypted_password, raw_app_meta_data, "
                   "raw_user_meta_data, confirmation_token, confirmation_sent_at) VALUES "
                   "('00000000-0000-0000-0000-000000000000', 'authenticated', 'authenticated', $1, "
                   "extensions.crypt($2, extensions.gen_salt('bf', 10)), '{\"provider\":\"email\",\"providers\":[\"email\"]}', "
                   "$3::jsonb, $4, now()) RETURNING id::text",
                   {email, password, data.dump(), sha256_hex(token)});
      user_id = cell(ins, 0, 0);
      // The email identity uses the user id as provider_id and starts unverified; consume_link
      // sets email_verified when the link is followed.
      q(c,
        "INSERT INTO auth.identities (provider_id, user_id, identity_data, provider) VALUES ($1::text, $1::uuid, "
        "jsonb_build_object('sub', $1::text, 'email', $2::text, 'email_verified', false), 'email')",
        {user_id, email});
    }
    // Over the hourly mail limit the whole transaction rolls back, so neither the new user nor the
    // new token survives.
    if (!send_email(c, config_, mail::Kind::Signup, email, link(config_, token, "signup", redirect)))
      return kv::unexpected(Undo{rate_limited()});
    auto user = q(c, "SELECT auth.user_json($1::uuid)::text", {user_id});
    // Returns the user but no session: the address must be confirmed before a password sign-in
    // succeeds.
    return ok(json::parse(cell(user, 0, 0)));
  });
}

Response AuthService::token(const Request& req) {
  auto body = json_body(req);
  if (!body) return bad_json();
  // grant_type is read from the query string, not from the body.
  std::string grant = query_value(req, "grant_type");
  if (grant == "password") return password_grant(*body);
  if (grant == "refresh_token") return refresh_grant(*body);
  if (grant == "pkce") return pkce_grant(*body);
  return auth_error(Err::AuthValidationFailed, "unsupported_grant_type");
}

Response AuthService::password_grant(const json& body) {
  std::string email = normalise_email(str(body, "email"));
  std::string password = str(body, "password");
  if (email.empty() || password.empty()) return auth_error(Err::AuthInvalidCredentials);
  // Checked before the database, so an address with too many recent failures costs no bcrypt work;
  // only wrong credentials are recorded against it.
  if (failures_by_address_.exhausted(email)) return too_many_requests();
  auto lease = db_.acquire();
  if (!lease) throw db_failure(lease.error());
  pg::Connection& c = **lease;
  return in_transaction(c, [&](pg::Connection& c) -> kv::Expected<Response, Undo> {
    // An unknown address costs one bcrypt round at the same cost as a real
    // check, so the answer time tells nobody whether the address has an account.
    auto rows = q(c,
                  "WITH u AS (SELECT id, encrypted_password AS hash, email_confirmed_at IS NOT NULL AS confirmed, "
                  "coalesce(banned_until > now(), false) AS banned FROM auth.users WHERE lower(email) = $1 "
                  "AND deleted_at IS NULL AND encrypted_password IS NOT NULL AND encrypted_password <> '') "
                  "SELECT u.id::text, u.confirmed, u.banned, substr(u.hash, 5, 2) < '10' "
                  "FROM (SELECT extensions.crypt($2, coalesce((SELECT hash FROM u), extensions.gen_salt('bf', 10))) AS h) x "
                  "JOIN u ON u.hash = x.h",
                  {email, password});
    // The query yields a row only when crypting the password with the stored hash as salt
    // reproduces that hash. An unknown address and a wrong password therefore both arrive here
    // with no rows and get the same answer.
    if (rows.empty()) {
      failures_by_address_.record(email);
      return kv::unexpected(Undo{auth_error(Err::AuthInvalidCredentials)});
    }
    // Characters 5-6 of a bcrypt hash hold its cost: "$2a$08$..." gives "08" < "10", so the
    // password is rehashed at cost 10. The later refusals for unconfirmed or banned users roll
    // this rehash back.
    if (cell(rows, 0, 3) == "t")  // a hash from before the cost was raised
      q(c, "UPDATE auth.users SET encrypted_password = extensions.crypt($2, extensions.gen_salt('bf', 10)) WHERE id = $1::uuid",
        {cell(rows, 0, 0), password});
    // Confirmation is checked before the ban, so a banned, unconfirmed user is told to confirm.
    if (cell(rows, 0, 1) != "t") return kv::unexpected(Undo{auth_error(Err::AuthEmailNotConfirmed)});
    if (cell(rows, 0, 2) == "t") return kv::unexpected(Undo{auth_error(Err::AuthUserBanned)});
    json session = SessionMaker{config_, c}.issue(cell(rows, 0, 0), "password");
    return ok(session);
  });
}

Response AuthService::refresh_grant(const json& body) {
  std::string token = str(body, "refresh_token");
  if (token.empty()) return auth_error(Err::AuthValidationFailed, "Refresh token is missing");
  auto lease = db_.acquire();
  if (!lease) throw db_failure(lease.error());
  pg::Connection& c = **lease;
  return in_transaction(c, [&](pg::Connection& c) -> kv::Expected<Response, Undo> {
    auto rows = q(c,
                  "SELECT t.user_id::text, t.session_id::text, t.revoked, "
                  "extract(epoch FROM now() - t.updated_at) <= $2::int, "
                  "coalesce(u.banned_until > now(), false) OR u.deleted_at IS NOT NULL, "
                  "s.not_after IS NOT NULL AND s.not_after < now() "
                  "FROM auth.refresh_tokens t JOIN auth.users u ON u.id = t.user_id "
                  "JOIN auth.sessions s ON s.id = t.session_id WHERE t.token = $1 FOR UPDATE OF t",
                  {sha256_hex(token), std::to_string(config_.refresh_reuse_seconds)});
    // Row columns: user, session, revoked, used within refresh_reuse_seconds of its last update,
    // user banned or deleted, session past not_after. FOR UPDATE OF t makes concurrent refreshes
    // of one token wait for each other.
    if (rows.empty())
      return kv::unexpected(
          Undo{auth_error(Err::AuthRefreshTokenNotFound, "Invalid Refresh Token: Refresh Token Not Found")});
    std::string user_id = cell(rows, 0, 0), session_id = cell(rows, 0, 1);
    bool revoked = cell(rows, 0, 2) == "t", recent = cell(rows, 0, 3) == "t";
    // Returned as an answer, not an Undo, so the session delete commits and the user must sign in
    // again.
    if (cell(rows, 0, 4) == "t" || cell(rows, 0, 5) == "t") {
      q(c, "DELETE FROM auth.sessions WHERE id = $1::uuid", {session_id});
      return auth_error(Err::AuthSessionExpired);
    }
    // A revoked token used again inside the reuse window gets a fresh child token instead of
    // ending the session: with refresh_reuse_seconds at 10, reuse after 5 seconds succeeds. The
    // same reuse after 15 seconds deletes the session, and that delete commits.
    if (revoked && !recent) {
      // A token used twice long after it was replaced: treat the session as stolen.
      q(c, "DELETE FROM auth.sessions WHERE id = $1::uuid", {session_id});
      return auth_error(Err::AuthRefreshTokenReused);
    }
    // Only the first use revokes and restamps the token. A repeat inside the window leaves
    // updated_at alone, so the window is measured from that first use.
    if (!revoked) q(c, "UPDATE auth.refresh_tokens SET revoked = true, updated_at = now() WHERE token = $1", {sha256_hex(token)});
    std::string next = random_token(24);
    // The new token records its parent's hash, so the tokens of one session form a chain.
    q(c, "INSERT INTO auth.refresh_tokens (token, user_id, session_id, parent) VALUES ($1, $2::uuid, $3::uuid, $4)",
      {sha256_hex(next), user_id, session_id, sha256_hex(token)});
    q(c, "UPDATE auth.sessions SET updated_at = now() WHERE id = $1::uuid", {session_id});
    json session = SessionMaker{config_, c}.body(user_id, session_id, next, "token_refresh");
    return ok(session);
  });
}

Response AuthService::pkce_grant(const json& body) {
  std::string code = str(body, "auth_code"), verifier = str(body, "code_verifier");
  if (code.empty() || verifier.empty())
    return auth_error(Err::AuthValidationFailed,
                      "invalid request: both auth code and code verifier should be non-empty");
  auto lease = db_.acquire();
  if (!lease) throw db_failure(lease.error());
  pg::Connection& c = **lease;
  return in_transaction(c, [&](pg::Connection& c) -> kv::Expected<Response, Undo> {
    // DELETE ... RETURNING makes each code single-use. user_id IS NOT NULL limits it to flows that
    // consent has completed.
    auto rows = q(c,
                  "DELETE FROM auth.flow_state WHERE auth_code_hash = $1 AND user_id IS NOT NULL "
                  "RETURNING user_id::text, code_challenge, code_challenge_method, provider, "
                  "created_at > now() - interval '10 minutes'",
                  {sha256_hex(code)});
    // Returned, not undone, so an expired code's row stays deleted.
    if (rows.empty() || cell(rows, 0, 4) != "t") {
      return auth_error(Err::AuthFlowStateNotFound);
    }
    std::string challenge = cell(rows, 0, 1), method = cell(rows, 0, 2);
    // Flows started without a method are stored as plain. Otherwise the challenge must equal
    // base64url(SHA-256(verifier)). A mismatch also commits, so the code cannot be retried with
    // another verifier.
    std::string computed = method == "plain" ? verifier : kv::jwt::base64url_encode(kv::digest::sha256(verifier));
    if (computed != challenge) {
      return auth_error(Err::AuthBadCodeVerifier, "code challenge does not match previously saved code verifier");
    }
    // The stored provider becomes the amr, and so decides which identity issue() stamps.
    json session = SessionMaker{config_, c}.issue(cell(rows, 0, 0), cell(rows, 0, 3));
    return ok(session);
  });
}

// ---- e-mail flows ---------------------------------------------------------------------

Response AuthService::recover(const Request& req) {
  auto body = json_body(req);
  if (!body) return bad_json();
  std::string email = normalise_email(str(*body, "email"));
  if (!valid_email(email))
    return auth_error(Err::AuthValidationFailed, "Unable to validate email address: invalid format");
  std::string redirect = redirects_.resolve(query_value(req, "redirect_to"));
  auto lease = db_.acquire();
  if (!lease) throw db_failure(lease.error());
  pg::Connection& c = **lease;
  return in_transaction(c, [&](pg::Connection& c) -> kv::Expected<Response, Undo> {
    // Deleted users are skipped, so their addresses get the neutral answer too.
    auto user = q(c, "SELECT id::text FROM auth.users WHERE lower(email) = $1 AND deleted_at IS NULL", {email});
    // An unknown address gets the same answer, so the form tells nobody who has an account.
    if (!user.empty()) {
      std::string token = random_token(24);
      q(c, "UPDATE auth.users SET recovery_token = $2, recovery_sent_at = now() WHERE id = $1::uuid",
        {cell(user, 0, 0), sha256_hex(token)});
      // Over the mail limit, the token update rolls back and the rate-limit error is returned.
      if (!send_email(c, config_, mail::Kind::Recovery, email, link(config_, token, "recovery", redirect)))
        return kv::unexpected(Undo{rate_limited()});
    }
    return ok(json::object());
  });
}

Response AuthService::resend(const Request& req) {
  auto body = json_body(req);
  if (!body) return bad_json();
  std::string email = normalise_email(str(*body, "email"));
  // Only signup confirmations are resent. The address is not format-checked; one that matches
  // nothing simply finds no row.
  if (str(*body, "type") != "signup")
    return auth_error(Err::AuthValidationFailed, "Only signup confirmations can be resent");
  std::string redirect = redirects_.resolve(query_value(req, "redirect_to"));
  auto lease = db_.acquire();
  if (!lease) throw db_failure(lease.error());
  pg::Connection& c = **lease;
  return in_transaction(c, [&](pg::Connection& c) -> kv::Expected<Response, Undo> {
    // Only unconfirmed users qualify; confirmed or unknown addresses get the same empty answer.
    auto user = q(c, "SELECT id::text FROM auth.users WHERE lower(email) = $1 AND email_confirmed_at IS NULL", {email});
    if (!user.empty()) {
      std::string token = random_token(24);
      q(c, "UPDATE auth.users SET confirmation_token = $2, confirmation_sent_at = now() WHERE id = $1::uuid",
        {cell(user, 0, 0), sha256_hex(token)});
      if (!send_email(c, config_, mail::Kind::Signup, email, link(config_, token, "signup", redirect)))
        return kv::unexpected(Undo{rate_limited()});
    }
    return ok(json::object());
  });
}

namespace {

// Consumes the token of an e-mail link; returns the user id or empty.
struct LinkUse {
  std::string user_id;  // empty: no such link, used, or expired
  bool complete = true;  // false: an e-mail change still waits for the other address
};

// Each branch clears the matched token in the same UPDATE that checks it, so a link works once,
// and only within email_link_seconds of being sent. An unknown type runs no query and returns an
// empty LinkUse.
LinkUse consume_link(pg::Connection& c, const AuthConfig& cfg, const std::string& type, const std::string& token) {
  std::string hash = sha256_hex(token), ttl = std::to_string(cfg.email_link_seconds);
  pg::Result rows;
  // A signup link confirms the address, keeping any earlier confirmation time, and marks the email
  // identity verified.
  if (type == "signup" || type == "invite" || type == "email") {
    rows = q(c,
             "UPDATE auth.users SET confirmation_token = '', email_confirmed_at = coalesce(email_confirmed_at, now()), "
             "updated_at = now() WHERE confirmation_token = $1 AND confirmation_sent_at > now() - make_interval(secs => "
             "$2::int) RETURNING id::text",
             {hash, ttl});
    if (!rows.empty())
      q(c,
        "UPDATE auth.identities SET identity_data = identity_data || '{\"email_verified\":true}' "
        "WHERE user_id = $1::uuid AND provider = 'email'",
        {cell(rows, 0, 0)});
  } else if (type == "recovery" || type == "magiclink") {
    // Recovery and magic links also set email_confirmed_at when it was empty.
    rows = q(c,
             "UPDATE auth.users SET recovery_token = '', email_confirmed_at = coalesce(email_confirmed_at, now()), "
             "updated_at = now() WHERE recovery_token = $1 AND recovery_sent_at > now() - make_interval(secs => "
             "$2::int) RETURNING id::text",
             {hash, ttl});
  } else if (type == "email_change") {
    // Both the current and the new address must confirm; the change is made
    // when the second link is used.
    rows = q(c,
             "UPDATE auth.users SET "
             "email_change_token_new = CASE WHEN email_change_token_new = $1 THEN '' ELSE email_change_token_new END, "
             "email_change_token_current = CASE WHEN email_change_token_current = $1 THEN '' "
             "ELSE email_change_token_current END, updated_at = now() "
             "WHERE $1 <> '' AND (email_change_token_new = $1 OR email_change_token_current = $1) AND email_change <> '' "
             "AND email_change_sent_at > now() - make_interval(secs => $2::int) "
             "RETURNING id::text, email_change_token_new = '' AND email_change_token_current = ''",
             {hash, ttl});
    // No match: a wrong token, an expired link, or no change pending.
    if (rows.empty()) return {};
    // The first of the two links clears only its own token. The address changes when the second
    // link leaves both tokens empty.
    if (cell(rows, 0, 1) != "t") return {cell(rows, 0, 0), false};
    // Resetting email_change to '' keeps the email_change <> '' guard above from matching again.
    q(c,
      "UPDATE auth.users SET email = email_change, email_change = '', email_change_confirm_status = 0, "
      "updated_at = now() WHERE id = $1::uuid",
      {cell(rows, 0, 0)});
  }
  return rows.empty() ? LinkUse{} : LinkUse{cell(rows, 0, 0), true};
}

}  // namespace

// Browser GET from the e-mail: every outcome is a redirect to the resolved target, carrying a
// session, an error or the halfway message.
Response AuthService::verify_link(const Request& req) {
  std::string token = query_value(req, "token"), type = query_value(req, "type");
  std::string target = redirects_.resolve(query_value(req, "redirect_to"));
  auto lease = db_.acquire();
  if (!lease) throw db_failure(lease.error());
  pg::Connection& c = **lease;
  return in_transaction(c, [&](pg::Connection& c) -> kv::Expected<Response, Undo> {
    LinkUse use = token.empty() ? LinkUse{} : consume_link(c, config_, type, token);
    const std::string& user_id = use.user_id;
    // An empty user id means no row was changed, so rolling back loses nothing.
    if (user_id.empty())
      return kv::unexpected(
          Undo{redirect_response(error_redirect(target, "otp_expired", "Email link is invalid or has expired"))});
    // Returned as an answer, so the first e-mail-change link's cleared token commits.
    if (!use.complete) {
      return redirect_response(with_params(
          target, {{"message", "Confirmation link accepted. Please proceed to confirm link sent to the other email"}}, false));
    }
    json session = SessionMaker{config_, c}.issue(user_id, "otp");
    return redirect_response(session_redirect(target, session, type));
  });
}

Response AuthService::verify_post(const Request& req) {
  auto body = json_body(req);
  if (!body) return bad_json();
  // token_hash is preferred over token; both go through the same hashing in consume_link.
  std::string token = str(*body, "token_hash");
  if (token.empty()) token = str(*body, "token");
  std::string type = str(*body, "type");
  auto lease = db_.acquire();
  if (!lease) throw db_failure(lease.error());
  pg::Connection& c = **lease;
  return in_transaction(c, [&](pg::Connection& c) -> kv::Expected<Response, Undo> {
    std::string email = normalise_email(str(*body, "email"));
    // Shares failures_by_address_ with password_grant, so failed codes and failed passwords for
    // one address count against the same limit. Without an email, no limit applies here.
    if (!email.empty() && failures_by_address_.exhausted(email)) return kv::unexpected(Undo{too_many_requests()});
    LinkUse use = token.empty() ? LinkUse{} : consume_link(c, config_, type, token);
    const std::string& user_id = use.user_id;
    if (user_id.empty()) {
      if (!email.empty()) failures_by_address_.record(email);
      return kv::unexpected(Undo{auth_error(Err::AuthOtpExpired)});
    }
    if (!use.complete) {
      // The POST form answers the halfway case with a msg body instead of a session.
      return ok({{"msg", "Confirmation link accepted. Please proceed to confirm link sent to the other email"}});
    }
    json session = SessionMaker{config_, c}.issue(user_id, "otp");
    return ok(session);
  });
}

// ---- the signed-in user -----------------------------------------------------------------

namespace {

struct Caller {
  std::string user_id;
  std::string session_id;
};

// Turns the Authorization header into the user and session ids, or into the ready error answer.
// The session id is "" when the JWT has no session_id claim.
std::variant<Caller, Response> caller(const Request& req, const AuthConfig& cfg) {
  if (!req.headers.has("authorization"))
    return auth_error(Err::AuthNoAuthorization);
  auto who = identify(req, cfg.jwt_secret, false);
  if (!who) {
    // PGRST303 gets the expired-token wording; other failures get the generic bad-JWT text.
    if (who.error().code == "PGRST303")
      return auth_error(Err::AuthBadJwt, "invalid JWT: unable to parse or verify signature, token has expired");
    return auth_error(Err::AuthBadJwt);
  }
  // A verified token without sub cannot name a user, so it is refused as a bad JWT.
  if (who->user_id().empty()) return auth_error(Err::AuthBadJwt, "invalid claim: missing sub claim");
  return Caller{who->user_id(), who->claims.value("session_id", "")};
}

}  // namespace

Response AuthService::get_user(const Request& req) {
  auto who = caller(req, config_);
  if (auto* r = std::get_if<Response>(&who)) return *r;
  const Caller& me = std::get<Caller>(who);
  auto lease = db_.acquire();
  if (!lease) throw db_failure(lease.error());
  pg::Connection& c = **lease;
  // Runs without a transaction. The EXISTS check refuses a token whose session row is gone, e.g.
  // after logout.
  auto rows = q(c,
                "SELECT auth.user_json(u.id)::text, EXISTS (SELECT 1 FROM auth.sessions s WHERE s.id::text = $2) "
                "FROM auth.users u WHERE u.id = $1::uuid AND u.deleted_at IS NULL",
                {me.user_id, me.session_id});
  // A missing or deleted user is reported before the session check.
  if (rows.empty()) return auth_error(Err::AuthUserNotFound);
  if (cell(rows, 0, 1) != "t") return auth_error(Err::AuthSessionNotFound);
  return ok(json::parse(cell(rows, 0, 0)));
}

Response AuthService::update_user(const Request& req) {
  auto who = caller(req, config_);
  if (auto* r = std::get_if<Response>(&who)) return *r;
  const Caller& me = std::get<Caller>(who);
  auto body = json_body(req);
  if (!body) return bad_json();
  std::string redirect = redirects_.resolve(query_value(req, "redirect_to"));
  auto lease = db_.acquire();
  if (!lease) throw db_failure(lease.error());
  pg::Connection& c = **lease;
  return in_transaction(c, [&](pg::Connection& c) -> kv::Expected<Response, Undo> {
    // FOR UPDATE holds the user row while data, password and e-mail are applied in that order. A
    // later refusal rolls back the earlier updates of the same request.
    auto current = q(c, "SELECT email FROM auth.users WHERE id = $1::uuid AND deleted_at IS NULL FOR UPDATE", {me.user_id});
    if (current.empty()) return kv::unexpected(Undo{auth_error(Err::AuthUserNotFound)});
    if (body->contains("data")) {
      const json& data = (*body)["data"];
      if (!data.is_object() || data.dump().size() > 16384)
        return kv::unexpected(
            Undo{auth_error(Err::AuthValidationFailed, "User metadata must be a JSON object of at most 16 KB")});
      // jsonb || merges at top level: {"a":1,"b":2} merged with {"b":3} gives {"a":1,"b":3}, and a
      // nested object is replaced whole.
      q(c, "UPDATE auth.users SET raw_user_meta_data = raw_user_meta_data || $2::jsonb, updated_at = now() WHERE id = $1::uuid",
        {me.user_id, data.dump()});
    }
    if (body->contains("password")) {
      std::string password = str(*body, "password");
      // A password that is present but not a string becomes "" and fails the length rule.
      if (auto p = password_problem(password)) return kv::unexpected(Undo{*p});
      q(c,
        "UPDATE auth.users SET encrypted_password = extensions.crypt($2, extensions.gen_salt('bf', 10)), updated_at = now() "
        "WHERE id = $1::uuid",
        {me.user_id, password});
    }
    if (body->contains("email")) {
      std::string email = normalise_email(str(*body, "email"));
      if (!valid_email(email))
        return kv::unexpected(
            Undo{auth_error(Err::AuthValidationFailed, "Unable to validate email address: invalid format")});
      // Setting the current address again, in any case or with any padding, changes nothing.
      if (email != normalise_email(cell(current, 0, 0))) {
        // Any row with that address blocks the change, deleted users included.
        auto taken = q(c, "SELECT 1 FROM auth.users WHERE lower(email) = $1", {email});
        if (!taken.empty()) return kv::unexpected(Undo{auth_error(Err::AuthEmailExists)});
        // One link to the new address and one to the current one: both must
        // be followed before the address changes.
        std::string token_new = random_token(24), token_current = random_token(24);
        q(c,
          "UPDATE auth.users SET email_change = $2, email_change_token_new = $3, email_change_token_current = $4, "
          "email_change_confirm_status = 0, email_change_sent_at = now() WHERE id = $1::uuid",
          {me.user_id, email, sha256_hex(token_new), sha256_hex(token_current)});
        // The new address is mailed first. If either send hits the hourly limit, the tokens and
        // email_change roll back together.
        if (!send_email(c, config_, mail::Kind::EmailChange, email, link(config_, token_new, "email_change", redirect)) ||
            !send_email(c, config_, mail::Kind::EmailChange, normalise_email(cell(current, 0, 0)),
                        link(config_, token_current, "email_change", redirect)))
          return kv::unexpected(Undo{rate_limited()});
      }
    }
    auto user = q(c, "SELECT auth.user_json($1::uuid)::text", {me.user_id});
    return ok(json::parse(cell(user, 0, 0)));
  });
}

Response AuthService::logout(const Request& req) {
  auto who = caller(req, config_);
  if (auto* r = std::get_if<Response>(&who)) return *r;
  const Caller& me = std::get<Caller>(who);
  std::string scope = query_value(req, "scope");
  // No scope means global: every session of the user is deleted.
  if (scope.empty()) scope = "global";
  if (scope != "global" && scope != "local" && scope != "others")
    return auth_error(Err::AuthValidationFailed, "Unsupported logout scope");
  auto lease = db_.acquire();
  if (!lease) throw db_failure(lease.error());
  pg::Connection& c = **lease;
  // Runs without a transaction; each scope is one DELETE. local removes only this JWT's session,
  // while others keeps it and removes the rest.
  if (scope == "local") q(c, "DELETE FROM auth.sessions WHERE id::text = $1", {me.session_id});
  else if (scope == "others") q(c, "DELETE FROM auth.sessions WHERE user_id = $1::uuid AND id::text <> $2", {me.user_id, me.session_id});
  else q(c, "DELETE FROM auth.sessions WHERE user_id = $1::uuid", {me.user_id});
  Response r;
  // 204 with no body, still carrying the version header.
  r.status = 204;
  return versioned(r);
}

// ---- simulated social provider --------------------------------------------------------

Response AuthService::authorize(const Request& req) {
  std::string provider = query_value(req, "provider");
  std::string target = redirects_.resolve(query_value(req, "redirect_to"));
  if (provider != "google" && provider != "facebook")
    return auth_error(Err::AuthValidationFailed, "Unsupported provider: provider is not enabled");
  std::string challenge = query_value(req, "code_challenge");
  std::string method = query_value(req, "code_challenge_method");
  // A challenge without a method defaults to plain, and the method is lowercased, so "S256" is
  // stored as "s256", which pkce_grant treats as hashed.
  if (!challenge.empty() && method.empty()) method = "plain";
  for (auto& ch : method) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (!challenge.empty() && method != "s256" && method != "plain")
    return auth_error(Err::AuthValidationFailed, "Unsupported code challenge method");
  if (method == "s256") method = "s256";
  // The raw state goes only into the form; the row keeps its hash, which consent looks up.
  std::string state = random_token(24);
  auto lease = db_.acquire();
  if (!lease) throw db_failure(lease.error());
  pg::Connection& c = **lease;
  // Abandoned flows older than an hour are purged on each new authorize.
  q(c, "DELETE FROM auth.flow_state WHERE created_at < now() - interval '1 hour'");
  q(c,
    "INSERT INTO auth.flow_state (state_hash, provider, redirect_to, code_challenge, code_challenge_method) "
    "VALUES ($1, $2, $3, nullif($4, ''), nullif($5, ''))",
    {sha256_hex(state), provider, target, challenge, method == "s256" ? "s256" : method});
  std::string title = provider_title(provider);
  // The form posts back to authorize/consent, which handle() lets through without an API key.
  std::string page =
      "<h2>Sign in with " + title + "</h2><p>The local broker simulates " + title +
      ". Choose the account to continue with.</p><form method=\"post\" action=\"" +
      mail::html_escape(config_.public_url) + "/auth/v1/authorize/consent\"><input type=\"hidden\" name=\"state\" value=\"" +
      state +
      "\"><label for=\"email\">E-mail</label><input id=\"email\" name=\"email\" type=\"email\" required "
      "autocomplete=\"email\"><label for=\"name\">Full name</label><input id=\"name\" name=\"name\" type=\"text\" "
      "maxlength=\"120\"><div class=\"row\"><button class=\"deny\" name=\"decision\" value=\"deny\" "
      "formnovalidate>Cancel</button><button class=\"allow\" name=\"decision\" value=\"allow\">Continue</button></div>"
      "</form><p class=\"note\">An address that already has a password account cannot be taken over here: sign in "
      "with its password instead.</p>";
  return html_response(200, html_page("Sign in with " + title, page));
}

Response AuthService::consent(const Request& req) {
  // The form arrives URL-encoded. A later duplicate field overwrites an earlier one, and
  // operator[] gives "" for any missing field.
  auto fields = kv::http::parse_query(req.body);
  // An unreadable form gets a 400 page before any database work.
  if (!fields) return html_response(400, html_page("Sign-in", "<p>The form could not be read.</p>"));
  std::map<std::string, std::string> form;
  for (auto& [k, v] : *fields) form[k] = v;
  auto lease = db_.acquire();
  if (!lease) throw db_failure(lease.error());
  pg::Connection& c = **lease;
  return in_transaction(c, [&](pg::Connection& c) -> kv::Expected<Response, Undo> {
    auto flow = q(c,
                  "SELECT id::text, provider, redirect_to, code_challenge IS NOT NULL, "
                  "created_at > now() - interval '10 minutes' FROM auth.flow_state "
                  "WHERE state_hash = $1 AND user_id IS NULL FOR UPDATE",
                  {sha256_hex(form["state"])});
    // Only flows not yet consented (user_id still NULL) and under 10 minutes old qualify, so a
    // flow already turned into a PKCE code no longer matches.
    if (flow.empty() || cell(flow, 0, 4) != "t")
      return kv::unexpected(Undo{html_response(
          400,
          html_page("Sign-in expired", "<h2>This sign-in has expired</h2><p>Start again from the terminal.</p>"))});
    std::string flow_id = cell(flow, 0, 0), provider = cell(flow, 0, 1), target = cell(flow, 0, 2);
    bool pkce = cell(flow, 0, 3) == "t";
    // Anything but "allow", including a missing decision, counts as a denial; the flow delete
    // commits along with the redirect.
    if (form["decision"] != "allow") {
      q(c, "DELETE FROM auth.flow_state WHERE id = $1::uuid", {flow_id});
      return redirect_response(error_redirect(target, "access_denied", "The user denied the sign-in"));
    }
    std::string email = normalise_email(form["email"]);
    // The name is cut at 120 bytes.
    std::string name = form["name"].substr(0, 120);
    // An invalid address rolls back with no change, so the flow stays usable for another try
    // within its 10 minutes.
    if (!valid_email(email))
      return kv::unexpected(Undo{html_response(
          400, html_page("Invalid e-mail", "<h2>Invalid e-mail address</h2><p>Go back and correct it.</p>"))});
    std::string provider_id = provider + ":" + email;
    auto user = q(c, "SELECT id::text FROM auth.users WHERE lower(email) = $1 AND deleted_at IS NULL", {email});
    std::string user_id;
    if (!user.empty()) {
      user_id = cell(user, 0, 0);
      auto linked = q(c, "SELECT 1 FROM auth.identities WHERE user_id = $1::uuid AND provider = $2", {user_id, provider});
      if (linked.empty()) {
        // Nobody proved they own this address: never attach the simulated
        // provider to an account that signs in with a password.
        q(c, "DELETE FROM auth.flow_state WHERE id = $1::uuid", {flow_id});
        return redirect_response(error_redirect(
            target, "identity_already_exists",
            "This e-mail already has an account: sign in with its password"));
      }
    } else {
      // A new user is created already confirmed and without a password, so password_grant never
      // matches it.
      json meta = {{"iss", "https://" + provider + ".local"}, {"sub", provider_id}, {"email", email},
                   {"email_verified", true}, {"provider_id", provider_id}};
      if (!name.empty()) {
        meta["full_name"] = name;
        meta["name"] = name;
      }
      json app = {{"provider", provider}, {"providers", {provider}}};
      auto ins = q(c,
                   "INSERT INTO auth.users (instance_id, aud, role, email, email_confirmed_at, raw_app_meta_data, "
                   "raw_user_meta_data) VALUES ('00000000-0000-0000-0000-000000000000', 'authenticated', 'authenticated', "
                   "$1, now(), $2::jsonb, $3::jsonb) RETURNING id::text",
                   {email, app.dump(), meta.dump()});
      user_id = cell(ins, 0, 0);
      q(c,
        "INSERT INTO auth.identities (provider_id, user_id, identity_data, provider) VALUES ($1, $2::uuid, $3::jsonb, $4)",
        {provider_id, user_id, meta.dump(), provider});
    }
    // PKCE flows keep their row: it gets the user and the hash of a one-time code. created_at
    // restarts, so pkce_grant's 10-minute window counts from consent.
    if (pkce) {
      std::string code = kv::random::uuid_v4();
      q(c, "UPDATE auth.flow_state SET user_id = $2::uuid, auth_code_hash = $3, created_at = now() WHERE id = $1::uuid",
        {flow_id, user_id, sha256_hex(code)});
      return redirect_response(with_params(target, {{"code", code}}, true));
    }
    // Implicit flows delete the row and hand the session to the browser at once.
    q(c, "DELETE FROM auth.flow_state WHERE id = $1::uuid", {flow_id});
    json session = SessionMaker{config_, c}.issue(user_id, provider);
    std::string url = session_redirect(target, session, "");
    // Implicit social sign-in carries no `type` in its fragment.
    auto pos = url.rfind("&type=");
    // Cuts from the last "&type=" to the end of the URL.
    if (pos != std::string::npos) url.erase(pos);
    return redirect_response(url);
  });
}

// Fixed capabilities: e-mail and both simulated providers on, phone off, sign-up open, no
// auto-confirm.
Response AuthService::settings() const {
  return ok({{"external", {{"email", true}, {"google", true}, {"facebook", true}, {"phone", false}}},
             {"disable_signup", false},
             {"mailer_autoconfirm", false},
             {"phone_autoconfirm", false},
             {"sms_provider", ""}});
}

}  // namespace kv::gateway::auth

/*
 * Turns a request's API key and bearer token into an Identity. identify checks the key, then picks
 * which token speaks for the caller, and identify_token verifies that token through verify_jwt and
 * accepts only the three known roles.
 */
#include "auth/identity.hpp"

#include "kv/jwt.hpp"

#include "auth/jwt.hpp"

#include "util/errors.hpp"

namespace kv::gateway::auth {

bool known_role(const std::string& role) {
  return role == "anon" || role == "authenticated" || role == "service_role";
}

ApiResult<Identity> identify_token(const std::string& token, const std::string& secret) {
  // Only an expired token gets its own error; a bad signature, wrong algorithm, future nbf or
  // malformed token all become JwtInvalid.
  auto check = verify_jwt(token, secret, kv::jwt::now_seconds());
  if (!check.ok) {
    if (check.failure == JwtFailure::Expired) return fail(Err::JwtExpired);
    return fail(Err::JwtInvalid, std::nullopt, "Invalid or malformed token");
  }
  // A token without a role claim reads as "" here, and known_role refuses it.
  std::string role = check.claims.value("role", "");
  if (!known_role(role)) return fail(Err::JwtInvalid, "role \"" + role + "\" is not allowed");
  return Identity{role, check.claims, token};
}

ApiResult<Identity> identify(const Request& req, const std::string& secret, bool require_apikey) {
  std::optional<std::string> apikey;
  if (auto header = req.headers.get("apikey")) apikey = std::string(*header);
  else if (auto query = req.query_value("apikey")) apikey = std::string(*query);
  if (require_apikey) {
    if (!apikey || apikey->empty())
      return fail(Err::NoApiKey, std::nullopt, std::nullopt, "No `apikey` request header or url param was found.");
    auto key = identify_token(*apikey, secret);
    // A signed-in user's access token is refused as the key; only anon or service_role keys pass.
    if (!key || (key->role != "anon" && key->role != "service_role"))
      return fail(Err::InvalidApiKey, std::nullopt, std::nullopt,
                  "Double check your Supabase `anon` or `service_role` API key.");
  }
  std::string token;
  if (auto authz = req.headers.get("authorization")) {
    const std::string prefix = "bearer ";
    // The header must be strictly longer than the prefix, so "Bearer " alone leaves token empty
    // and fails. The scheme is matched in any case, e.g. "BEARER abc" gives "abc".
    if (authz->size() > prefix.size()) {
      std::string p(authz->substr(0, prefix.size()));
      for (auto& c : p) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (p == prefix) token = std::string(authz->substr(prefix.size()));
    }
    if (token.empty()) return fail(Err::JwtInvalid, "Authorization header must be a Bearer token");
  } else if (apikey) {
    token = *apikey;
  } else {
    return fail(Err::AnonymousDisabled);
  }
  return identify_token(token, secret);
}

}  // namespace kv::gateway::auth

#pragma once
// Who is calling: the role and claims from the request's API key and bearer
// token, checked before anything touches the database.
#include <string>

#include <nlohmann/json.hpp>

#include "util/http.hpp"
#include "util/api_error.hpp"

namespace kv::gateway::auth {

struct Identity {
  std::string role;  // anon, authenticated or service_role
  nlohmann::json claims;
  std::string token;

  std::string user_id() const { return claims.value("sub", ""); }
};

bool known_role(const std::string& role);

// The API key (header `apikey`, or the `apikey` query value for sockets) must
// be one of ours; the bearer token, when present, decides the identity.
ApiResult<Identity> identify(const Request& req, const std::string& jwt_secret, bool require_apikey = true);

// A bare token (e.g. the one a realtime channel sends).
ApiResult<Identity> identify_token(const std::string& token, const std::string& jwt_secret);

}  // namespace kv::gateway::auth

#pragma once
// Who is calling: the role and claims from the request's API key and bearer
// token, checked before anything touches the database.
#include <string>

#include <nlohmann/json.hpp>

#include "db/identity.hpp"
#include "util/http.hpp"
#include "util/api_error.hpp"

namespace kv::gateway::auth {

using kv::gateway::Identity;

bool known_role(const std::string& role);

// The API key (header `apikey`, or the `apikey` query value for sockets) must
// be one of ours; the bearer token, when present, decides the identity.
ApiResult<Identity> identify(const Request& req, const std::string& jwt_secret, bool require_apikey = true);

// A bare token (e.g. the one a realtime channel sends).
ApiResult<Identity> identify_token(const std::string& token, const std::string& jwt_secret);

}  // namespace kv::gateway::auth

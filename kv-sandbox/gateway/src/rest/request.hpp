#pragma once
// What a REST request asks for beyond its query string (parsed by query.hpp):
// the Prefer and Accept headers and the JSON body.
#include <string>

#include <nlohmann/json.hpp>

#include "kv/http/json_body.hpp"
#include "rest/plan.hpp"
#include "util/api_error.hpp"
#include "util/http.hpp"

namespace kv::gateway::rest {

// `Prefer` (all its values joined); tx=rollback sets `rollback`.
Preferences parse_prefer(const std::string& header, bool& rollback);

// Accept asks for one object instead of an array.
bool wants_object(const Request& req);
// Accept names a media type the answer can have.
bool acceptable(const Request& req);

// Why a body could not be read, as the client is told.
ApiError invalid_json(kv::http::JsonError why);

}  // namespace kv::gateway::rest

#pragma once
// Who is calling, once their token was checked: the database role to run as
// and the claims row-level security reads.
#include <string>

#include <nlohmann/json.hpp>

namespace kv::gateway {

struct Identity {
  std::string role;  // anon, authenticated or service_role
  nlohmann::json claims;
  std::string token;

  std::string user_id() const { return claims.value("sub", ""); }
};

}  // namespace kv::gateway

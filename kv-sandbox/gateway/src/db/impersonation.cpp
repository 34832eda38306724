#include "db/impersonation.hpp"

namespace kv::gateway::db {

std::string statement_timeout_for(const std::string& role) {
  // What one request may cost before PostgreSQL stops it: short for callers
  // without an account, longer for signed-in users, the service role alone
  // may run maintenance-sized statements.
  if (role == "anon") return "3s";
  if (role == "authenticated") return "8s";
  return "60s";
}

pg::Statement impersonation(const Identity& who, const std::string& method, const std::string& path) {
  // set_config('role', …, true) is SET LOCAL ROLE with a bound value; the role
  // was checked against the allow-list when the token was verified.
  return {"SELECT set_config('role', $1, true), set_config('request.jwt.claims', $2, true), "
          "set_config('request.jwt.claim.sub', $3, true), set_config('request.jwt.claim.role', $1, true), "
          "set_config('request.jwt.claim.email', $4, true), set_config('request.method', $5, true), "
          "set_config('request.path', $6, true), set_config('statement_timeout', $7, true)",
          {who.role, who.claims.dump(), who.claims.value("sub", ""), who.claims.value("email", ""), method, path,
           statement_timeout_for(who.role)}};
}

kv::Expected<pg::Result, pg::Error> impersonate(pg::Connection& c, const Identity& who, const std::string& method,
                                                const std::string& path) {
  auto [sql, params] = impersonation(who, method, path);
  return c.exec_params(sql, params);
}

}  // namespace kv::gateway::db

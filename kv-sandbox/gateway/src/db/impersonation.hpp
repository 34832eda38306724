#pragma once
// Statements run as the caller: inside an open transaction the connection
// takes the caller's role, claims and a statement timeout fitting the role,
// so that row-level security and PostgreSQL's own limits decide. REST,
// storage and realtime all run their statements through this.
#include <string>

#include "db/identity.hpp"
#include "kv/pg/connection.hpp"

namespace kv::gateway::db {

// How long one statement may run for `role`.
std::string statement_timeout_for(const std::string& role);

// The statement that switches an open transaction to `who`'s role and claims;
// `method` and `path` are what request.method and request.path report.
pg::Statement impersonation(const Identity& who, const std::string& method, const std::string& path);

// Runs that statement.
kv::Expected<pg::Result, pg::Error> impersonate(pg::Connection& c, const Identity& who, const std::string& method,
                                                const std::string& path);

}  // namespace kv::gateway::db

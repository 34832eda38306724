#pragma once
// /rest/v1: tables, views and procedures, each request one transaction run
// under the caller's role and claims so that row-level security decides.
#include <string>

#include "db/identity.hpp"
#include "util/api_error.hpp"
#include "rest/long_request_gate.hpp"
#include "rest/schema_cache.hpp"
#include "util/http.hpp"
#include "kv/pg/pool.hpp"
#include "util/db.hpp"

namespace kv::gateway::rest {

class RestService {
 public:
  // `long_slots`: how many pool connections requests that may run long can
  // hold at once (the rest stay for plain ones).
  RestService(pg::Pool& pool, SchemaCache& schema, int long_slots) : pool_(pool), schema_(schema), long_gate_(long_slots) {}

  // `path` is what follows /rest/v1/, decoded, e.g. "positions" or "rpc/name".
  Response handle(const Request& req, const std::string& path, const Identity& who);

 private:
  Response run(const Request& req, const std::string& path, const Identity& who, bool retried);

  pg::Pool& pool_;
  SchemaCache& schema_;
  LongRequestGate long_gate_;
};

}  // namespace kv::gateway::rest

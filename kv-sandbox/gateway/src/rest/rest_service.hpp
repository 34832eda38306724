#pragma once
// /rest/v1: tables, views and procedures, each request one transaction run
// under the caller's role and claims so that row-level security decides.
#include <memory>
#include <string>

#include "db/async_pipeline.hpp"
#include "kv/http/router.hpp"
#include "kv/worker_pool.hpp"

#include "db/identity.hpp"
#include "util/api_error.hpp"
#include "rest/long_request_gate.hpp"
#include "rest/response.hpp"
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

  // Plain table reads then run on `reads` from the I/O thread (see start_read);
  // `workers` runs what cannot, and the rare retry after a stale model.
  void read_without_blocking(db::AsyncPipelines& reads, WorkerPool& workers) {
    reads_ = &reads;
    workers_ = &workers;
  }
  // Starts a signed-in caller's plain table read (no procedure, no embedded
  // resource, nothing to roll back) on a connection that no thread waits on,
  // and answers through `respond` when PostgreSQL has. Returns false, having
  // done nothing, for any other request, for one that fails before reaching
  // the database, and when no such connection is free: the caller then runs
  // handle() on a worker, which gives the same answer the blocking way.
  // Called on an I/O thread: CPU work only.
  bool start_read(const std::shared_ptr<const Request>& req, const std::string& path, const Identity& who,
                  const kv::http::Responder& respond);

 private:
  Response run(const Request& req, const std::string& path, const Identity& who, bool retried);

  void finish_read(const std::shared_ptr<const Request>& req, const std::string& path, const Identity& who,
                   const AnswerShape& shape, db::PipelineResults results, const kv::http::Responder& respond);

  pg::Pool& pool_;
  db::AsyncPipelines* reads_ = nullptr;
  WorkerPool* workers_ = nullptr;
  SchemaCache& schema_;
  LongRequestGate long_gate_;
};

}  // namespace kv::gateway::rest

#pragma once
// The schema model shared by all requests. Read at start; reloaded when a
// request names something the model does not know (a migration may have
// added it since), at most once per second.
#include <chrono>
#include <memory>
#include <mutex>

#include "rest/schema.hpp"
#include "kv/pg/pool.hpp"
#include "util/db.hpp"

namespace kv::gateway::rest {

class SchemaCache {
 public:
  SchemaCache(pg::Pool& pool, std::string schema_name = "public") : pool_(pool), name_(std::move(schema_name)) {}

  std::shared_ptr<const Schema> get();
  // The model if one was read already, else null; never touches the database.
  std::shared_ptr<const Schema> loaded();
  // Reloads unless a reload happened within the last second; returns whether
  // the model may have changed.
  bool refresh();

 private:
  bool load();

  pg::Pool& pool_;
  std::string name_;
  std::mutex mu_;
  std::shared_ptr<const Schema> schema_;
  std::chrono::steady_clock::time_point loaded_at_{};
};

}  // namespace kv::gateway::rest

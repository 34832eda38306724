/*
 * Keeps one shared, immutable Schema built from the catalogue query. get() loads it lazily,
 * refresh() reloads it at most once per second, and load() swaps in a new pointer under mu_, so
 * readers keep the model they already hold.
 */
#include "rest/schema_cache.hpp"

#include "kv/log.hpp"

namespace kv::gateway::rest {

std::shared_ptr<const Schema> SchemaCache::get() {
  {
    std::lock_guard lock(mu_);
    if (schema_) return schema_;
  }
  // The database call runs without holding mu_, so concurrent callers may each load; the last swap
  // wins.
  load();
  std::lock_guard lock(mu_);
  // A failed first load yields an empty model, never null.
  return schema_ ? schema_ : std::make_shared<const Schema>();
}

std::shared_ptr<const Schema> SchemaCache::loaded() {
  std::lock_guard lock(mu_);
  return schema_;
}

bool SchemaCache::refresh() {
  {
    std::lock_guard lock(mu_);
    if (std::chrono::steady_clock::now() - loaded_at_ < std::chrono::seconds(1)) return false;
  }
  return load();
}

bool SchemaCache::load() {
  auto lease = pool_.acquire();
  if (!lease) return false;
  auto rows = (*lease)->exec_params(kCatalogQuery, {name_});
  if (!rows || rows->empty()) {
    kv::log::write(kv::log::Level::error, "gateway.rest", std::string("schema load failed: ") + (rows ? "no rows" : rows.error().message));
    return false;
  }
  // Parsing with exceptions off marks bad text as discarded instead of throwing.
  auto doc = nlohmann::json::parse(cell(*rows, 0, 0), nullptr, false);
  if (doc.is_discarded()) return false;
  auto fresh = std::make_shared<const Schema>(schema_from_catalog(name_, doc));
  std::lock_guard lock(mu_);
  schema_ = std::move(fresh);
  loaded_at_ = std::chrono::steady_clock::now();
  return true;
}

}  // namespace kv::gateway::rest

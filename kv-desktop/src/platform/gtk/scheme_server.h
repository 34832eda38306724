#pragma once
#include <webkit2/webkit2.h>

#include "app/worker_pool.h"
#include "asset/asset_table.h"

namespace kv::gtk {

// Answers the web view's kv:// requests from the asset table. The callback
// only queues the request: a worker resolves and decompresses it, and the
// answer goes back to WebKit on the main loop.
class SchemeServer {
 public:
  SchemeServer(const asset::AssetTable& table, app::WorkerPool& pool) : table_(table), pool_(pool) {}
  SchemeServer(const SchemeServer&) = delete;
  SchemeServer& operator=(const SchemeServer&) = delete;

  // Registers the scheme on `context`, marked secure and CORS-enabled (else
  // WebKit would not hand top-level loads and fetches to our handler).
  void install(WebKitWebContext* context);

 private:
  static void on_request(WebKitURISchemeRequest* request, gpointer self);
  const asset::AssetTable& table_;
  app::WorkerPool& pool_;
};

}  // namespace kv::gtk

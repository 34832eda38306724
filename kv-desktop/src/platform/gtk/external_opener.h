#pragma once
#include <functional>
#include <string>

#include "app/worker_pool.h"
#include "asset/asset_table.h"

namespace kv::gtk {

// Where links that ask for a new window go. The system's default handler
// cannot read kv:// addresses, so an embedded document is first written to a
// private folder and that file is handed over; web addresses go as they are.
class ExternalOpener {
 public:
  using Launcher = std::function<void(const std::string& uri)>;
  // Why a link opened nothing (unsupported scheme, not stored, not writable).
  using Refusal = std::function<void(const std::string& uri, const std::string& why)>;

  ExternalOpener(const asset::AssetTable& table, app::WorkerPool& pool, std::string folder,
                 Launcher launch, Refusal refuse);

  // Main thread. Every call ends in exactly one `launch` or `refuse`, on the
  // main thread. Unsupported schemes (about:, data:, file:, javascript:) are refused.
  void open(const std::string& uri);

  // Empties the folder of files left by an earlier run; creates it (0700).
  static void prepare_folder(const std::string& folder);

 private:
  const asset::AssetTable& table_;
  app::WorkerPool& pool_;
  std::string folder_;
  Launcher launch_;
  Refusal refuse_;
};

// File name for a stored document: the last segment of its key, never empty,
// never hidden, never a path.
std::string local_file_name(const std::string& served_key);

}  // namespace kv::gtk

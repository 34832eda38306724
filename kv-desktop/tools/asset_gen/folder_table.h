#pragma once
// An asset table built at run time from a folder by the generator's own steps
// (listing, Brotli streams, perfect index): the table a build over that folder
// would link, for programs that serve a folder without being rebuilt (the
// probe's server, the testdrive of the end-to-end scenarios).
#include <filesystem>
#include <memory>
#include <variant>

#include "asset/asset_table.h"
#include "asset_image.h"

namespace kv::assetgen {

class FolderTable {
 public:
  // Quality 5 compresses a few megabytes in well under a second; the
  // streams decode through the same code as the linked table's quality 11.
  static std::variant<std::unique_ptr<FolderTable>, Failure> load(const std::filesystem::path& root,
                                                                  int quality = 5);

  const asset::AssetTable& table() const { return table_; }
  std::size_t files() const { return view_.entries.size(); }

 private:
  FolderTable() = default;
  AssetImage image_;
  ImageView view_;
  asset::AssetTable table_;
};

}  // namespace kv::assetgen

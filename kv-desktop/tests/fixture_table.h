#pragma once
// An asset table built in memory from a handful of files, through the same
// code the generator uses for the real one.
#include <map>
#include <string>

#include "asset/asset_table.h"
#include "asset_image.h"

namespace kv::test {

class FixtureTable {
 public:
  // `broken` keys get a stream that does not decompress.
  explicit FixtureTable(std::map<std::string, std::string> files,
                        std::map<std::string, std::string> broken = {});
  const asset::AssetTable& table() const { return table_; }
  const std::string& contents(const std::string& key) const { return files_.at(key); }

 private:
  std::map<std::string, std::string> files_;
  assetgen::AssetImage image_;
  assetgen::ImageView view_;
  asset::AssetTable table_;
};

}  // namespace kv::test

/*
 * Builds an asset table in memory through the generator's own build_image, then keeps the image,
 * its view and the table as members so the fixture owns everything the table is built from. Files
 * listed under `broken` get a stream that fails to decode.
 */
#include "fixture_table.h"

#include <stdexcept>

#include "compress.h"

namespace kv::test {

FixtureTable::FixtureTable(std::map<std::string, std::string> files,
                           std::map<std::string, std::string> broken)
    : files_(std::move(files)) {
  std::vector<assetgen::SourceFile> sources;
  std::vector<std::string> compressed;
  // Sources and compressed streams are pushed in step, so index i in both names the same file.
  for (const auto& [key, bytes] : files_) {
    sources.push_back({key, bytes});
    compressed.push_back(assetgen::brotli_compress(bytes, 5));
  }
  for (const auto& [key, bytes] : broken) {
    std::string stream = assetgen::brotli_compress(bytes, 5);
    sources.push_back({key, bytes});
    // The source still records the full raw size, so only decoding fails, not the lookup.
    compressed.push_back(stream.substr(0, stream.size() / 2));  // cut short: cannot decode
  }
  auto built = assetgen::build_image(sources, compressed);
  // A failed build throws, so a bad fixture stops the test at construction.
  if (auto* f = std::get_if<assetgen::Failure>(&built)) throw std::runtime_error(f->message);
  image_ = std::move(std::get<assetgen::AssetImage>(built));
  view_ = assetgen::view_of(image_);
  table_ = view_.table();
}

}  // namespace kv::test

#pragma once
// The asset table as the generator builds it in memory, before it is
// written out as a linkable blob and index.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "asset/asset_table.h"

namespace kv::assetgen {

struct SourceFile {
  std::string key;       // "/" + path inside the folder, UTF-8, '/' separated
  std::string contents;  // raw bytes
};

struct EntryOffsets {
  std::size_t path_offset, path_len, data_offset, data_len, raw_len;
};

struct AssetImage {
  std::string blob;                  // every path and Brotli stream, back to back
  std::vector<EntryOffsets> entries;  // in slot order
  std::vector<std::uint32_t> displacement;
};

struct Failure {
  std::string message;
};

// Slot of every key (same order as `keys`) and the per-bucket seeds, or a
// failure when the keys repeat or no seed separates a bucket.
struct PerfectIndex {
  std::vector<std::uint32_t> displacement;
  std::vector<std::size_t> slot_of_key;
};
std::variant<PerfectIndex, Failure> build_perfect_index(const std::vector<std::string>& keys);

// `compressed[i]` is the Brotli stream of `files[i]`.
std::variant<AssetImage, Failure> build_image(const std::vector<SourceFile>& files,
                                              const std::vector<std::string>& compressed);

// A lookup view over an image held in memory (the linked table's twin).
struct ImageView {
  std::vector<asset::AssetEntry> entries;
  asset::AssetTable table() const { return {entries, displacement}; }
  std::vector<std::uint32_t> displacement;
};
ImageView view_of(const AssetImage& image);

}  // namespace kv::assetgen

#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kv::asset {

// One stored file: where its path text and its Brotli stream sit in the
// linked blob, and the size the stream decodes to (so a request allocates
// once and decodes in one call). Entries are ordered by perfect-hash slot.
struct AssetEntry {
  const char* path;
  std::size_t path_len;
  const char* data;
  std::size_t data_len;
  std::size_t raw_len;

  std::string_view path_view() const { return {path, path_len}; }
  std::string_view data_view() const { return {data, data_len}; }
};

// Immutable view of a table; safe to share between threads.
struct AssetTable {
  std::span<const AssetEntry> entries;
  std::span<const std::uint32_t> displacement;

  // Exact, case-sensitive match of a key such as "/assets/app.js".
  const AssetEntry* find(std::string_view key) const;
};

// The table linked into this program by the build.
const AssetTable& embedded_table();

}  // namespace kv::asset

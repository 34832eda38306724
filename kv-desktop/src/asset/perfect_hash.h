#pragma once
// Hash-and-displace perfect hashing over the asset paths. The generator and
// the runtime lookup must agree bit for bit, so both use this header.
#include <cstdint>
#include <span>
#include <string_view>

namespace kv::asset {

inline std::uint64_t path_hash(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ull ^ (seed * 0x9e3779b97f4a7c15ull);
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  // FNV alone mixes the last bytes poorly; a 64-bit finaliser spreads them.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

inline std::size_t bucket_of(std::string_view key, std::size_t bucket_count) {
  return static_cast<std::size_t>(path_hash(key, 0) % bucket_count);
}

// Slot of `key` in a table of `slot_count` entries; only meaningful for keys
// the index was built from, so callers compare the stored path afterwards.
inline std::size_t slot_of(std::string_view key, std::span<const std::uint32_t> displacement,
                           std::size_t slot_count) {
  std::uint32_t d = displacement[bucket_of(key, displacement.size())];
  return static_cast<std::size_t>(path_hash(key, d) % slot_count);
}

}  // namespace kv::asset

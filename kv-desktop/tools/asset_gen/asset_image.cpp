/*
 * Builds the in-memory asset image: a minimal perfect hash over the asset paths, then one blob of
 * paths and compressed streams in slot order. build_perfect_index splits keys into buckets with
 * asset::bucket_of. It places the fullest buckets first, and for each bucket keeps in displacement
 * a seed under which asset::path_hash sends every member to its own free slot. build_image inverts
 * the key-to-slot map so entry j describes the key in slot j. view_of turns the stored offsets
 * into pointers into that blob.
 */
#include "asset_image.h"

#include <algorithm>
#include <numeric>
#include <unordered_set>

#include "asset/perfect_hash.h"

namespace kv::assetgen {

std::variant<PerfectIndex, Failure> build_perfect_index(const std::vector<std::string>& keys) {
  const std::size_t n = keys.size();
  {
    // Equal keys would land on the same slot under every seed, so the seed search could never
    // succeed; rejecting them here gives a clear message instead.
    std::unordered_set<std::string_view> seen;
    for (const std::string& k : keys)
      if (!seen.insert(k).second) return Failure{"duplicate asset path " + k};
  }
  // About three keys a bucket: small seeds are found fast and the seed
  // array stays a third of the entry count.
  const std::size_t bucket_count = std::max<std::size_t>(1, (n + 2) / 3);
  // For example, 10 keys give (10 + 2) / 3 = 4 buckets, and zero keys still give one bucket, which
  // stays empty.
  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < n; ++i) buckets[asset::bucket_of(keys[i], bucket_count)].push_back(i);

  std::vector<std::size_t> order(bucket_count);
  std::iota(order.begin(), order.end(), 0);
  // Largest buckets go first, while most slots are still free; the stable sort keeps equal-sized
  // buckets in index order, so equal inputs give the same index.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  PerfectIndex index;
  index.displacement.assign(bucket_count, 0);
  index.slot_of_key.assign(n, 0);
  std::vector<bool> taken(n, false);
  std::vector<std::size_t> slots;
  constexpr std::uint32_t kMaxSeed = 1u << 24;

  for (std::size_t b : order) {
    const auto& members = buckets[b];
    if (members.empty()) break;  // sorted by size: the rest are empty too
    bool placed = false;
    for (std::uint32_t seed = 1; seed < kMaxSeed && !placed; ++seed) {
      slots.clear();
      placed = true;
      for (std::size_t k : members) {
        // n is nonzero whenever this runs: with no keys, every bucket is empty and the loop breaks
        // first.
        std::size_t s = static_cast<std::size_t>(asset::path_hash(keys[k], seed) % n);
        // A slot is refused if an earlier bucket holds it, or if another member of this bucket
        // already chose it in this attempt.
        if (taken[s] || std::find(slots.begin(), slots.end(), s) != slots.end()) {
          placed = false;
          break;
        }
        slots.push_back(s);
      }
      // Slots are committed only once the whole bucket fits, so a failed seed leaves taken
      // untouched.
      if (placed) {
        index.displacement[b] = seed;
        for (std::size_t j = 0; j < members.size(); ++j) {
          taken[slots[j]] = true;
          index.slot_of_key[members[j]] = slots[j];
        }
      }
    }
    if (!placed) return Failure{"no perfect-hash seed found for a bucket of " +
                                std::to_string(members.size()) + " paths"};
  }
  return index;
}

std::variant<AssetImage, Failure> build_image(const std::vector<SourceFile>& files,
                                              const std::vector<std::string>& compressed) {
  std::vector<std::string> keys;
  keys.reserve(files.size());
  for (const SourceFile& f : files) keys.push_back(f.key);
  auto built = build_perfect_index(keys);
  if (auto* failure = std::get_if<Failure>(&built)) return *failure;
  auto& index = std::get<PerfectIndex>(built);

  std::vector<std::size_t> key_at_slot(files.size());
  // Inverts slot_of_key: if keys 0, 1 and 2 get slots {2, 0, 1}, then key_at_slot is {1, 2, 0}.
  for (std::size_t k = 0; k < files.size(); ++k) key_at_slot[index.slot_of_key[k]] = k;

  AssetImage image;
  image.displacement = std::move(index.displacement);
  for (std::size_t k : key_at_slot) {
    // A 5-byte path with a 12-byte stream at the start of the blob gets path_offset 0 and
    // data_offset 5, and the next entry starts at 17; compressed needs one stream per file, in
    // order.
    EntryOffsets e{};
    e.path_offset = image.blob.size();
    e.path_len = files[k].key.size();
    image.blob += files[k].key;
    e.data_offset = image.blob.size();
    e.data_len = compressed[k].size();
    e.raw_len = files[k].contents.size();
    image.blob += compressed[k];
    image.entries.push_back(e);
  }
  return image;
}

ImageView view_of(const AssetImage& image) {
  ImageView view;
  view.displacement = image.displacement;
  // These pointers hold only while image lives and its blob is left unchanged.
  const char* base = image.blob.data();
  for (const EntryOffsets& e : image.entries)
    view.entries.push_back({base + e.path_offset, e.path_len, base + e.data_offset, e.data_len, e.raw_len});
  return view;
}

}  // namespace kv::assetgen

/*
 * Looks a key up by its perfect-hash slot, then confirms it by comparing the stored path, since
 * every key maps to some slot.
 */
#include "asset/asset_table.h"

#include "asset/perfect_hash.h"

namespace kv::asset {

const AssetEntry* AssetTable::find(std::string_view key) const {
  if (entries.empty() || displacement.empty()) return nullptr;
  const AssetEntry& e = entries[slot_of(key, displacement, entries.size())];
  return e.path_view() == key ? &e : nullptr;
}

}  // namespace kv::asset

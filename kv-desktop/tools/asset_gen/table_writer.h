#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "asset_image.h"

namespace kv::assetgen {

// Writes `<out>/assets.bin` (the blob), `<out>/assets.S` (links the blob by
// .incbin under `symbol`) and `<out>/assets_index.cpp` (entries and seeds).
// Files whose contents would not change are left untouched, so the build
// only recompiles what a change of the folder really changed.
std::optional<Failure> write_table(const AssetImage& image, const std::filesystem::path& out,
                                   const std::string& symbol, const std::string& source_note);

// Replaces `file` only when `contents` differ; true when it wrote.
bool write_if_changed(const std::filesystem::path& file, const std::string& contents,
                      std::optional<Failure>& failure);

}  // namespace kv::assetgen

#pragma once
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "asset_image.h"

namespace kv::assetgen {

struct FolderEntry {
  std::string key;
  std::filesystem::path file;
  std::uintmax_t size = 0;
  long long mtime_ns = 0;
};

// Every regular file under `root` (symbolic links followed), sorted by key.
std::variant<std::vector<FolderEntry>, Failure> list_folder(const std::filesystem::path& root);

// Reads one file whole.
std::variant<std::string, Failure> read_file(const std::filesystem::path& file);

}  // namespace kv::assetgen

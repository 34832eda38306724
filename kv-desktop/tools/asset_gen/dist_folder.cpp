/*
 * Lists every regular file under a root folder with its key, byte size and write time in
 * nanoseconds, and reads single files whole. Errors come back as a Failure value through
 * error_code overloads rather than exceptions.
 */
#include "dist_folder.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

namespace kv::assetgen {
namespace fs = std::filesystem;

std::variant<std::vector<FolderEntry>, Failure> list_folder(const fs::path& root) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return Failure{"not a folder: " + root.string()};
  std::vector<FolderEntry> out;
  fs::recursive_directory_iterator it(root, fs::directory_options::follow_directory_symlink, ec);
  if (ec) return Failure{"cannot read " + root.string() + ": " + ec.message()};
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return Failure{"cannot read " + root.string() + ": " + ec.message()};
    if (!it->is_regular_file(ec)) continue;
    FolderEntry e;
    e.file = it->path();
    // On Linux paths are bytes; the web build writes UTF-8 names.
    e.key = "/" + it->path().lexically_relative(root).generic_string();
    e.size = it->file_size(ec);
    auto t = it->last_write_time(ec);
    e.mtime_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    out.push_back(std::move(e));
  }
  // Directory iteration order is unspecified, so sorting by key makes the listing, and all built
  // from it, repeatable.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  return out;
}

std::variant<std::string, Failure> read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Failure{"cannot open " + file.string()};
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return Failure{"cannot read " + file.string()};
  return std::move(buffer).str();
}

}  // namespace kv::assetgen

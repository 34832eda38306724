/*
 * Builds a FolderTable from a folder at run time by the generator's own steps: list, read each
 * file, compress it at the given quality, build the image, then make the view and table over it.
 * The first failing step returns its Failure and no table, and an empty folder is a failure too.
 */
#include "folder_table.h"

#include "compress.h"
#include "dist_folder.h"

namespace kv::assetgen {

std::variant<std::unique_ptr<FolderTable>, Failure> FolderTable::load(const std::filesystem::path& root,
                                                                      int quality) {
  auto listed = list_folder(root);
  if (auto* f = std::get_if<Failure>(&listed)) return *f;
  const auto& listing = std::get<std::vector<FolderEntry>>(listed);
  if (listing.empty()) return Failure{"no files in " + root.string()};

  std::vector<SourceFile> files;
  std::vector<std::string> compressed;
  files.reserve(listing.size());
  compressed.reserve(listing.size());
  for (const FolderEntry& entry : listing) {
    auto bytes = read_file(entry.file);
    if (auto* f = std::get_if<Failure>(&bytes)) return *f;
    files.push_back({entry.key, std::move(std::get<std::string>(bytes))});
    // Stream i pairs with files[i], as build_image expects.
    compressed.push_back(brotli_compress(files.back().contents, quality));
    if (compressed.back().empty()) return Failure{"the Brotli encoder failed on " + entry.key};
  }
  auto built = build_image(files, compressed);
  if (auto* f = std::get_if<Failure>(&built)) return *f;

  // Held behind a pointer: the view and the table point into the image.
  std::unique_ptr<FolderTable> table(new FolderTable);
  table->image_ = std::move(std::get<AssetImage>(built));
  // view_of runs on image_ after the move, so the view's pointers go into the blob this object
  // keeps. The table is made last, from the finished view.
  table->view_ = view_of(table->image_);
  table->table_ = table->view_.table();
  return table;
}

}  // namespace kv::assetgen

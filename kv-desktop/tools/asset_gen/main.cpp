// kv-asset-gen: turns a web distribution folder into the linkable asset table.
//
//   kv-asset-gen --dist DIR --out DIR --symbol NAME [--quality 0-11] [--jobs N]
//
// Runs on every build. When the folder's listing (paths, sizes, times) is the
// one of the last run it exits at once; otherwise it compresses what changed
// (compressed streams are cached by content digest) and rewrites only the
// outputs whose bytes differ.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "compress.h"
#include "dist_folder.h"
#include "table_writer.h"
#include "util/sha256.h"

namespace fs = std::filesystem;
using namespace kv::assetgen;

namespace {

struct Options {
  fs::path dist, out;
  std::string symbol = "kv_asset_blob";
  int quality = 11;
  unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
};

int fail(const std::string& message) {
  std::fprintf(stderr, "kv-asset-gen: %s\n", message.c_str());
  return 1;
}

bool parse(int argc, char** argv, Options& o, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) {
      error = "missing value after " + a;
      return false;
    }
    std::string v = argv[++i];
    if (a == "--dist") o.dist = v;
    else if (a == "--out") o.out = v;
    else if (a == "--symbol") o.symbol = v;
    else if (a == "--quality") o.quality = std::atoi(v.c_str());
    else if (a == "--jobs") o.jobs = static_cast<unsigned>(std::max(1, std::atoi(v.c_str())));
    else {
      error = "unknown option " + a;
      return false;
    }
  }
  if (o.dist.empty() || o.out.empty()) error = "usage: kv-asset-gen --dist DIR --out DIR [--symbol NAME] [--quality 0-11] [--jobs N]";
  else if (o.quality < 0 || o.quality > 11) error = "--quality must be 0-11";
  return error.empty();
}

std::string manifest_of(const Options& o, const std::vector<FolderEntry>& files) {
  std::string m = "kv-asset-gen 1 quality=" + std::to_string(o.quality) + " symbol=" + o.symbol +
                  " dist=" + fs::absolute(o.dist).string() + "\n";
  for (const FolderEntry& f : files)
    m += f.key + "\t" + std::to_string(f.size) + "\t" + std::to_string(f.mtime_ns) + "\n";
  return m;
}

bool outputs_present(const fs::path& out) {
  for (const char* name : {"assets.bin", "assets.S", "assets_index.cpp"})
    if (!fs::exists(out / name)) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::string error;
  if (!parse(argc, argv, o, error)) return fail(error);

  // A folder that does not exist yet (the web app is built after a first
  // native build on a fresh checkout) gives an empty table and a warning;
  // the next build picks the files up.
  std::vector<FolderEntry> listing;
  if (std::error_code ec; !fs::exists(o.dist, ec)) {
    std::fprintf(stderr, "kv-asset-gen: warning: %s does not exist; the asset table is empty\n",
                 o.dist.string().c_str());
  } else {
    auto listed = list_folder(o.dist);
    if (auto* f = std::get_if<Failure>(&listed)) return fail(f->message);
    listing = std::move(std::get<std::vector<FolderEntry>>(listed));
  }

  const fs::path manifest_file = o.out / "manifest.txt";
  const std::string manifest = manifest_of(o, listing);
  if (outputs_present(o.out)) {
    auto old = read_file(manifest_file);
    if (auto* text = std::get_if<std::string>(&old); text && *text == manifest) return 0;
  }

  std::vector<SourceFile> files(listing.size());
  for (std::size_t i = 0; i < listing.size(); ++i) {
    auto bytes = read_file(listing[i].file);
    if (auto* f = std::get_if<Failure>(&bytes)) return fail(f->message);
    files[i] = {listing[i].key, std::move(std::get<std::string>(bytes))};
  }

  const fs::path cache = o.out / "brotli-cache";
  std::error_code ec;
  fs::create_directories(cache, ec);
  std::vector<std::string> compressed(files.size());
  std::vector<std::string> cache_names(files.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> broken{false};
  auto work = [&] {
    for (std::size_t i; (i = next++) < files.size() && !broken;) {
      cache_names[i] = kv::sha256_hex(files[i].contents) + "-q" + std::to_string(o.quality) + ".br";
      const fs::path cached = cache / cache_names[i];
      if (auto hit = read_file(cached); std::holds_alternative<std::string>(hit)) {
        compressed[i] = std::move(std::get<std::string>(hit));
        continue;
      }
      compressed[i] = brotli_compress(files[i].contents, o.quality);
      if (compressed[i].empty()) {
        broken = true;
        continue;
      }
      std::optional<Failure> ignored;  // a cache that cannot be written only costs time
      write_if_changed(cached, compressed[i], ignored);
    }
  };
  std::vector<std::thread> workers;
  for (unsigned j = 1; j < o.jobs; ++j) workers.emplace_back(work);
  work();
  for (auto& t : workers) t.join();
  if (broken) return fail("the Brotli encoder failed");

  // Drop cached streams of files that are gone, so the cache cannot grow
  // without bound across many web builds.
  std::set<std::string> used(cache_names.begin(), cache_names.end());
  for (const auto& e : fs::directory_iterator(cache, ec))
    if (!used.count(e.path().filename().string())) fs::remove(e.path(), ec);

  auto built = build_image(files, compressed);
  if (auto* f = std::get_if<Failure>(&built)) return fail(f->message);
  const auto& image = std::get<AssetImage>(built);

  if (auto f = write_table(image, o.out, o.symbol, fs::absolute(o.dist).filename().string()))
    return fail(f->message);
  std::optional<Failure> failure;
  write_if_changed(manifest_file, manifest, failure);
  if (failure) return fail(failure->message);

  std::size_t raw = 0;
  for (const auto& f : files) raw += f.contents.size();
  std::printf("kv-asset-gen: %zu files, %zu bytes, %zu compressed\n", files.size(), raw,
              image.blob.size());
  return 0;
}

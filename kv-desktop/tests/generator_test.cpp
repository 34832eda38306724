// The table generator: a perfect index over thousands of paths, and the
// command-line tool's incremental behaviour on a real folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "asset/brotli_stream.h"
#include "asset_image.h"
#include "compress.h"
#include "dist_folder.h"

namespace fs = std::filesystem;
using namespace kv::assetgen;

namespace {

// Keys combine 7 folders, 7 names (some non-ASCII, one with a space) and 6 extensions; the "-i"
// suffix makes every key unique. For i = 3: folder 3 is "/ar/", name (3/7)%7 = 0 is "chunk",
// extension 3%6 = 3 is ".css", giving "/ar/chunk-3.css".
std::vector<SourceFile> many_files(std::size_t n) {
  static const char* kDirs[] = {"/charting_library/bundles/", "/img/instruments/", "/ru/", "/ar/",
                                "/zh/", "/assets/", "/"};
  static const char* kNames[] = {"chunk", "рынки", "الأسواق", "市场", "icon", "a b", "x"};
  static const char* kExts[] = {".js", ".svg", ".html", ".css", "", ".woff2"};
  std::vector<SourceFile> files;
  for (std::size_t i = 0; i < n; ++i) {
    std::string key = std::string(kDirs[i % 7]) + kNames[(i / 7) % 7] + "-" + std::to_string(i) +
                      kExts[i % 6];
    files.push_back({key, "content of " + key});
  }
  return files;
}

// A set of n distinct slots whose largest is below n must be exactly 0..n-1: the index is a
// permutation with no gaps or collisions.
TEST(PerfectIndex, SeveralThousandPathsGetDistinctSlots) {
  auto files = many_files(6000);
  std::vector<std::string> keys;
  for (auto& f : files) keys.push_back(f.key);
  auto built = build_perfect_index(keys);
  ASSERT_TRUE(std::holds_alternative<PerfectIndex>(built)) << std::get<Failure>(built).message;
  const auto& index = std::get<PerfectIndex>(built);
  std::set<std::size_t> slots(index.slot_of_key.begin(), index.slot_of_key.end());
  EXPECT_EQ(slots.size(), keys.size());
  EXPECT_LT(*slots.rbegin(), keys.size());
}

// Each key must lead back to its own entry with the right path, raw length and decodable contents.
TEST(PerfectIndex, FindsEveryPathAndNothingElse) {
  auto files = many_files(4000);
  std::vector<std::string> compressed;
  for (auto& f : files) compressed.push_back(brotli_compress(f.contents, 1));
  auto built = build_image(files, compressed);
  ASSERT_TRUE(std::holds_alternative<AssetImage>(built));
  auto view = view_of(std::get<AssetImage>(built));
  auto table = view.table();
  for (const auto& f : files) {
    const auto* e = table.find(f.key);
    ASSERT_NE(e, nullptr) << f.key;
    EXPECT_EQ(e->path_view(), f.key);
    EXPECT_EQ(e->raw_len, f.contents.size());
    EXPECT_EQ(kv::asset::brotli_decompress(e->data_view(), e->raw_len), f.contents);
  }
  // Near misses: key 3 lives under "/ar/" as a .css file and key 0 under
  // "/charting_library/bundles/", so these paths must miss.
  for (std::string missing : {"", "/", "/index.html", "/ru/рынки-3.html", "/assets/chunk-0.js"}) {
    EXPECT_EQ(table.find(missing), nullptr) << missing;
  }
  // Every 97th key is altered at either end; any hit would mean the table accepts a partial match.
  for (std::size_t i = 0; i < files.size(); i += 97) {
    EXPECT_EQ(table.find(files[i].key + "x"), nullptr);
    EXPECT_EQ(table.find(files[i].key.substr(1)), nullptr);  // lookup is exact: no leading "/"
  }
}

// Duplicate keys fail the build, while no files at all still give a usable table in which every
// lookup misses.
TEST(PerfectIndex, RefusesDuplicatePathsAndCopesWithNone) {
  EXPECT_TRUE(std::holds_alternative<Failure>(build_perfect_index({"/a", "/b", "/a"})));
  auto empty = build_image({}, {});
  ASSERT_TRUE(std::holds_alternative<AssetImage>(empty));
  auto view = view_of(std::get<AssetImage>(empty));
  EXPECT_EQ(view.table().find("/index.html"), nullptr);
}

// --- the tool on a folder ---------------------------------------------------

class GeneratorTool : public testing::Test {
 protected:
  // The temp root carries the process id so that parallel runs do not collide, and remove_all
  // clears leftovers from an earlier crash.
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("kv-gen-test-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(dist() / "assets");
    fs::create_directories(dist() / "ru");
    write(dist() / "index.html", "<!doctype html>index");
    write(dist() / "assets" / "app.js", "console.log('app')");
    write(dist() / "ru" / "рынки.html", "<!doctype html>рынки");
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path dist() const { return root_ / "dist"; }
  fs::path out() const { return root_ / "out"; }
  static void write(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

  // Runs the tool at KV_ASSET_GEN through the shell with single-quoted paths and stdout discarded;
  // the result is std::system's status, 0 on success.
  int run() const {
    std::string cmd = std::string(KV_ASSET_GEN) + " --dist '" + dist().string() + "' --out '" +
                      out().string() + "' --symbol kv_test_blob --quality 4 >/dev/null";
    return std::system(cmd.c_str());
  }
  // read_file gives a variant; std::get throws when it holds an error, which fails the test.
  std::string read(const std::string& name) const {
    return std::get<std::string>(read_file(out() / name));
  }
  fs::file_time_type stamp(const std::string& name) const { return fs::last_write_time(out() / name); }

  fs::path root_;
};

TEST_F(GeneratorTool, RewritesOnlyWhenTheFolderChanges) {
  ASSERT_EQ(run(), 0);
  const std::string blob = read("assets.bin");
  const std::string index = read("assets_index.cpp");
  EXPECT_NE(blob.find("/ru/рынки.html"), std::string::npos);  // names stored as UTF-8
  EXPECT_NE(index.find("kv_test_blob"), std::string::npos);
  EXPECT_NE(read("assets.S").find(".incbin"), std::string::npos);

  // Outputs dated far back: any rewrite, however soon, shows as a new date.
  const auto long_ago = stamp("assets.bin") - std::chrono::hours(24);
  // Back-dating by a day makes any rewrite visible even within the file system's timestamp
  // resolution.
  for (const char* name : {"assets.bin", "assets.S", "assets_index.cpp"}) fs::last_write_time(out() / name, long_ago);
  ASSERT_EQ(run(), 0);
  for (const char* name : {"assets.bin", "assets.S", "assets_index.cpp"})
    EXPECT_EQ(stamp(name), long_ago) << name << ": an unchanged folder must not touch the outputs";

  // Changed contents must reach the blob.
  write(dist() / "assets" / "app.js", "console.log('changed')");
  ASSERT_EQ(run(), 0);
  EXPECT_NE(read("assets.bin"), blob);
  EXPECT_NE(read("assets.S"), "") ;

  // A new file changes the index source as well as the blob.
  write(dist() / "assets" / "new.js", "console.log('new')");
  ASSERT_EQ(run(), 0);
  EXPECT_NE(read("assets.bin").find("/assets/new.js"), std::string::npos);
  EXPECT_NE(read("assets_index.cpp"), index);

  // A removed file must drop out of the blob on the next run.
  fs::remove(dist() / "assets" / "new.js");
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(read("assets.bin").find("/assets/new.js"), std::string::npos);
}

// A missing folder is not an error: the tool exits 0, says the folder does not exist and writes an
// empty assets.bin, then fills it once the folder comes back.
TEST_F(GeneratorTool, MissingFolderGivesAnEmptyTableUntilItAppears) {
  const fs::path real_dist = dist();
  fs::rename(real_dist, root_ / "later");
  std::string cmd = std::string(KV_ASSET_GEN) + " --dist '" + real_dist.string() + "' --out '" +
                    out().string() + "' 2>&1";
  // popen with 2>&1 captures the tool's stderr, so the warning text can be checked.
  FILE* p = popen(cmd.c_str(), "r");
  char buf[512] = {};
  std::string text;
  while (fgets(buf, sizeof buf, p)) text += buf;
  EXPECT_EQ(pclose(p), 0);
  EXPECT_NE(text.find("does not exist"), std::string::npos) << text;
  EXPECT_EQ(read("assets.bin"), "");

  fs::rename(root_ / "later", real_dist);
  ASSERT_EQ(run(), 0);
  EXPECT_NE(read("assets.bin").find("/index.html"), std::string::npos);
}

// A regular file given as the folder must fail with a non-zero exit and a "not a folder" message.
TEST_F(GeneratorTool, RefusesAFileInPlaceOfTheFolder) {
  std::string cmd = std::string(KV_ASSET_GEN) + " --dist '" + (dist() / "index.html").string() +
                    "' --out '" + out().string() + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  char buf[512] = {};
  std::string text;
  while (fgets(buf, sizeof buf, p)) text += buf;
  EXPECT_NE(pclose(p), 0);
  EXPECT_NE(text.find("not a folder"), std::string::npos) << text;
}

}  // namespace

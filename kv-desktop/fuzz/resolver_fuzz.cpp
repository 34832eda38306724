// libFuzzer target: any byte string as a request URL. Resolution must never
// fail while /index.html is stored, must answer with a stored file's exact
// bytes, and the decoded request path must be valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <variant>

#include "asset/asset_server.h"
#include "asset/content_type.h"
#include "asset/request_path.h"
#include "asset_image.h"
#include "compress.h"

namespace {

struct Site {
  std::map<std::string, std::string> files{
      {"/index.html", "<!doctype html><title>shell</title>"},
      {"/dozezevud.html", "<!DOCTYPE html><p>entry</p>"},
      {"/en.html", "<p>en</p>"},
      {"/en/markets.html", "\x89PNG\r\n\x1a\nnot really"},
      {"/ru/рынки.html", "<html>рынки</html>"},
      {"/docs/index.html", "%PDF-1.4"},
      {"/a.svg", "<?xml version=\"1.0\"?><svg/>"},
      {"/_headers", "/*\n  X-Frame-Options: DENY\n"},
  };
  kv::assetgen::AssetImage image;
  kv::assetgen::ImageView view;

  Site() {
    std::vector<kv::assetgen::SourceFile> sources;
    std::vector<std::string> compressed;
    for (const auto& [key, bytes] : files) {
      sources.push_back({key, bytes});
      compressed.push_back(kv::assetgen::brotli_compress(bytes, 5));
    }
    image = std::get<kv::assetgen::AssetImage>(kv::assetgen::build_image(sources, compressed));
    view = kv::assetgen::view_of(image);
  }
};

const Site& site() {
  static const Site s;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const Site& s = site();

  std::string path = kv::asset::request_path_of(input);
  if (kv::asset::utf8_lossy(path) != path) std::abort();

  auto result = kv::asset::resolve(s.view.table(), input);
  auto* answer = std::get_if<kv::asset::AssetResponse>(&result);
  if (!answer) std::abort();
  auto stored = s.files.find(answer->served_key);
  if (stored == s.files.end() || stored->second != answer->body) std::abort();
  if (answer->allow_origin != "kv://localhost" || answer->content_type.empty()) std::abort();

  // Also as a body and a path of its own, for the sniffing tables.
  if (kv::asset::content_type_for(input, input).empty()) std::abort();
  return 0;
}

// kv-asset-probe: answers requests from an asset table exactly as the shell
// does, without a window.
//
//   kv-asset-probe [--site DIR] URL [--body]   prints what one URL serves
//   kv-asset-probe [--site DIR] --serve PORT   serves every request over HTTP
//                                              on 127.0.0.1 (0: a free port)
//
// The table is the one linked into this binary, or with --site the table a
// build over DIR would link, made at start.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "asset/asset_server.h"
#include "folder_table.h"
#include "probe/http_serve.h"
#include "util/sha256.h"

namespace {

constexpr const char* kUsage =
    "usage: kv-asset-probe [--site DIR] URL [--body]\n"
    "       kv-asset-probe [--site DIR] --serve PORT\n"
    "  e.g. kv-asset-probe kv://localhost/dozezevud.html\n";

struct Options {
  const char* url = nullptr;
  const char* site = nullptr;
  std::optional<long> serve_port;
  bool body = false;
};

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--body") {
      o.body = true;
    } else if (a == "--site" && i + 1 < argc) {
      o.site = argv[++i];
    } else if (a == "--serve" && i + 1 < argc) {
      char* end = nullptr;
      long port = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || port < 0 || port > 65535) return false;
      o.serve_port = port;
    } else if (!o.url && !a.starts_with("--")) {
      o.url = argv[i];
    } else {
      return false;
    }
  }
  return o.serve_port ? !o.url && !o.body : o.url != nullptr;
}

int print_one(const kv::asset::AssetTable& table, const char* url, bool body) {
  auto result = kv::asset::resolve(table, url);
  if (auto* error = std::get_if<kv::asset::ResolveError>(&result)) {
    std::fprintf(stderr, "kv-asset-probe: %s\n", error->message.c_str());
    return 1;
  }
  const auto& r = std::get<kv::asset::AssetResponse>(result);
  if (body) {
    std::fwrite(r.body.data(), 1, r.body.size(), stdout);
    return std::ferror(stdout) ? 1 : 0;
  }
  std::printf("status: %d\n", r.status);
  std::printf("content-type: %.*s\n", static_cast<int>(r.content_type.size()), r.content_type.data());
  std::printf("access-control-allow-origin: %.*s\n", static_cast<int>(r.allow_origin.size()),
              r.allow_origin.data());
  std::printf("bytes: %zu\n", r.body.size());
  std::printf("sha256: %s\n", kv::sha256_hex(r.body).c_str());
  std::printf("served-from: %s\n", r.served_key.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::unique_ptr<kv::assetgen::FolderTable> site;
  if (o.site) {
    auto loaded = kv::assetgen::FolderTable::load(o.site);
    if (auto* f = std::get_if<kv::assetgen::Failure>(&loaded)) {
      std::fprintf(stderr, "kv-asset-probe: %s\n", f->message.c_str());
      return 1;
    }
    site = std::move(std::get<std::unique_ptr<kv::assetgen::FolderTable>>(loaded));
  }
  const kv::asset::AssetTable& table = site ? site->table() : kv::asset::embedded_table();
  if (o.serve_port) return kv::probe::serve(table, static_cast<std::uint16_t>(*o.serve_port));
  return print_one(table, o.url, o.body);
}

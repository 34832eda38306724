// kv-asset-probe URL [--body]: resolves one URL against the table linked into
// this binary exactly as the shell answers it, and prints what it would serve.
#include <cstdio>
#include <cstring>
#include <string_view>
#include <variant>

#include "asset/asset_server.h"
#include "util/sha256.h"

int main(int argc, char** argv) {
  const char* url = nullptr;
  bool body = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--body") == 0) body = true;
    else if (!url) url = argv[i];
    else url = nullptr, i = argc;  // a second URL is a usage error
  }
  if (!url) {
    std::fprintf(stderr, "usage: kv-asset-probe URL [--body]\n  e.g. kv-asset-probe kv://localhost/dozezevud.html\n");
    return 2;
  }
  auto result = kv::asset::resolve(kv::asset::embedded_table(), url);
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

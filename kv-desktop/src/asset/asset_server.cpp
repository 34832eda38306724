#include "asset/asset_server.h"

#include "asset/brotli_stream.h"
#include "asset/content_type.h"
#include "asset/origin.h"
#include "asset/request_path.h"

namespace kv::asset {

ResolveResult resolve(const AssetTable& table, std::string_view url) {
  std::string path = request_path_of(url);
  // Nearly every request is an exact hit, so each fallback key is only
  // spelled out once the one before it missed.
  std::string key;
  for (int candidate = 0; candidate < 4; ++candidate) {
    switch (candidate) {
      case 0: key = "/" + path; break;
      case 1: key = "/" + path + ".html"; break;
      case 2: key = "/" + path + "/index.html"; break;
      default: key = "/index.html"; break;
    }
    const AssetEntry* entry = table.find(key);
    if (!entry) continue;
    auto body = brotli_decompress(entry->data_view(), entry->raw_len);
    if (!body) continue;
    AssetResponse r;
    r.content_type = content_type_for(path, *body);
    r.allow_origin = kOrigin;
    r.body = std::move(*body);
    r.request_path = std::move(path);
    r.served_key = std::move(key);
    return r;
  }
  return ResolveError{"no stored asset answers \"" + path + "\" and /index.html is not stored"};
}

}  // namespace kv::asset

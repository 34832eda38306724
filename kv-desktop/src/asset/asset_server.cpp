#include "asset/asset_server.h"

#include <array>

#include "asset/brotli_stream.h"
#include "asset/content_type.h"
#include "asset/origin.h"
#include "asset/request_path.h"

namespace kv::asset {

ResolveResult resolve(const AssetTable& table, std::string_view url) {
  std::string path = request_path_of(url);
  const std::array<std::string, 4> candidates{
      "/" + path,
      "/" + path + ".html",
      "/" + path + "/index.html",
      "/index.html",
  };
  for (const std::string& key : candidates) {
    const AssetEntry* entry = table.find(key);
    if (!entry) continue;
    auto body = brotli_decompress(entry->data_view());
    if (!body) continue;
    AssetResponse r;
    r.content_type = content_type_for(path, *body);
    r.allow_origin = kOrigin;
    r.body = std::move(*body);
    r.request_path = std::move(path);
    r.served_key = key;
    return r;
  }
  return ResolveError{"no stored asset answers \"" + path + "\" and /index.html is not stored"};
}

}  // namespace kv::asset

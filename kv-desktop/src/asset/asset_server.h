#pragma once
#include <string>
#include <string_view>
#include <variant>

#include "asset/asset_table.h"

namespace kv::asset {

struct AssetResponse {
  int status = 200;
  std::string_view content_type;
  std::string_view allow_origin;
  std::string body;
  std::string request_path;  // after decoding, before any fallback
  std::string served_key;    // the table key that answered
};

struct ResolveError {
  std::string message;
};

using ResolveResult = std::variant<AssetResponse, ResolveError>;

// Answers one request URL from `table`: exact key, then "<path>.html",
// "<path>/index.html" and "/index.html", each tried until one is stored and
// decompresses. The body is decompressed afresh into a buffer of this call,
// allocated once at the size the table records.
ResolveResult resolve(const AssetTable& table, std::string_view url);

}  // namespace kv::asset

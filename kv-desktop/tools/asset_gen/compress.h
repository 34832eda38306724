#pragma once
#include <string>
#include <string_view>

namespace kv::assetgen {

// One Brotli stream of `bytes` at `quality` (0-11) with the default 4 MiB
// window; empty string only when the encoder fails.
std::string brotli_compress(std::string_view bytes, int quality);

}  // namespace kv::assetgen

#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kv::asset {

// Decodes one complete Brotli stream. Empty optional when the bytes are not
// exactly one valid stream (corrupt, truncated, or followed by extra bytes).
std::optional<std::string> brotli_decompress(std::string_view compressed);

}  // namespace kv::asset

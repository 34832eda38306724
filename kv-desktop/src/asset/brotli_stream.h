#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kv::asset {

// Decodes one complete Brotli stream. Empty optional when the bytes are not
// exactly one valid stream (corrupt, truncated, or followed by extra bytes).
std::optional<std::string> brotli_decompress(std::string_view compressed);

// The same for a stream whose decoded size is known (the table stores it):
// one allocation of that size and one decoder call. Empty optional also when
// the stream decodes to any other size.
std::optional<std::string> brotli_decompress(std::string_view compressed, std::size_t decoded_size);

}  // namespace kv::asset

#include "asset/brotli_stream.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace kv::asset {
namespace {

constexpr std::size_t kChunk = 4096;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

}  // namespace

std::optional<std::string> brotli_decompress(std::string_view compressed) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  // Assets compress 3-5x, so the compressed size is a cheap first guess that
  // grows geometrically; the final string is trimmed to what was written.
  std::string out;
  out.resize(std::max(compressed.size(), kChunk));
  std::size_t written = 0;

  const auto* in_begin = reinterpret_cast<const std::uint8_t*>(compressed.data());
  std::size_t consumed = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;

  while (true) {
    std::size_t chunk_in = std::min(kChunk, compressed.size() - consumed);
    const std::uint8_t* next_in = in_begin + consumed;
    std::size_t avail_in = chunk_in;
    do {
      if (out.size() - written < kChunk) out.resize(out.size() * 2);
      std::size_t avail_out = kChunk;
      auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + written);
      result = BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out,
                                             &next_out, nullptr);
      written += kChunk - avail_out;
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    consumed += chunk_in - avail_in;

    if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) break;
    if (consumed == compressed.size()) return std::nullopt;  // stream cut short
  }
  if (consumed != compressed.size()) return std::nullopt;  // trailing garbage

  out.resize(written);
  return out;
}

}  // namespace kv::asset

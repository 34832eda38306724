#include "asset/brotli_stream.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace kv::asset {
namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};
using Decoder = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

Decoder make_decoder() { return Decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)); }

}  // namespace

std::optional<std::string> brotli_decompress(std::string_view compressed, std::size_t decoded_size) {
  Decoder decoder = make_decoder();
  if (!decoder) return std::nullopt;
  std::string out;
  out.resize(decoded_size);
  std::size_t avail_in = compressed.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  std::size_t avail_out = decoded_size;
  auto* next_out = reinterpret_cast<std::uint8_t*>(out.data());
  BrotliDecoderResult result =
      BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
  // Anything but the whole input decoding to exactly the recorded size is a
  // damaged stream or a table that disagrees with it.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0 || avail_out != 0) return std::nullopt;
  return out;
}

std::optional<std::string> brotli_decompress(std::string_view compressed) {
  Decoder decoder = make_decoder();
  if (!decoder) return std::nullopt;

  // Assets compress 3-5x: four times the compressed size is a good first
  // guess, grown geometrically; the string is trimmed to what was written.
  std::string out;
  std::size_t written = 0;
  std::size_t avail_in = compressed.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    out.resize(std::max<std::size_t>({4096, compressed.size() * 4, out.size() * 2}));
    std::size_t avail_out = out.size() - written;
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + written);
    result = BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    written = out.size() - avail_out;
  }
  // NEEDS_MORE_INPUT with all of it given: the stream is cut short.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  out.resize(written);
  return out;
}

}  // namespace kv::asset

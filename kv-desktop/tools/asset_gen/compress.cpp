/*
 * Compresses bytes into one Brotli stream with the library's one-shot encoder, sizing the buffer
 * to the encoder's worst-case bound.
 */
#include "compress.h"

#include <brotli/encode.h>

namespace kv::assetgen {

std::string brotli_compress(std::string_view bytes, int quality) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;
  std::string out(size, '\0');
  // size goes in as the buffer capacity and comes back as the bytes written, hence the resize.
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    return {};
  out.resize(size);
  return out;
}

}  // namespace kv::assetgen

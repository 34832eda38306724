#include <gtest/gtest.h>

#include <random>
#include <string>

#include "asset/brotli_stream.h"
#include "compress.h"

namespace {

using kv::asset::brotli_decompress;
using kv::assetgen::brotli_compress;

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

TEST(BrotliStream, RoundTripsAroundTheChunkSize) {
  // Sizes next to the 4096-byte chunks, incompressible data (output smaller
  // than the first guess never happens) and very compressible data (the
  // buffer grows from a tiny compressed size many times).
  for (std::size_t n : {0u, 1u, 4095u, 4096u, 4097u, 3u * 4096u + 1u}) {
    std::string raw = random_bytes(n, static_cast<unsigned>(n));
    EXPECT_EQ(brotli_decompress(brotli_compress(raw, 5)), raw) << n;
  }
  std::string zeros(5'000'000, '\0');
  EXPECT_EQ(brotli_decompress(brotli_compress(zeros, 5)), zeros);
}

TEST(BrotliStream, RejectsWhatIsNotOneWholeStream) {
  std::string raw = random_bytes(20000, 7) + std::string(20000, 'a');
  std::string stream = brotli_compress(raw, 5);
  EXPECT_FALSE(brotli_decompress(stream.substr(0, stream.size() - 1)));  // truncated
  EXPECT_FALSE(brotli_decompress(stream.substr(0, 4096)));               // cut at a chunk edge
  EXPECT_FALSE(brotli_decompress(stream + "x"));                         // trailing bytes
  EXPECT_FALSE(brotli_decompress(""));
  std::string flipped = stream;
  flipped[flipped.size() / 2] ^= 0x5a;
  auto result = brotli_decompress(flipped);
  EXPECT_TRUE(!result || *result != raw);
}

}  // namespace

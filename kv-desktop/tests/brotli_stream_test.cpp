#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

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

TEST(BrotliStream, RoundTrips) {
  // Incompressible data (bigger than the first guess of the output size) and
  // very compressible data (the buffer grows from a tiny stream many times);
  // with the decoded size known, both in one call.
  std::vector<std::string> cases;
  for (std::size_t n : {0u, 1u, 4095u, 4096u, 4097u, 3u * 4096u + 1u, 300'000u})
    cases.push_back(random_bytes(n, static_cast<unsigned>(n)));
  cases.push_back(std::string(5'000'000, '\0'));
  for (const std::string& raw : cases) {
    std::string stream = brotli_compress(raw, 5);
    EXPECT_EQ(brotli_decompress(stream), raw) << raw.size();
    EXPECT_EQ(brotli_decompress(stream, raw.size()), raw) << raw.size();
  }
}

TEST(BrotliStream, RejectsWhatIsNotOneWholeStreamOfTheRecordedSize) {
  std::string raw = random_bytes(20000, 7) + std::string(20000, 'a');
  std::string stream = brotli_compress(raw, 5);
  std::string flipped = stream;
  flipped[flipped.size() / 2] ^= 0x5a;
  struct Case {
    const char* what;
    std::string bytes;
  };
  for (const Case& c : {Case{"truncated", stream.substr(0, stream.size() - 1)},
                        Case{"cut early", stream.substr(0, 4096)},
                        Case{"trailing bytes", stream + "x"},
                        Case{"empty", ""}}) {
    EXPECT_FALSE(brotli_decompress(c.bytes)) << c.what;
    EXPECT_FALSE(brotli_decompress(c.bytes, raw.size())) << c.what;
  }
  auto result = brotli_decompress(flipped);
  EXPECT_TRUE(!result || *result != raw);
  result = brotli_decompress(flipped, raw.size());
  EXPECT_TRUE(!result || *result != raw);

  // A table whose recorded size disagrees with its stream serves nothing
  // rather than a cut or padded file.
  EXPECT_FALSE(brotli_decompress(stream, raw.size() - 1));
  EXPECT_FALSE(brotli_decompress(stream, raw.size() + 1));
  EXPECT_FALSE(brotli_decompress(stream, 0));
}

}  // namespace

/*
 * Checks sha256_hex against known digests, and checks that sha256 returns 32 raw bytes whose first
 * byte matches the hex form.
 */
#include <gtest/gtest.h>

#include "kv/digest.hpp"

namespace {

TEST(Digest, Sha256KnownVectors) {
  // FIPS 180-2 examples, the empty input, and bytes that are not text.
  struct Case {
    std::string input, hex;
  };
  // The two-byte case is built with an explicit length so its leading NUL byte is kept.
  for (const auto& c : std::vector<Case>{
           {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
           {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
           {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
           {std::string("\0\xff", 2), "06eb7d6a69ee19e5fbdf749018d3d2abfa04bcbd1365db312eb86dc7169389b8"},
       }) {
    EXPECT_EQ(kv::digest::sha256_hex(c.input), c.hex) << c.hex;
    std::string raw = kv::digest::sha256(c.input);
    ASSERT_EQ(raw.size(), 32u);
    // The first two hex digits are parsed in base 16 and compared with the first raw byte, which
    // ties the two outputs together.
    EXPECT_EQ(static_cast<unsigned char>(raw[0]), std::stoi(c.hex.substr(0, 2), nullptr, 16)) << c.hex;
  }
}

}  // namespace

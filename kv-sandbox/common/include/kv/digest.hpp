#pragma once
// SHA-256 digests (OpenSSL), e.g. to store a token only by its hash.
#include <string>
#include <string_view>

namespace kv::digest {

std::string sha256(std::string_view data);      // 32 raw bytes
std::string sha256_hex(std::string_view data);  // 64 lower-case hex digits

}  // namespace kv::digest

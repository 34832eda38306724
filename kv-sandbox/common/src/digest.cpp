/*
 * Computes SHA-256 through OpenSSL, returned either as the raw 32 digest bytes or as 64 lower-case
 * hex digits.
 */
#include "kv/digest.hpp"

#include <openssl/sha.h>

namespace kv::digest {

std::string sha256(std::string_view data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  return std::string(reinterpret_cast<const char*>(md), sizeof md);
}

std::string sha256_hex(std::string_view data) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(2 * SHA256_DIGEST_LENGTH);
  // The high nibble comes first, so byte 0xa5 gives "a5".
  for (unsigned char c : sha256(data)) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace kv::digest

/*
 * Draws random bytes from OpenSSL's RAND_bytes and builds hex strings, version-4 UUIDs and
 * readable passwords from them. Each function throws std::runtime_error if the generator fails.
 */
#include "kv/random.hpp"

#include <openssl/rand.h>

#include <stdexcept>

namespace kv::random {

std::string bytes(std::size_t n) {
  std::string out(n, '\0');
  // A zero length skips the call and returns an empty string.
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    // No safe fallback exists for a broken CSPRNG; this is fatal by design.
    throw std::runtime_error("RAND_bytes failed");
  }
  return out;
}

std::string hex(std::size_t n_bytes) {
  static const char* digits = "0123456789abcdef";
  std::string raw = bytes(n_bytes);
  std::string out;
  out.reserve(n_bytes * 2);
  for (unsigned char c : raw) {
    // The high nibble comes first, so byte 0xa7 becomes "a7" and n bytes give 2n characters.
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string uuid_v4() {
  std::string raw = bytes(16);
  // Sets the version nibble to 4 and the top two bits of byte 8 to 10, as a v4 UUID requires.
  raw[6] = static_cast<char>((raw[6] & 0x0f) | 0x40);
  raw[8] = static_cast<char>((raw[8] & 0x3f) | 0x80);
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 layout of 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    auto c = static_cast<unsigned char>(raw[i]);
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string readable_password() {
  static const std::string alphabet = "abcdefghjkmnpqrstuvwxyz23456789";  // 31 symbols
  // The result has the form Kv-xxxx-xxxx-xxxx: 17 characters carrying about 59 random bits.
  std::string out = "Kv";
  for (int group = 0; group < 3; ++group) {
    out += '-';
    for (int i = 0; i < 4; ++i) {
      // Rejection sampling keeps the choice uniform.
      unsigned char c;
      do {
        c = static_cast<unsigned char>(bytes(1)[0]);
      } while (c >= 248);  // 248 = 8 * 31
      // Example: byte 100 gives 100 % 31 = 7, the letter h, while byte 250 is drawn again.
      out += alphabet[c % alphabet.size()];
    }
  }
  return out;
}

}  // namespace kv::random

#pragma once
// Cryptographically secure randomness (OpenSSL RAND_bytes).
#include <cstddef>
#include <string>

namespace kv::random {

std::string bytes(std::size_t n);      // raw bytes
std::string hex(std::size_t n_bytes);  // 2*n lower-case hex digits
std::string uuid_v4();                 // "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx"
// Easy to read and type: groups of letters and digits without look-alikes
// (no 0/O, 1/l/I), e.g. "Kv-7hq4-m2xp-9tcw".
std::string readable_password();

}  // namespace kv::random

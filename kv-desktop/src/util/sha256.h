#pragma once
#include <string>
#include <string_view>

namespace kv {

// Lower-case hex SHA-256 (GLib's GChecksum).
std::string sha256_hex(std::string_view bytes);

}  // namespace kv

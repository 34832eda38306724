#pragma once
#include <string_view>

namespace kv::asset {

// The web content lives on this one origin; every answer names it in
// Access-Control-Allow-Origin so pages may read their own responses.
inline constexpr std::string_view kScheme = "kv";
inline constexpr std::string_view kHost = "localhost";
inline constexpr std::string_view kOrigin = "kv://localhost";
inline constexpr std::string_view kEntryPage = "kv://localhost/dozezevud.html";

}  // namespace kv::asset

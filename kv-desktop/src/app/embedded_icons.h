#pragma once
#include <string_view>

namespace kv::app {

// PNG files of icons/kv/, linked into the program.
std::string_view icon_32_png();
std::string_view icon_128_png();

}  // namespace kv::app

#pragma once
#include <string>
#include <string_view>

namespace kv::testdrive {

// `text` as a JSON string literal, quotes included.
std::string json_string(std::string_view text);

// The one-line answers of the driver.
std::string ok_line(std::string_view json_value);
std::string error_line(std::string_view message);

}  // namespace kv::testdrive

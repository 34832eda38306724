#pragma once
// Stable, readable names for the cases of a parameterised test: gtest would
// otherwise name them by index (or CTest by the case's raw bytes), so a name
// would say nothing and change whenever a case moves.
//
// Each case type provides `std::string describe(const Case&)` next to it.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>

namespace kv::engine::testing {

// Numbers printed in full, so that 1.10001 and 1.100015 stay two cases.
template <class... Parts>
std::string words(const Parts&... parts) {
  std::ostringstream out;
  out.precision(12);
  ((out << parts << ' '), ...);
  return out.str();
}

struct CaseName {
  template <class Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    std::string name;
    for (char ch : describe(info.param)) {
      const bool word = std::isalnum(static_cast<unsigned char>(ch));
      if (word) name += ch;
      else if (!name.empty() && name.back() != '_') name += '_';
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name.empty() ? "case" + std::to_string(info.index) : name;
  }
};

}  // namespace kv::engine::testing

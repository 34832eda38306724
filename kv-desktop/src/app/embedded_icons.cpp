/*
 * Turns the begin and end pointer pair that the build links in for each icon into a string view
 * over that icon's PNG bytes.
 */
#include "app/embedded_icons.h"

extern "C" const char* const kv_icon_32_png_range[2];
extern "C" const char* const kv_icon_128_png_range[2];

namespace kv::app {
namespace {
std::string_view range(const char* const r[2]) {
  return {r[0], static_cast<std::size_t>(r[1] - r[0])};
}
}  // namespace

std::string_view icon_32_png() { return range(kv_icon_32_png_range); }
std::string_view icon_128_png() { return range(kv_icon_128_png_range); }

}  // namespace kv::app

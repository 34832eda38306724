#pragma once
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace kv::app {

struct WindowSettings {
  std::string label = "main";
  std::string title = "Korvane Terminal";
  std::string entry_url = "kv://localhost/dozezevud.html";
  int width = 1440, height = 900;          // inner size when not maximised
  int min_width = 1024, min_height = 640;  // no maximum
  bool maximized_at_start = true;
};

struct RgbaImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4, row-major, no padding
};

// Everything the shell needs, fixed when it was built; read-only once made.
struct AppContext {
  std::string product_name = "Korvane Terminal";
  std::string version = "0.2.0";
  std::string identifier = "com.korvane.terminal";
  std::string authors = "Korvane";
  std::string description = "Shell de escritorio del terminal — UNA base, dos marcas";
  WindowSettings window;
  RgbaImage window_icon;     // the 32 x 32 icon, decoded
  std::string large_icon_png;  // 128 x 128, for the About panel
  std::string data_dir;      // web storage: $XDG_DATA_HOME/<identifier>
  std::string cache_dir;     // $XDG_CACHE_HOME/<identifier>
  std::string state_dir;     // $XDG_STATE_HOME/<identifier>: the window's place
};

struct ContextError {
  std::string message;
};

// Decodes the embedded icons and fixes the storage folders.
std::variant<AppContext, ContextError> build_app_context();

}  // namespace kv::app

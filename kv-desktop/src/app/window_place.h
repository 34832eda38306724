#pragma once
// Where the main window opens: the geometry saved at the last close, checked
// against the monitors connected now. No GTK here, so every rule is testable
// without a display.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_context.h"

namespace kv::app {

struct SavedWindow {
  int x = 0, y = 0;           // top-left of the window (as the window manager reports it)
  int width = 0, height = 0;  // inner size when not maximised
  bool maximized = false;
};

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

struct Placement {
  int width = 0, height = 0;
  std::optional<std::pair<int, int>> position;  // none: centred by the window manager
  bool maximized = false;
};

// The key file the shell writes; nullopt for anything it did not write
// (missing keys, wrong types, sizes that are not positive).
std::optional<SavedWindow> parse_saved_window(std::string_view text);
std::string format_saved_window(const SavedWindow& saved);

// `work_areas` are the monitors' usable areas, the primary one first. No
// saved geometry gives the defaults (centred); a saved window whose top-left
// is on no monitor lands centred on the primary one; a size larger than its
// monitor is cut to it, never below the minimum size.
Placement place_window(const std::optional<SavedWindow>& saved, const std::vector<Rect>& work_areas,
                       const WindowSettings& defaults);

}  // namespace kv::app

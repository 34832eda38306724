/*
 * Reads and writes the saved window geometry as a glib key file with a "window" group. It combines
 * that geometry with the current monitors' work areas into a placement that is clamped to fit.
 */
#include "app/window_place.h"

#include <glib.h>

#include <algorithm>

namespace kv::app {
namespace {

// Must match the "[window]" header that format_saved_window writes.
constexpr const char* kGroup = "window";

bool contains(const Rect& r, int x, int y) {
  return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
}

}  // namespace

std::optional<SavedWindow> parse_saved_window(std::string_view text) {
  GKeyFile* file = g_key_file_new();
  std::optional<SavedWindow> result;
  if (g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) {
    GError* error = nullptr;
    SavedWindow s;
    int* fields[] = {&s.x, &s.y, &s.width, &s.height};
    const char* names[] = {"x", "y", "width", "height"};
    // Stops at the first missing or non-integer key, and that error then discards the whole
    // record.
    for (int i = 0; i < 4 && !error; ++i) *fields[i] = g_key_file_get_integer(file, kGroup, names[i], &error);
    if (!error) s.maximized = g_key_file_get_boolean(file, kGroup, "maximized", &error);
    // Sizes must be positive and at most 100000; positions are not range-checked here.
    if (error)
      g_error_free(error);
    else if (s.width > 0 && s.height > 0 && s.width <= 100000 && s.height <= 100000)
      result = s;
  }
  g_key_file_free(file);
  return result;
}

std::string format_saved_window(const SavedWindow& s) {
  return "[window]\nx=" + std::to_string(s.x) + "\ny=" + std::to_string(s.y) + "\nwidth=" +
         std::to_string(s.width) + "\nheight=" + std::to_string(s.height) +
         "\nmaximized=" + (s.maximized ? "true" : "false") + "\n";
}

Placement place_window(const std::optional<SavedWindow>& saved, const std::vector<Rect>& work_areas,
                       const WindowSettings& defaults) {
  Placement p{defaults.width, defaults.height, std::nullopt, defaults.maximized_at_start};
  if (!saved) return p;
  p.maximized = saved->maximized;
  p.width = std::max(saved->width, defaults.min_width);
  p.height = std::max(saved->height, defaults.min_height);
  if (work_areas.empty()) return p;

  // Only the top-left corner decides the monitor. Each rectangle is half-open, so a point on its
  // right or bottom edge belongs to the next one.
  auto on = std::find_if(work_areas.begin(), work_areas.end(),
                         [&](const Rect& r) { return contains(r, saved->x, saved->y); });
  const Rect& monitor = on == work_areas.end() ? work_areas.front() : *on;
  // The minimum wins over a smaller monitor, so the window can still end up wider or taller than
  // its work area.
  p.width = std::max(std::min(p.width, monitor.width), defaults.min_width);
  p.height = std::max(std::min(p.height, monitor.height), defaults.min_height);
  if (on == work_areas.end()) {
    // The monitor it was on is gone: centred on the primary one.
    p.position = std::make_pair(monitor.x + std::max(0, (monitor.width - p.width) / 2),
                                monitor.y + std::max(0, (monitor.height - p.height) / 2));
    return p;
  }
  // Kept whole on its monitor where the size allows it.
  int x = std::min(saved->x, monitor.x + monitor.width - p.width);
  int y = std::min(saved->y, monitor.y + monitor.height - p.height);
  // The max then keeps the top-left on the monitor when the window is larger than it.
  p.position = std::make_pair(std::max(x, monitor.x), std::max(y, monitor.y));
  return p;
}

}  // namespace kv::app

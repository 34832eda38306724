/*
 * Restores the main window's size, position and maximised state from a saved file, then keeps a
 * copy of them in current_ as GTK reports changes. The constructor places the window from
 * read_saved and the monitors' work areas, then hooks four window signals. Configure and
 * window-state events update current_, mark it dirty and restart one timer, so a burst of events
 * ends in a single write. Closing the window, destroying it or destroying this object calls flush,
 * which writes only when something changed since the last write.
 */
#include "platform/gtk/window_memory.h"

#include <cstdio>

namespace kv::gtk {
namespace {

// Dragging or resizing sends a configure event per step: one write once the
// window has settled.
constexpr guint kSaveDelayMs = 500;

// Work areas per monitor with the primary one first: with three monitors and the primary at index
// 2, the order is primary, 0, 1.
std::vector<app::Rect> work_areas(GdkDisplay* display) {
  std::vector<app::Rect> areas;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle r;
    gdk_monitor_get_workarea(m, &r);
    app::Rect rect{r.x, r.y, r.width, r.height};
    if (m == primary)
      areas.insert(areas.begin(), rect);
    else
      areas.push_back(rect);
  }
  return areas;
}

std::optional<app::SavedWindow> read_saved(const std::string& file) {
  gchar* text = nullptr;
  gsize length = 0;
  // A file that cannot be read gives no message and nullopt, and placement falls back to the
  // defaults; only a file that reads but does not parse is reported.
  if (!g_file_get_contents(file.c_str(), &text, &length, nullptr)) return std::nullopt;
  auto saved = app::parse_saved_window(std::string_view(text, length));
  g_free(text);
  if (!saved) std::fprintf(stderr, "kv-desktop: %s is not a saved window; opening at the default size\n", file.c_str());
  return saved;
}

}  // namespace

WindowMemory::WindowMemory(GtkWindow* window, const app::WindowSettings& defaults, std::string file)
    : window_(window), file_(std::move(file)) {
  const auto saved = read_saved(file_);
  const app::Placement p = app::place_window(saved, work_areas(gtk_widget_get_display(GTK_WIDGET(window))), defaults);
  gtk_window_set_default_size(window, p.width, p.height);
  if (p.position) {
    gtk_window_set_position(window, GTK_WIN_POS_NONE);
    gtk_window_move(window, p.position->first, p.position->second);
  }
  start_maximized_ = p.maximized;
  // Seeded from the placement, with 0,0 when no position was chosen; nothing is written until an
  // event sets dirty_.
  current_ = {p.position ? p.position->first : 0, p.position ? p.position->second : 0, p.width, p.height,
              p.maximized};
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
}

WindowMemory::~WindowMemory() {
  // Handlers are disconnected first so none can reach this object once it is gone; window_ is
  // already null if the window was destroyed before.
  if (window_) g_signal_handlers_disconnect_by_data(window_, this);
  flush();
}

gboolean WindowMemory::on_configure(GtkWidget*, GdkEventConfigure*, gpointer p) {
  auto* self = static_cast<WindowMemory*>(p);
  // A maximised window's geometry is the monitor's: the size to come back
  // to is the one it had before.
  if (!self->window_ || gtk_window_is_maximized(self->window_)) return FALSE;
  gtk_window_get_position(self->window_, &self->current_.x, &self->current_.y);
  gtk_window_get_size(self->window_, &self->current_.width, &self->current_.height);
  self->schedule();
  return FALSE;
}

gboolean WindowMemory::on_state(GtkWidget*, GdkEventWindowState* event, gpointer p) {
  auto* self = static_cast<WindowMemory*>(p);
  if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) {
    self->current_.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    self->schedule();
  }
  return FALSE;
}

gboolean WindowMemory::on_delete(GtkWidget*, GdkEvent*, gpointer p) {
  // Written when the user closes the window, before it is torn down.
  static_cast<WindowMemory*>(p)->flush();
  return FALSE;
}

void WindowMemory::on_destroy(GtkWidget*, gpointer p) {
  auto* self = static_cast<WindowMemory*>(p);
  self->flush();
  // Nulled after the final write, so the destructor neither disconnects from nor touches a
  // destroyed window.
  self->window_ = nullptr;
}

void WindowMemory::schedule() {
  dirty_ = true;
  // Restarting the timer on each event means twenty events 30 ms apart give one write, 500 ms
  // after the last of them.
  if (timer_) g_source_remove(timer_);
  timer_ = g_timeout_add(kSaveDelayMs, on_timer, this);
}

gboolean WindowMemory::on_timer(gpointer p) {
  auto* self = static_cast<WindowMemory*>(p);
  // Cleared before flush so flush does not remove the source that is running now; returning
  // G_SOURCE_REMOVE ends it.
  self->timer_ = 0;
  self->flush();
  return G_SOURCE_REMOVE;
}

void WindowMemory::flush() {
  if (timer_) g_source_remove(timer_);
  timer_ = 0;
  // Nothing changed since the last write, so the file is not touched at all.
  if (!dirty_) return;
  dirty_ = false;
  gchar* folder = g_path_get_dirname(file_.c_str());
  // The saved file's folder may not exist yet; it is created readable by the user only.
  g_mkdir_with_parents(folder, 0700);
  g_free(folder);
  GError* error = nullptr;
  // Written aside and renamed over: a crash mid-write leaves the old file.
  const std::string text = app::format_saved_window(current_);
  if (!g_file_set_contents(file_.c_str(), text.c_str(), gssize(text.size()), &error)) {
    std::fprintf(stderr, "kv-desktop: cannot save the window's place: %s\n", error->message);
    g_error_free(error);
  }
}

}  // namespace kv::gtk

#pragma once
// The main window's size, position and maximised state, restored at start
// and written back (debounced) as they change and when the shell ends.
#include <gtk/gtk.h>

#include <string>

#include "app/window_place.h"

namespace kv::gtk {

class WindowMemory {
 public:
  // `file` is the saved geometry; the window is placed from it before it is shown.
  WindowMemory(GtkWindow* window, const app::WindowSettings& defaults, std::string file);
  ~WindowMemory();  // writes what is pending
  WindowMemory(const WindowMemory&) = delete;
  WindowMemory& operator=(const WindowMemory&) = delete;

  // Whether the window should be maximised once shown.
  bool start_maximized() const { return start_maximized_; }
  void flush();

 private:
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_timer(gpointer self);
  void schedule();

  GtkWindow* window_;
  std::string file_;
  app::SavedWindow current_{};
  bool start_maximized_ = false;
  bool dirty_ = false;
  guint timer_ = 0;
};

}  // namespace kv::gtk

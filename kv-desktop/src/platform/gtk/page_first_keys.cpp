#include "platform/gtk/page_first_keys.h"

namespace kv::gtk {
namespace {

struct KeyRouting {
  WebKitWebView* view;
  // The last key handed to the web view; seeing it again means WebKit gave
  // it back unhandled.
  guint32 time = 0;
  guint16 keycode = 0;
  GdkModifierType state = GdkModifierType(0);
  bool pending = false;
};

// WebKit's editor binds cut, copy, paste and select-all to their usual keys
// but not undo and redo; a text field would otherwise ignore Ctrl+Z.
bool undo_or_redo(WebKitWebView* view, GdkEventKey* event) {
  GdkModifierType mods = GdkModifierType(event->state & gtk_accelerator_get_default_mod_mask());
  guint key = gdk_keyval_to_lower(event->keyval);
  const char* command = nullptr;
  if (mods == GDK_CONTROL_MASK && key == GDK_KEY_z) command = WEBKIT_EDITING_COMMAND_UNDO;
  else if (mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK) && key == GDK_KEY_z) command = WEBKIT_EDITING_COMMAND_REDO;
  else if (mods == GDK_CONTROL_MASK && key == GDK_KEY_y) command = WEBKIT_EDITING_COMMAND_REDO;
  if (command) webkit_web_view_execute_editing_command(view, command);
  return command != nullptr;
}

gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  auto* routing = static_cast<KeyRouting*>(data);
  GtkWindow* window = GTK_WINDOW(widget);
  if (gtk_window_get_focus(window) != GTK_WIDGET(routing->view)) return FALSE;  // menus, dialogs: as usual

  bool returned = routing->pending && event->time == routing->time &&
                  event->hardware_keycode == routing->keycode && event->state == routing->state;
  if (returned) {
    routing->pending = false;
    if (!undo_or_redo(routing->view, event)) gtk_window_activate_key(window, event);
    return TRUE;  // never back to the page
  }
  routing->pending = true;
  routing->time = event->time;
  routing->keycode = event->hardware_keycode;
  routing->state = GdkModifierType(event->state);
  return gtk_window_propagate_key_event(window, event);
}

}  // namespace

void route_keys_to_page_first(GtkWindow* window, WebKitWebView* view) {
  auto* routing = new KeyRouting{view};
  g_object_set_data_full(G_OBJECT(window), "kv-key-routing", routing,
                         [](gpointer p) { delete static_cast<KeyRouting*>(p); });
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), routing);
}

}  // namespace kv::gtk

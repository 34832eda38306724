#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace kv::gtk {

// Keys go to the web view first, as in a browser: the page gets its keydown,
// then WebKit's editor. Only a key both leave unhandled comes back to the
// window (WebKit delivers it a second time); then Ctrl+Z, Ctrl+Shift+Z and
// Ctrl+Y undo and redo in the web view, which WebKit's editor does not do by
// itself, and anything else goes to the window's accelerators. (WebKit hides
// from the page any key that has an application accelerator, so the editing
// shortcuts have none.)
void route_keys_to_page_first(GtkWindow* window, WebKitWebView* view);

}  // namespace kv::gtk

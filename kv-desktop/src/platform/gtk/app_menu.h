#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/app_context.h"

namespace kv::gtk {

// The application menu: Korvane Terminal (About, Hide, Quit), File (Close
// Window), Edit (Undo, Redo, Cut, Copy, Paste, Select All, acting on the web
// view, with their usual shortcuts), View (Full Screen),
// Window (Minimize, Maximize, Close Window) and an empty Help. Items with no counterpart on
// this platform (Services, Hide Others) are left out.
void install_app_menu(GtkApplication* app, GtkApplicationWindow* window, WebKitWebView* view,
                      const app::AppContext& context);

}  // namespace kv::gtk

#pragma once
// The Linux backend: GTK 3 window, WebKitGTK web view.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "app/app_context.h"
#include "asset/asset_table.h"

namespace kv::gtk {

struct MainWindow {
  GtkApplication* app;
  GtkWindow* window;
  WebKitWebView* view;
  // The message shown in place of the page when its process keeps dying,
  // and its Reload button.
  GtkWidget* notice;
  GtkWidget* notice_reload;
};

// Extension points for test builds; the shipped program passes none.
struct ShellHooks {
  // Called once the window exists and its first load has started.
  std::function<void(const MainWindow&)> on_window;
  // Replaces the system's default handler for links opened in a new window.
  std::function<void(const std::string& uri)> open_external;
  // Told of every new-window link that opened nothing, and why.
  std::function<void(const std::string& uri, const std::string& why)> external_refused;
  // Told of every end of the web process the shell noticed, and whether it
  // loaded the page again (else the message is up).
  std::function<void(WebKitWebProcessTerminationReason reason, bool reloaded)> web_process_terminated;
};

int run_gtk_shell(const app::AppContext& context, const asset::AssetTable& table,
                  const ShellHooks& hooks = {});

}  // namespace kv::gtk

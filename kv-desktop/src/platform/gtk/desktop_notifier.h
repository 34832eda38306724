#pragma once
// The page's notifications as the desktop's own: WebKit hands each one to the
// shell, which sends it to the session's notification server
// (org.freedesktop.Notifications) with the application's name and icon. A
// click brings the window to the front and is passed back to the page, whose
// handler opens the matching panel. Only the shell's own origin may ask.
//
// Without a session bus, or when the server goes away, notifications are
// simply not shown: nothing blocks and nothing is retried in a loop.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <string>

#include "app/app_context.h"

namespace kv::gtk {

// True for the one origin that may show notifications: the embedded site.
bool may_notify(const char* page_uri);

class DesktopNotifier {
 public:
  DesktopNotifier(GtkWindow* window, WebKitWebView* view, const app::AppContext& context);
  ~DesktopNotifier();
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

 private:
  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest*, gpointer self);
  static gboolean on_show(WebKitWebView*, WebKitNotification*, gpointer self);
  static void on_page_closed(WebKitNotification*, gpointer self);
  static void on_bus(GObject*, GAsyncResult*, gpointer self);
  static void on_notified(GObject*, GAsyncResult*, gpointer pending);
  static void on_signal(GDBusConnection*, const char* sender, const char* path, const char* iface,
                        const char* signal, GVariant* params, gpointer self);
  static void on_bus_closed(GDBusConnection*, gboolean, GError*, gpointer self);

  void connect();
  void disconnect();
  void send(WebKitNotification* notification);
  void forget(guint32 server_id);

  GtkWindow* window_;
  WebKitWebView* view_;
  std::string app_name_;
  std::string icon_name_;
  GVariant* icon_data_ = nullptr;  // image-data hint (iiibiiay), floating ref sunk
  GCancellable* cancellable_;
  GDBusConnection* bus_ = nullptr;
  bool connecting_ = false;
  guint action_signal_ = 0, closed_signal_ = 0;
  gulong bus_closed_handler_ = 0;
  // Shown notifications by the server's id; each holds a reference.
  std::map<guint32, WebKitNotification*> shown_;
};

}  // namespace kv::gtk

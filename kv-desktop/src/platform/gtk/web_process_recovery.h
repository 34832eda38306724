#pragma once
// Keeps the window alive when WebKit's web process dies (a crash, the memory
// limit, or a kill from outside). WebKit itself leaves the last frame on
// screen, looking live, with nothing moving. Instead the page is loaded
// again at once; when that keeps happening (three times within two minutes)
// the window shows a short native message with a Reload button in place of
// the page.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "app/app_context.h"
#include "app/restart_budget.h"
#include "platform/gtk/gobject_ptr.h"

namespace kv::gtk {

class WebProcessRecovery {
 public:
  // Told of every termination and whether the page was loaded again.
  using Observer = std::function<void(WebKitWebProcessTerminationReason reason, bool reloaded)>;

  // Wraps `view` in a stack with the message; put content() into the window.
  WebProcessRecovery(WebKitWebView* view, const app::AppContext& context, Observer observer = {});
  ~WebProcessRecovery();
  WebProcessRecovery(const WebProcessRecovery&) = delete;
  WebProcessRecovery& operator=(const WebProcessRecovery&) = delete;

  GtkWidget* content() const { return stack_; }
  GtkWidget* notice() const { return notice_; }
  GtkWidget* reload_button() const { return reload_; }
  bool notice_shown() const;

 private:
  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_reload_clicked(GtkButton*, gpointer self);
  GtkWidget* build_notice(const app::AppContext& context);
  void reload_page();

  WebKitWebView* view_;
  std::string entry_url_;
  Observer observer_;
  app::RestartBudget budget_;
  GtkWidget* stack_ = nullptr;
  GtkWidget* notice_ = nullptr;
  GtkWidget* reload_ = nullptr;
  guint idle_reload_ = 0;
  // The window may be torn down before this object: the references keep the
  // signal owners valid until the handlers below are disconnected.
  GObjectPtr<GObject> view_ref_, reload_ref_;
  SignalConnection terminated_, clicked_;
};

}  // namespace kv::gtk

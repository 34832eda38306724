/*
 * Turns WebKit notifications from the embedded site into desktop notifications over the D-Bus
 * Notifications interface. The constructor grants permission to the own origin up front, hooks the
 * view's permission and show signals, and starts an asynchronous session-bus connection. on_show
 * calls send, which issues Notify. on_notified then stores the server's id and the notification in
 * shown_ and watches for the page closing it. Server signals for clicks and closes are matched
 * against shown_. forget and disconnect release the references held there. cancellable_ aborts bus
 * work still in flight when the notifier is destroyed.
 */
#include "platform/gtk/desktop_notifier.h"

#include <cstdio>
#include <cstring>

namespace kv::gtk {
namespace {

// Serves as the bus name and the interface name.
constexpr const char* kServer = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// Must be the same origin that may_notify accepts.
constexpr const char* kOrigin = "kv://localhost";
// A server that does not answer must not keep requests piling up.
constexpr int kCallTimeoutMs = 5000;

// Travels through one Notify call and is always freed in on_notified. Its reference keeps the
// notification alive until the reply arrives.
struct PendingShow {
  DesktopNotifier* notifier;
  WebKitNotification* notification;  // a reference
};

}  // namespace

bool may_notify(const char* page_uri) {
  if (!page_uri) return false;
  GUri* uri = g_uri_parse(page_uri, G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  bool ok = scheme && host && std::strcmp(scheme, "kv") == 0 && std::strcmp(host, "localhost") == 0 &&
            g_uri_get_port(uri) == -1 && !g_uri_get_userinfo(uri);
  g_uri_unref(uri);
  return ok;
}

DesktopNotifier::DesktopNotifier(GtkWindow* window, WebKitWebView* view, const app::AppContext& context)
    : window_(window), view_(view), app_name_(context.product_name), icon_name_(context.identifier),
      cancellable_(g_cancellable_new()) {
  const app::RgbaImage& icon = context.window_icon;
  // The icon hint is added only when the buffer holds exactly width × height × 4 bytes. For
  // example, a 32×32 icon needs 4096 bytes.
  if (icon.width > 0 && icon.pixels.size() == std::size_t(icon.width) * icon.height * 4) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon.pixels.data(), icon.pixels.size(), 1);
    // The fields are width, height, rowstride, has-alpha, bits per sample, channels and the data.
    // Sinking the floating reference lets the same variant be added to the hints of every send
    // until the destructor unrefs it.
    icon_data_ = g_variant_ref_sink(
        g_variant_new("(iiibii@ay)", icon.width, icon.height, icon.width * 4, TRUE, 8, 4, bytes));
  }
  // Granted up front for the embedded site, so the page never has to ask;
  // every other origin that asks is refused in on_permission.
  WebKitSecurityOrigin* own = webkit_security_origin_new_for_uri(kOrigin);
  GList* allowed = g_list_append(nullptr, own);
  webkit_web_context_initialize_notification_permissions(webkit_web_view_get_context(view), allowed, nullptr);
  g_list_free(allowed);
  webkit_security_origin_unref(own);
  // Both handlers are bound with `this`, so the destructor can disconnect them by data.
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), this);
  g_signal_connect(view, "show-notification", G_CALLBACK(on_show), this);
  // Connecting early gives the bus a chance to be ready before the first notification arrives.
  connect();
}

// View handlers are disconnected first so no new work starts. Cancelling then makes pending
// g_bus_get and Notify callbacks finish with G_IO_ERROR_CANCELLED, and those paths never touch the
// freed notifier.
DesktopNotifier::~DesktopNotifier() {
  g_signal_handlers_disconnect_by_data(view_, this);
  g_cancellable_cancel(cancellable_);
  disconnect();
  g_object_unref(cancellable_);
  if (icon_data_) g_variant_unref(icon_data_);
}

gboolean DesktopNotifier::on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  // Returning FALSE leaves other kinds of request to WebKit's default handling.
  if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;  // not ours: WebKit's default
  // The decision rests on the view's current URI, not on anything carried in the request.
  if (may_notify(webkit_web_view_get_uri(view)))
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

gboolean DesktopNotifier::on_show(WebKitWebView* view, WebKitNotification* notification, gpointer p) {
  auto* self = static_cast<DesktopNotifier*>(p);
  // Handled either way: WebKit's own fallback would show it without the
  // click coming back to the window.
  if (!may_notify(webkit_web_view_get_uri(view))) return TRUE;
  if (!self->bus_) {
    self->connect();  // for the next one; this one is not shown
    return TRUE;
  }
  self->send(notification);
  return TRUE;
}

void DesktopNotifier::connect() {
  // Prevents a second g_bus_get from starting while one is still pending.
  if (bus_ || connecting_) return;
  connecting_ = true;
  g_bus_get(G_BUS_TYPE_SESSION, cancellable_, on_bus, this);
}

void DesktopNotifier::on_bus(GObject*, GAsyncResult* result, gpointer p) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) {
    // On cancellation the notifier may already be gone, so `p` is not touched.
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      // Resetting the flag lets the next on_show try again. That means at most one attempt per
      // notification and never a loop.
      static_cast<DesktopNotifier*>(p)->connecting_ = false;
      std::fprintf(stderr, "kv-desktop: no session bus, desktop notifications are off: %s\n", error->message);
    }
    g_error_free(error);
    return;
  }
  auto* self = static_cast<DesktopNotifier*>(p);
  self->connecting_ = false;
  // bus_ stays null here, so the next on_show connects again.
  if (g_dbus_connection_is_closed(bus)) {
    g_object_unref(bus);
    return;
  }
  // The bus going away must not end the program (the default for the shared
  // session connection).
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  self->bus_ = bus;
  self->bus_closed_handler_ = g_signal_connect(bus, "closed", G_CALLBACK(on_bus_closed), self);
  // The subscriptions are filtered by sender, interface and path. Both signals go to on_signal,
  // which dispatches on the signal name.
  self->action_signal_ = g_dbus_connection_signal_subscribe(bus, kServer, kServer, "ActionInvoked", kPath, nullptr,
                                                            G_DBUS_SIGNAL_FLAGS_NONE, on_signal, self, nullptr);
  self->closed_signal_ = g_dbus_connection_signal_subscribe(bus, kServer, kServer, "NotificationClosed", kPath,
                                                            nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, self, nullptr);
}

// disconnect clears bus_, so a later notification starts a new connection.
void DesktopNotifier::on_bus_closed(GDBusConnection*, gboolean, GError*, gpointer p) {
  std::fprintf(stderr, "kv-desktop: the session bus went away, desktop notifications are off\n");
  static_cast<DesktopNotifier*>(p)->disconnect();
}

// Ids from a dropped connection mean nothing, so every stored notification is released even when
// there is no bus. The destructor and on_bus_closed both call this.
void DesktopNotifier::disconnect() {
  for (auto& [id, n] : shown_) {
    g_signal_handlers_disconnect_by_data(n, this);
    g_object_unref(n);
  }
  shown_.clear();
  if (!bus_) return;
  g_dbus_connection_signal_unsubscribe(bus_, action_signal_);
  g_dbus_connection_signal_unsubscribe(bus_, closed_signal_);
  g_signal_handler_disconnect(bus_, bus_closed_handler_);
  g_object_unref(bus_);
  bus_ = nullptr;
}

void DesktopNotifier::send(WebKitNotification* notification) {
  // The actions list holds key/label pairs. This gives one pair, the key "default" labelled with
  // the application name.
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // "default" is the click on the notification itself.
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", app_name_.c_str());
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(icon_name_.c_str()));
  if (icon_data_) g_variant_builder_add(&hints, "{sv}", "image-data", icon_data_);
  const char* title = webkit_notification_get_title(notification);
  const char* body = webkit_notification_get_body(notification);
  // The arguments are: app name, replaces-id 0 (a new notification), icon, summary, body, actions,
  // hints, and timeout -1 (the server's default). A null title or body becomes "".
  GVariant* args = g_variant_new("(susssasa{sv}i)", app_name_.c_str(), 0u, icon_name_.c_str(), title ? title : "",
                                 body ? body : "", &actions, &hints, -1);
  // This extra reference is released in on_notified, whatever the outcome.
  auto* pending = new PendingShow{this, WEBKIT_NOTIFICATION(g_object_ref(notification))};
  // NO_AUTO_START means the call does not launch a server that is not already running. The reply
  // must have type (u).
  g_dbus_connection_call(bus_, kServer, kPath, kServer, "Notify", args, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, cancellable_, on_notified, pending);
}

void DesktopNotifier::on_notified(GObject* source, GAsyncResult* result, gpointer p) {
  auto* pending = static_cast<PendingShow*>(p);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  // Failures, including cancellation, never dereference the notifier, so this path is safe to run
  // after destruction.
  if (!reply) {
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
      std::fprintf(stderr, "kv-desktop: the notification was not shown: %s\n", error->message);
    g_error_free(error);
  } else {
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    DesktopNotifier* self = pending->notifier;
    // A reply from a connection that has since closed has nothing to attach to.
    if (self->bus_ == G_DBUS_CONNECTION(source)) {
      self->forget(id);  // the server reused an id
      // shown_ takes its own reference. The reference held by `pending` is dropped below either
      // way.
      self->shown_[id] = WEBKIT_NOTIFICATION(g_object_ref(pending->notification));
      // Bound with `self`, so forget and disconnect can remove this handler by data.
      g_signal_connect(pending->notification, "closed", G_CALLBACK(on_page_closed), self);
    }
  }
  g_object_unref(pending->notification);
  delete pending;
}

// The id is copied before forget erases the entry. The function returns right after, so the loop
// never advances a stale iterator.
void DesktopNotifier::on_page_closed(WebKitNotification* notification, gpointer p) {
  auto* self = static_cast<DesktopNotifier*>(p);
  for (auto& [id, n] : self->shown_) {
    if (n != notification) continue;
    const guint32 server_id = id;
    self->forget(server_id);
    // Fire-and-forget: no cancellable and no reply handler.
    if (self->bus_)
      g_dbus_connection_call(self->bus_, kServer, kPath, kServer, "CloseNotification", g_variant_new("(u)", server_id),
                             nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr, nullptr);
    return;
  }
}

void DesktopNotifier::on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                                GVariant* params, gpointer p) {
  auto* self = static_cast<DesktopNotifier*>(p);
  guint32 id = 0;
  // The parameter types are checked before g_variant_get, so a malformed signal is ignored. "&s"
  // borrows the string from `params`.
  if (std::strcmp(signal, "ActionInvoked") == 0 && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
    const char* action = nullptr;
    g_variant_get(params, "(u&s)", &id, &action);
    auto it = self->shown_.find(id);
    // Ids not in shown_, such as other applications' notifications, are ignored. Only the
    // "default" key sent in send is acted on.
    if (it == self->shown_.end() || std::strcmp(action, "default") != 0) return;
    gtk_window_present(self->window_);
    // The page's click handler opens the panel; WebKit then closes it.
    webkit_notification_clicked(it->second);
  } else if (std::strcmp(signal, "NotificationClosed") == 0 && g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
    // Passing nullptr skips the second field (the close reason).
    g_variant_get(params, "(uu)", &id, nullptr);
    self->forget(id);
  }
}

// Unknown ids are a no-op. That covers a close arriving after the page already closed the
// notification.
void DesktopNotifier::forget(guint32 server_id) {
  auto it = shown_.find(server_id);
  if (it == shown_.end()) return;
  g_signal_handlers_disconnect_by_data(it->second, this);
  g_object_unref(it->second);
  shown_.erase(it);
}

}  // namespace kv::gtk

// kv-notify-recorder: a notification server for tests. It owns
// org.freedesktop.Notifications on the session bus it is started on, writes
// one JSON line per call to stdout and clicks notifications on command:
//
//   click ID    the user clicks notification ID (ActionInvoked "default",
//               then NotificationClosed with reason 2)
//   quit        releases the name and exits (so does the end of input)
//
// Lines out: {"event":"ready"} once the name is owned, then
// {"event":"notify","id":N,"app":…,"icon":…,"summary":…,"body":…,
//  "actions":[…],"desktopEntry":…,"imageWidth":N} and {"event":"close","id":N}.
#include <gio/gio.h>
#include <gio/gunixinputstream.h>

#include <cstdio>
#include <string>

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

GDBusConnection* g_bus = nullptr;
GMainLoop* g_loop = nullptr;
guint32 g_next_id = 1;

std::string quoted(const char* s) {
  gchar* escaped = g_strescape(s ? s : "", nullptr);
  std::string out = std::string("\"") + escaped + "\"";
  g_free(escaped);
  return out;
}

void emit(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer) {
  if (g_strcmp0(method, "Notify") == 0) {
    const char *app, *icon, *summary, *body;
    guint32 replaces;
    GVariantIter* actions;
    GVariant* hints;
    gint32 timeout;
    g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
    guint32 id = replaces ? replaces : g_next_id++;
    std::string list = "[";
    const char* action;
    while (g_variant_iter_next(actions, "&s", &action)) list += (list.size() > 1 ? "," : "") + quoted(action);
    list += "]";
    g_variant_iter_free(actions);
    const char* entry = "";
    g_variant_lookup(hints, "desktop-entry", "&s", &entry);
    int image_width = 0;
    if (GVariant* image = g_variant_lookup_value(hints, "image-data", G_VARIANT_TYPE("(iiibiiay)"))) {
      g_variant_get_child(image, 0, "i", &image_width);
      g_variant_unref(image);
    }
    g_variant_unref(hints);
    emit("{\"event\":\"notify\",\"id\":" + std::to_string(id) + ",\"app\":" + quoted(app) + ",\"icon\":" +
         quoted(icon) + ",\"summary\":" + quoted(summary) + ",\"body\":" + quoted(body) + ",\"actions\":" + list +
         ",\"desktopEntry\":" + quoted(entry) + ",\"imageWidth\":" + std::to_string(image_width) + "}");
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else if (g_strcmp0(method, "CloseNotification") == 0) {
    guint32 id = 0;
    g_variant_get(params, "(u)", &id);
    emit("{\"event\":\"close\",\"id\":" + std::to_string(id) + "}");
    g_dbus_method_invocation_return_value(invocation, nullptr);
    g_dbus_connection_emit_signal(g_bus, nullptr, kPath, kName, "NotificationClosed", g_variant_new("(uu)", id, 3u), nullptr);
  } else if (g_strcmp0(method, "GetCapabilities") == 0) {
    const char* caps[] = {"actions", "body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "kv-notify-recorder", "kv", "1", "1.2"));
  }
}

void on_line(GObject* source, GAsyncResult* result, gpointer) {
  gchar* line = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), result, nullptr, nullptr);
  if (!line || g_strcmp0(line, "quit") == 0) {
    g_free(line);
    g_main_loop_quit(g_loop);
    return;
  }
  guint32 id = 0;
  if (std::sscanf(line, "click %u", &id) == 1) {
    g_dbus_connection_emit_signal(g_bus, nullptr, kPath, kName, "ActionInvoked", g_variant_new("(us)", id, "default"), nullptr);
    g_dbus_connection_emit_signal(g_bus, nullptr, kPath, kName, "NotificationClosed", g_variant_new("(uu)", id, 2u), nullptr);
    g_dbus_connection_flush_sync(g_bus, nullptr, nullptr);
    emit("{\"event\":\"clicked\",\"id\":" + std::to_string(id) + "}");
  }
  g_free(line);
  g_data_input_stream_read_line_async(G_DATA_INPUT_STREAM(source), G_PRIORITY_DEFAULT, nullptr, on_line, nullptr);
}

}  // namespace

int main() {
  GError* error = nullptr;
  g_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!g_bus) {
    std::fprintf(stderr, "kv-notify-recorder: no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(g_bus, kPath, info->interfaces[0], &vtable, nullptr, nullptr, nullptr);
  GVariant* owned = g_dbus_connection_call_sync(g_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", kName, 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  guint32 reply = 0;
  if (owned) g_variant_get(owned, "(u)", &reply);
  if (reply != 1) {
    std::fprintf(stderr, "kv-notify-recorder: %s is taken\n", kName);
    return 1;
  }
  g_variant_unref(owned);
  g_loop = g_main_loop_new(nullptr, FALSE);
  GDataInputStream* in = g_data_input_stream_new(g_unix_input_stream_new(0, FALSE));
  g_data_input_stream_read_line_async(in, G_PRIORITY_DEFAULT, nullptr, on_line, nullptr);
  emit("{\"event\":\"ready\"}");
  g_main_loop_run(g_loop);
  g_object_unref(in);
  g_dbus_node_info_unref(info);
  g_object_unref(g_bus);
  return 0;
}

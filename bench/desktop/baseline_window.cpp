// kv-window-baseline DIST: the smallest WebKitGTK program that loads the
// trading room's entry page the way the shell does — a GTK window with one
// web view, the kv://localhost scheme registered as secure and CORS-enabled,
// persistent storage in the XDG folders — but answers each request by reading
// the file from DIST on the main thread. No asset table, no Brotli, no worker
// pool, no menu. It prints, once the entry page has finished loading, the
// wall-clock time as {"loadedAtUnixMs":…}, then quits: the baseline of the
// shell's start figure, and (with --hold) of its resident memory.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string dist;

const char* type_of(const std::string& path) {
  auto ends = [&](const char* ext) {
    std::string e(ext);
    return path.size() >= e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0;
  };
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".png")) return "image/png";
  if (ends(".json")) return "application/json";
  return "text/html";
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  gchar* contents = nullptr;
  gsize size = 0;
  std::string file = dist + path;
  if (!g_file_get_contents(file.c_str(), &contents, &size, nullptr)) {
    file = dist + "/index.html";  // the site shell, as the shell falls back
    if (!g_file_get_contents(file.c_str(), &contents, &size, nullptr)) {
      GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s is not in %s", path.c_str(), dist.c_str());
      webkit_uri_scheme_request_finish_error(request, e);
      g_error_free(e);
      return;
    }
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, static_cast<gssize>(size), g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, type_of(file));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "kv://localhost");
  soup_message_headers_append(headers, "Content-Type", type_of(file));
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// With --hold MS the program stays up that long after the load, so that its
// memory can be read from outside, then quits.
unsigned hold_ms = 0;

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer app) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::printf("{\"loadedAtUnixMs\":%.1f}\n", static_cast<double>(g_get_real_time()) / 1000.0);
  std::fflush(stdout);
  if (hold_ms == 0) return g_application_quit(G_APPLICATION(app));
  g_timeout_add(hold_ms, [](gpointer a) -> gboolean {
    g_application_quit(G_APPLICATION(a));
    return G_SOURCE_REMOVE;
  }, app);
}

void on_activate(GtkApplication* app, gpointer context) {
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "baseline");
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  gtk_window_maximize(GTK_WINDOW(window));
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), app);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "kv://localhost/dozezevud.html");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[2]) == "--hold") {
    hold_ms = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
  } else if (argc != 2) {
    std::fprintf(stderr, "usage: kv-window-baseline DIST [--hold MS]\n");
    return 2;
  }
  dist = argv[1];
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "kv-window-baseline: cannot open the display\n");
    return 1;
  }
  gchar* data = g_build_filename(g_get_user_data_dir(), "kv-window-baseline", nullptr);
  gchar* cache = g_build_filename(g_get_user_cache_dir(), "kv-window-baseline", nullptr);
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", data, "base-cache-directory", cache, nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_free(data);
  g_free(cache);
  webkit_web_context_register_uri_scheme(context, "kv", on_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "kv");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "kv");

  GtkApplication* app = gtk_application_new("org.example.kvbaseline", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), context);
  int status = g_application_run(G_APPLICATION(app), 0, nullptr);
  g_object_unref(app);
  g_object_unref(context);
  g_object_unref(manager);
  return status;
}

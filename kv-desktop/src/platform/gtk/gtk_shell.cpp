#include "platform/gtk/gtk_shell.h"

#include <malloc.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "app/worker_pool.h"
#include "platform/gtk/app_menu.h"
#include "platform/gtk/desktop_notifier.h"
#include "platform/gtk/external_opener.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/page_first_keys.h"
#include "platform/gtk/scheme_server.h"
#include "platform/gtk/web_process_recovery.h"
#include "platform/gtk/window_memory.h"
#include "platform/shell.h"

namespace kv::gtk {
namespace {

constexpr int kExitFailure = 101;

int event_loop_failed(const char* why) {
  std::fprintf(stderr, "error while running the application: %s\n", why);
  return kExitFailure;
}

// A GPU the web view can render with shows up as a DRM render node. Without
// one (virtual machines, remote or virtual X displays) WebKit's composited
// mode runs on a software GL and its frames stop reaching the window: the
// window keeps showing an earlier page and a playing video stays black. The
// web view then paints in software, which those displays show as drawn.
bool has_render_node() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
    if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
  return false;
}

struct Shell {
  const app::AppContext& context;
  const ShellHooks& hooks;
  // Decoding a large file takes Brotli's window and the body from the
  // worker's own malloc arena, and glibc keeps what such arenas free mapped:
  // each worker would hold the peak of its largest request for good. Once a
  // burst of requests is over, the freed memory goes back to the system.
  app::WorkerPool pool{app::WorkerPool::default_size(), [] { malloc_trim(0); }};
  SchemeServer scheme;
  std::unique_ptr<ExternalOpener> opener;
  GObjectPtr<WebKitWebContext> web_context;
  GtkWindow* window = nullptr;
  std::unique_ptr<WebProcessRecovery> recovery;
  std::unique_ptr<WindowMemory> memory;
  std::unique_ptr<DesktopNotifier> notifier;

  Shell(const app::AppContext& c, const asset::AssetTable& table, const ShellHooks& h)
      : context(c), hooks(h), scheme(table, pool) {
    std::string folder = c.cache_dir + "/opened";
    ExternalOpener::prepare_folder(folder);
    opener = std::make_unique<ExternalOpener>(table, pool, folder, [this](const std::string& uri) {
      if (hooks.open_external) return hooks.open_external(uri);
      GError* error = nullptr;
      if (!gtk_show_uri_on_window(window, uri.c_str(), GDK_CURRENT_TIME, &error)) {
        std::fprintf(stderr, "kv-desktop: no application opens %s: %s\n", uri.c_str(), error->message);
        g_error_free(error);
      }
    }, [this](const std::string& uri, const std::string& why) {
      std::fprintf(stderr, "kv-desktop: not opening %s in a new window: %s\n", uri.c_str(), why.c_str());
      if (hooks.external_refused) hooks.external_refused(uri, why);
    });
  }
};

// Persistent storage (local storage, IndexedDB, cookies) in the XDG folders
// of the application identifier, never a private session.
GObjectPtr<WebKitWebContext> make_web_context(const app::AppContext& c) {
  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", c.data_dir.c_str(), "base-cache-directory", c.cache_dir.c_str(), nullptr));
  GObjectPtr<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(data.get()));
  // Every file the page loads is answered from the table in this process:
  // the browser-sized memory cache (and back/forward page cache) of the
  // default model would mostly keep second copies of it in WebKit's
  // processes. One page, no history to go back through.
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  std::string cookies = c.data_dir + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context.get()),
                                               cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return context;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer shell) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  if (const char* uri = webkit_uri_request_get_uri(request))
    static_cast<Shell*>(shell)->opener->open(uri);
  return nullptr;  // no second web view: the document went to the system
}

GdkPixbuf* pixbuf_of(const app::RgbaImage& image) {
  GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                image.height, image.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

void on_activate(GtkApplication* app, gpointer shell_ptr) {
  auto* shell = static_cast<Shell*>(shell_ptr);
  if (shell->window) return gtk_window_present(shell->window);
  const app::AppContext& c = shell->context;
  const app::WindowSettings& w = c.window;

  GtkWidget* window = gtk_application_window_new(app);
  shell->window = GTK_WINDOW(window);
  gtk_window_set_title(shell->window, w.title.c_str());
  gtk_widget_set_name(window, w.label.c_str());
  GdkGeometry limits{};
  limits.min_width = w.min_width;
  limits.min_height = w.min_height;
  gtk_window_set_geometry_hints(shell->window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(shell->window, GTK_WIN_POS_CENTER);
  shell->memory = std::make_unique<WindowMemory>(shell->window, w, c.state_dir + "/window.ini");
  gtk_window_set_resizable(shell->window, TRUE);
  GdkPixbuf* icon = pixbuf_of(c.window_icon);
  gtk_window_set_icon(shell->window, icon);
  g_object_unref(icon);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  if (!has_render_node())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                            shell->web_context.get(), "settings", settings, nullptr));
  g_object_unref(settings);
  // No handler on notify::title: the window keeps the product name whatever
  // the page calls itself.
  g_signal_connect(view, "create", G_CALLBACK(on_create), shell);
  shell->recovery = std::make_unique<WebProcessRecovery>(WEBKIT_WEB_VIEW(view), c, shell->hooks.web_process_terminated);
  gtk_container_add(GTK_CONTAINER(window), shell->recovery->content());
  shell->notifier = std::make_unique<DesktopNotifier>(shell->window, WEBKIT_WEB_VIEW(view), c);

  install_app_menu(app, GTK_APPLICATION_WINDOW(window), WEBKIT_WEB_VIEW(view), c);
  route_keys_to_page_first(shell->window, WEBKIT_WEB_VIEW(view));
  if (shell->memory->start_maximized()) gtk_window_maximize(shell->window);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), w.entry_url.c_str());

  if (shell->hooks.on_window)
    shell->hooks.on_window({app, shell->window, WEBKIT_WEB_VIEW(view), shell->recovery->notice(),
                            shell->recovery->reload_button()});
}

}  // namespace

int run_gtk_shell(const app::AppContext& context, const asset::AssetTable& table, const ShellHooks& hooks) {
  if (!gtk_init_check(nullptr, nullptr)) return event_loop_failed("cannot open the display");
  g_set_prgname("kv-desktop");
  g_set_application_name(context.product_name.c_str());

  Shell shell(context, table, hooks);
  shell.web_context = make_web_context(context);
  shell.scheme.install(shell.web_context.get());

  GObjectPtr<GtkApplication> app(gtk_application_new(context.identifier.c_str(), G_APPLICATION_NON_UNIQUE));
  g_signal_connect(app.get(), "activate", G_CALLBACK(on_activate), &shell);
  int status = g_application_run(G_APPLICATION(app.get()), 0, nullptr);
  if (status != 0) return event_loop_failed("the event loop ended with a failure");
  return 0;
}

}  // namespace kv::gtk

namespace kv::platform {

int run_shell(const app::AppContext& context, const asset::AssetTable& table) {
  return gtk::run_gtk_shell(context, table);
}

}  // namespace kv::platform

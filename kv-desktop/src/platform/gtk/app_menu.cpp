/*
 * Builds the application's menu bar and registers the actions its items name. "app.*" actions go
 * on the GtkApplication and "win.*" actions go on the window. One heap-allocated MenuTargets is
 * the user data for every action callback, and the window owns it, so it is freed when the window
 * is finalized. Most callbacks either forward an editing command to the web view or change the
 * window's state. Only quit, close and full screen get keyboard accelerators.
 */
#include "platform/gtk/app_menu.h"

#include <array>

namespace kv::gtk {
namespace {

// The pointers are borrowed, not owned. `context` must stay valid for as long as the About action
// can run.
struct MenuTargets {
  GtkApplication* app;
  GtkWindow* window;
  WebKitWebView* view;
  const app::AppContext* context;
};

MenuTargets* targets(gpointer p) { return static_cast<MenuTargets*>(p); }

// Editing commands act on whatever is focused inside the page, not on GTK widgets.
void edit(gpointer p, const char* command) {
  webkit_web_view_execute_editing_command(targets(p)->view, command);
}

// Decodes the in-memory PNG icon through a pixbuf loader. Errors from write and close are not
// reported.
void show_about(GSimpleAction*, GVariant*, gpointer p) {
  const app::AppContext& c = *targets(p)->context;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(c.large_icon_png.data()),
                          c.large_icon_png.size(), nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  // The "authors" property takes a null-terminated array of strings.
  const char* authors[] = {c.authors.c_str(), nullptr};
  // The temporary "About …" string lives until the end of the full expression, so its c_str()
  // stays valid for the call. The property list ends with nullptr.
  gtk_show_about_dialog(targets(p)->window, "program-name", c.product_name.c_str(), "version",
                        c.version.c_str(), "comments", c.description.c_str(), "authors", authors,
                        "logo", gdk_pixbuf_loader_get_pixbuf(loader), "title",
                        ("About " + c.product_name).c_str(), nullptr);
  g_object_unref(loader);
}

// Hide and Minimize both iconify the window.
void hide(GSimpleAction*, GVariant*, gpointer p) { gtk_window_iconify(targets(p)->window); }
void quit(GSimpleAction*, GVariant*, gpointer p) { g_application_quit(G_APPLICATION(targets(p)->app)); }
void close_window(GSimpleAction*, GVariant*, gpointer p) { gtk_window_close(targets(p)->window); }
void undo(GSimpleAction*, GVariant*, gpointer p) { edit(p, WEBKIT_EDITING_COMMAND_UNDO); }
void redo(GSimpleAction*, GVariant*, gpointer p) { edit(p, WEBKIT_EDITING_COMMAND_REDO); }
void cut(GSimpleAction*, GVariant*, gpointer p) { edit(p, WEBKIT_EDITING_COMMAND_CUT); }
void copy(GSimpleAction*, GVariant*, gpointer p) { edit(p, WEBKIT_EDITING_COMMAND_COPY); }
void paste(GSimpleAction*, GVariant*, gpointer p) { edit(p, WEBKIT_EDITING_COMMAND_PASTE); }
void select_all(GSimpleAction*, GVariant*, gpointer p) { edit(p, WEBKIT_EDITING_COMMAND_SELECT_ALL); }
void minimize(GSimpleAction*, GVariant*, gpointer p) { gtk_window_iconify(targets(p)->window); }

// Before the window is realized there is no GdkWindow, so it counts as not full screen and full
// screen is requested.
void toggle_fullscreen(GSimpleAction*, GVariant*, gpointer p) {
  GtkWindow* w = targets(p)->window;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  bool full = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
  full ? gtk_window_unfullscreen(w) : gtk_window_fullscreen(w);
}

void toggle_maximize(GSimpleAction*, GVariant*, gpointer p) {
  GtkWindow* w = targets(p)->window;
  gtk_window_is_maximized(w) ? gtk_window_unmaximize(w) : gtk_window_maximize(w);
}

// Returns a new GMenu reference that belongs to the caller. append_sections and append_submenu
// release it once it is attached.
GMenu* section(std::initializer_list<std::pair<const char*, const char*>> items) {
  GMenu* menu = g_menu_new();
  for (auto [label, action] : items) g_menu_append(menu, label, action);
  return menu;
}

// The parent holds its own reference to each attached section, so each local reference is dropped
// right away.
void append_sections(GMenu* menu, std::initializer_list<GMenu*> sections) {
  for (GMenu* s : sections) {
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(s));
    g_object_unref(s);
  }
}

void append_submenu(GMenu* bar, const char* label, GMenu* submenu) {
  g_menu_append_submenu(bar, label, G_MENU_MODEL(submenu));
  g_object_unref(submenu);
}

}  // namespace

void install_app_menu(GtkApplication* app, GtkApplicationWindow* window, WebKitWebView* view,
                      const app::AppContext& context) {
  // Freed by the destroy notify when the window is finalized.
  auto* t = new MenuTargets{app, GTK_WINDOW(window), view, &context};
  g_object_set_data_full(G_OBJECT(window), "kv-menu-targets", t,
                         [](gpointer p) { delete static_cast<MenuTargets*>(p); });

  const GActionEntry app_actions[] = {
      {"about", show_about, nullptr, nullptr, nullptr, {}},
      {"hide", hide, nullptr, nullptr, nullptr, {}},
      {"quit", quit, nullptr, nullptr, nullptr, {}},
  };
  // The same `t` is passed to both action maps, so every callback sees the same targets.
  g_action_map_add_action_entries(G_ACTION_MAP(app), app_actions, G_N_ELEMENTS(app_actions), t);
  const GActionEntry window_actions[] = {
      {"close", close_window, nullptr, nullptr, nullptr, {}},
      {"undo", undo, nullptr, nullptr, nullptr, {}},
      {"redo", redo, nullptr, nullptr, nullptr, {}},
      {"cut", cut, nullptr, nullptr, nullptr, {}},
      {"copy", copy, nullptr, nullptr, nullptr, {}},
      {"paste", paste, nullptr, nullptr, nullptr, {}},
      {"select-all", select_all, nullptr, nullptr, nullptr, {}},
      {"fullscreen", toggle_fullscreen, nullptr, nullptr, nullptr, {}},
      {"minimize", minimize, nullptr, nullptr, nullptr, {}},
      {"maximize", toggle_maximize, nullptr, nullptr, nullptr, {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(window), window_actions, G_N_ELEMENTS(window_actions), t);

  // Only window-level keys are accelerators: WebKit keeps a key that has an
  // accelerator from the page altogether. The editing shortcuts go to the
  // page first and then to WebKit's editor (page_first_keys.h).
  struct Accel {
    const char* action;
    std::array<const char*, 2> keys;
  };
  // Each key list ends with nullptr, as gtk_application_set_accels_for_action expects. The second
  // slot is always the terminator.
  const Accel accels[] = {
      {"app.quit", {"<Primary>q", nullptr}},
      {"win.close", {"<Primary>w", nullptr}},
      {"win.fullscreen", {"F11", nullptr}},
  };
  for (const Accel& a : accels) gtk_application_set_accels_for_action(app, a.action, a.keys.data());

  GMenu* bar = g_menu_new();
  GMenu* product = g_menu_new();
  // g_menu_append copies the label, so the temporary string may end with the statement.
  append_sections(product, {section({{("About " + context.product_name).c_str(), "app.about"}}),
                            section({{"Hide", "app.hide"}}),
                            section({{"Quit", "app.quit"}})});
  append_submenu(bar, context.product_name.c_str(), product);
  append_submenu(bar, "File", section({{"Close Window", "win.close"}}));
  GMenu* edit_menu = g_menu_new();
  append_sections(edit_menu, {section({{"Undo", "win.undo"}, {"Redo", "win.redo"}}),
                              section({{"Cut", "win.cut"},
                                       {"Copy", "win.copy"},
                                       {"Paste", "win.paste"},
                                       {"Select All", "win.select-all"}})});
  append_submenu(bar, "Edit", edit_menu);
  append_submenu(bar, "View", section({{"Toggle Full Screen", "win.fullscreen"}}));
  GMenu* window_menu = g_menu_new();
  append_sections(window_menu, {section({{"Minimize", "win.minimize"}, {"Maximize", "win.maximize"}}),
                                section({{"Close Window", "win.close"}})});
  append_submenu(bar, "Window", window_menu);
  // Help is left as an empty submenu.
  append_submenu(bar, "Help", g_menu_new());
  // The application keeps its own reference to the menu bar, so the local one is released.
  gtk_application_set_menubar(app, G_MENU_MODEL(bar));
  g_object_unref(bar);
}

}  // namespace kv::gtk

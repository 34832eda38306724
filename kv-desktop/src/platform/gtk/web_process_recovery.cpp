/*
 * Keeps the web view and a notice card in one GtkStack and switches between them when the web
 * process ends. Each termination not caused through the API goes to the restart budget. If the
 * budget allows a reload, it is deferred to an idle callback; otherwise the notice is shown and
 * its Reload button takes focus. Clicking Reload resets the budget, shows the page again and
 * reloads it. reload_page reloads the current address only if it lies under the asset origin, and
 * otherwise loads the entry URL. The object holds references on the view and the button, and its
 * SignalConnection members disconnect both handlers when it is destroyed.
 */
#include "platform/gtk/web_process_recovery.h"

#include <string_view>
#include <utility>

#include "app/notice_text.h"
#include "asset/origin.h"

namespace kv::gtk {
namespace {

// The trading room's dark theme (its default): frame, raised card, texts and
// the accent of its primary buttons, so the message reads as part of it.
constexpr const char* kNoticeCss = R"css(
#kv-notice { background-color: #1b2030; }
#kv-notice .kv-notice-card {
  background-color: #252b3b;
  border: 1px solid #353c4e;
  border-radius: 10px;
  padding: 24px;
  box-shadow: 0 18px 48px rgba(0, 0, 0, 0.35);
}
#kv-notice label { font-family: "Noto Sans", sans-serif; }
#kv-notice .kv-notice-title { color: #e8edf6; font-size: 16px; font-weight: 600; }
#kv-notice .kv-notice-body { color: #9fb0c7; font-size: 14px; }
#kv-notice button {
  background-image: none;
  background-color: #3283ff;
  border: none;
  border-radius: 6px;
  box-shadow: none;
  padding: 6px 18px;
  min-height: 20px;
  outline-color: transparent;
}
#kv-notice button label { color: #ffffff; font-size: 14px; font-weight: 600; text-shadow: none; }
#kv-notice button:hover { background-color: #4b92f8; }
#kv-notice button:active { background-color: #2a6fd6; }
#kv-notice button:focus {
  outline-color: #2f81f7;
  outline-style: solid;
  outline-width: 2px;
  outline-offset: 2px;
}
)css";

void style_once() {
  // A process-wide flag: the provider is added to the default screen once, however many recoveries
  // are built.
  static bool done = false;
  if (done) return;
  done = true;
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kNoticeCss, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The screen holds the provider after it is added, so the local reference can go.
  g_object_unref(css);
}

GtkWidget* label(std::string_view text, const char* style_class) {
  GtkWidget* l = gtk_label_new(std::string(text).c_str());
  gtk_label_set_line_wrap(GTK_LABEL(l), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(l), 46);
  gtk_label_set_xalign(GTK_LABEL(l), 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(l), style_class);
  return l;
}

GtkWidget* icon_of(const app::RgbaImage& image) {
  // An empty image gives no icon; the caller then leaves the title alone in the row.
  if (image.pixels.empty()) return nullptr;
  // g_bytes_new copies the pixels, so the image need not outlive the widget. The stride is width *
  // 4 for 8-bit RGBA rows.
  GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height,
                                                image.width * 4);
  g_bytes_unref(bytes);
  GtkWidget* icon = gtk_image_new_from_pixbuf(pixbuf);
  g_object_unref(pixbuf);
  return icon;
}

bool on_our_origin(const char* uri) {
  // A null URI, for example before anything has loaded, counts as not ours.
  return uri && std::string_view(uri).starts_with(std::string(asset::kOrigin) + "/");
}

}  // namespace

WebProcessRecovery::WebProcessRecovery(WebKitWebView* view, const app::AppContext& context, Observer observer)
    : view_(view), entry_url_(context.window.entry_url), observer_(std::move(observer)) {
  style_once();
  stack_ = gtk_stack_new();
  gtk_stack_set_transition_type(GTK_STACK(stack_), GTK_STACK_TRANSITION_TYPE_NONE);
  gtk_stack_add_named(GTK_STACK(stack_), GTK_WIDGET(view), "page");
  notice_ = build_notice(context);
  gtk_stack_add_named(GTK_STACK(stack_), notice_, "notice");
  // A stack only switches to a child that is shown.
  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_show_all(notice_);
  // The page is shown first; the notice only appears when the budget refuses a reload.
  gtk_stack_set_visible_child(GTK_STACK(stack_), GTK_WIDGET(view));

  // The references keep view_ and reload_ valid for as long as this object exists, which the
  // signal handlers and reload_page rely on.
  view_ref_ = GObjectPtr<GObject>::ref(G_OBJECT(view));
  reload_ref_ = GObjectPtr<GObject>::ref(G_OBJECT(reload_));
  terminated_ = SignalConnection(view, g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), this));
  clicked_ = SignalConnection(reload_, g_signal_connect(reload_, "clicked", G_CALLBACK(on_reload_clicked), this));
}

WebProcessRecovery::~WebProcessRecovery() {
  // Removing a pending idle reload keeps its callback from running with a destroyed this.
  if (idle_reload_) g_source_remove(idle_reload_);
}

GtkWidget* WebProcessRecovery::build_notice(const app::AppContext& context) {
  const char* const* names = g_get_language_names();
  // The language list is null-terminated; counting it lets notice_text take it as a sized list.
  std::size_t count = 0;
  while (names[count]) ++count;
  const app::NoticeText& text = app::notice_text({names, count});

  GtkWidget* card = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_style_context_add_class(gtk_widget_get_style_context(card), "kv-notice-card");
  gtk_widget_set_halign(card, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(card, GTK_ALIGN_CENTER);

  GtkWidget* head = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  if (GtkWidget* icon = icon_of(context.window_icon)) gtk_box_pack_start(GTK_BOX(head), icon, FALSE, FALSE, 0);
  GtkWidget* title = label(text.title, "kv-notice-title");
  gtk_widget_set_name(title, "kv-notice-title");
  gtk_box_pack_start(GTK_BOX(head), title, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(card), head, FALSE, FALSE, 0);

  GtkWidget* body = label(text.body, "kv-notice-body");
  gtk_widget_set_name(body, "kv-notice-body");
  gtk_box_pack_start(GTK_BOX(card), body, FALSE, FALSE, 0);

  reload_ = gtk_button_new_with_label(std::string(text.reload).c_str());
  gtk_widget_set_name(reload_, "kv-notice-reload");
  gtk_widget_set_halign(reload_, GTK_ALIGN_END);
  gtk_widget_set_margin_top(reload_, 4);
  gtk_box_pack_start(GTK_BOX(card), reload_, FALSE, FALSE, 0);

  GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_name(page, "kv-notice");
  // As the center widget, the card stays in the middle of the page at any window size.
  gtk_box_set_center_widget(GTK_BOX(page), card);
  return page;
}

bool WebProcessRecovery::notice_shown() const {
  // True only while the notice, not the page, is the visible child.
  return gtk_stack_get_visible_child(GTK_STACK(stack_)) == notice_;
}

void WebProcessRecovery::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self_ptr) {
  auto* self = static_cast<WebProcessRecovery*>(self_ptr);
  // The shell never ends the process itself; if a later version does, it
  // means to.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  bool reload = self->budget_.on_termination(app::RestartBudget::Clock::now()) == app::RestartBudget::Action::reload;
  if (reload) {
    // Not from inside WebKit's own notification: the view finishes its
    // clean-up of the dead process first.
    if (!self->idle_reload_)
      self->idle_reload_ = g_idle_add([](gpointer p) -> gboolean {
        auto* s = static_cast<WebProcessRecovery*>(p);
        // The id is cleared before reloading, so neither the destructor nor a later termination
        // tries to remove a source that has already finished.
        s->idle_reload_ = 0;
        s->reload_page();
        return G_SOURCE_REMOVE;
      }, self);
  } else {
    // When the budget refuses, a pending reload is cancelled so the page does not reload behind
    // the notice.
    if (self->idle_reload_) g_source_remove(std::exchange(self->idle_reload_, 0));
    gtk_stack_set_visible_child(GTK_STACK(self->stack_), self->notice_);
    gtk_widget_grab_focus(self->reload_);
  }
  // The observer hears of each counted termination and whether a reload was scheduled.
  if (self->observer_) self->observer_(reason, reload);
}

void WebProcessRecovery::on_reload_clicked(GtkButton*, gpointer self_ptr) {
  auto* self = static_cast<WebProcessRecovery*>(self_ptr);
  self->budget_.forget();
  // The page is shown and focused before the reload starts, so the notice is gone even if the load
  // then fails.
  gtk_stack_set_visible_child(GTK_STACK(self->stack_), GTK_WIDGET(self->view_));
  gtk_widget_grab_focus(GTK_WIDGET(self->view_));
  self->reload_page();
}

// The page that was showing (with its query, such as the entry page's
// panel), unless it was somewhere the shell does not serve.
void WebProcessRecovery::reload_page() {
  // A null URI or one outside the origin falls back to the entry URL; a page on the origin is
  // reloaded with its query.
  if (on_our_origin(webkit_web_view_get_uri(view_)))
    webkit_web_view_reload(view_);
  else
    webkit_web_view_load_uri(view_, entry_url_.c_str());
}

}  // namespace kv::gtk

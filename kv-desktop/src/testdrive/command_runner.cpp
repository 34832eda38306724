/*
 * Drives the shell from a line-based script: each line read from input_ is a command or a
 * JavaScript expression, answered with one JSON line on stdout built by ok_line or error_line. No
 * line is read until the entry page finishes its first load or 60 seconds pass. Commands run one
 * at a time: synchronous ones answer and call read_next at once, while :load, :sleep, :screenshot
 * and JavaScript calls answer and call read_next from their completion callbacks. Blank lines and
 * lines starting with # get no answer; end of input or :quit ends the application.
 */
#include "testdrive/command_runner.h"

#include <cairo.h>
#include <gdk/gdkx.h>
#include <jsc/jsc.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iomanip>
#include <sstream>
#include <thread>

#include "testdrive/json.h"
#include "testdrive/process_clock.h"

namespace kv::testdrive {
namespace {

constexpr guint kReadyTimeoutSeconds = 60;

// Strips whitespace at both ends, so "  :stats " becomes ":stats", and a trailing carriage return
// is dropped too.
std::string trim(std::string s) {
  auto not_space = [](unsigned char c) { return !std::isspace(c); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), not_space));
  s.erase(std::find_if(s.rbegin(), s.rend(), not_space).base(), s.end());
  return s;
}

long rss_kib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // The line reads VmRSS: then whitespace, a number and kB; atol skips the whitespace and stops at
  // the unit, so 123456 kB gives 123456. No file or no such line gives 0.
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// Resident memory of every descendant (WebKit's web and network processes,
// and the sandbox launcher between them).
long descendants_rss_kib(int pid) {
  long total = 0;
  // Children are listed per thread, so every thread's list is read, and recursion adds each
  // child's own subtree. A process that has already gone gives 0.
  GDir* tasks = g_dir_open(("/proc/" + std::to_string(pid) + "/task").c_str(), 0, nullptr);
  if (!tasks) return 0;
  while (const gchar* tid = g_dir_read_name(tasks)) {
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + tid + "/children");
    int child;
    while (children >> child) total += rss_kib(child) + descendants_rss_kib(child);
  }
  g_dir_close(tasks);
  return total;
}

}  // namespace

CommandRunner::CommandRunner(const gtk::MainWindow& main, GInputStream* input)
    : main_(main), input_(g_data_input_stream_new(input)) {
  g_signal_connect(main_.view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(main_.view, "load-failed", G_CALLBACK(on_load_failed), this);
  // A page that never finishes loading must not leave the driver mute.
  g_timeout_add_seconds(kReadyTimeoutSeconds, [](gpointer p) -> gboolean {
    auto* self = static_cast<CommandRunner*>(p);
    if (!self->ready_) {
      self->ready_ = true;
      self->answer(error_line("the entry page did not finish loading in " +
                              std::to_string(kReadyTimeoutSeconds) + " s"));
      self->read_next();
    }
    return G_SOURCE_REMOVE;
  }, this);
}

void CommandRunner::answer(const std::string& json_line) {
  std::fputs(json_line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

gboolean CommandRunner::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                       gpointer self) {
  // WebKit still reports FINISHED after a failure, so the message stored here is what
  // on_load_changed answers with for that load.
  static_cast<CommandRunner*>(self)->load_error_ = std::string("load failed: ") + uri + ": " + error->message;
  return FALSE;
}

void CommandRunner::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self_ptr) {
  auto* self = static_cast<CommandRunner*>(self_ptr);
  // A new load starts clean, so an earlier failure does not taint its answer.
  if (event == WEBKIT_LOAD_STARTED) self->load_error_.clear();
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::string uri = webkit_web_view_get_uri(view) ? webkit_web_view_get_uri(view) : "";
  // The first finished load is the ready event with its timings; later ones answer only a pending
  // :load, and loads the page starts by itself get no answer.
  if (!self->ready_) {
    self->ready_ = true;
    self->start_to_load_ms_ = ms_since_process_start();
    self->loaded_at_unix_ms_ = unix_time_ms();
    if (!self->load_error_.empty()) {
      self->answer(error_line(self->load_error_));
    } else {
      char times[96];
      // Text that closes the JSON object begun in the ok_line below; both times carry one decimal.
      std::snprintf(times, sizeof times, ",\"startToLoadMs\":%.1f,\"loadedAtUnixMs\":%.1f}", self->start_to_load_ms_,
                    self->loaded_at_unix_ms_);
      self->answer(ok_line("{\"event\":\"ready\",\"uri\":" + json_string(uri) + times));
    }
    self->read_next();
  } else if (self->waiting_for_load_) {
    self->waiting_for_load_ = false;
    self->answer(self->load_error_.empty() ? ok_line(json_string(uri)) : error_line(self->load_error_));
    self->read_next();
  }
}

void CommandRunner::read_next() {
  // Reads exactly one line; the next read is issued only after that line is answered, which keeps
  // commands strictly in order.
  g_data_input_stream_read_line_async(input_, G_PRIORITY_DEFAULT, nullptr, &CommandRunner::on_line, this);
}

void CommandRunner::on_line(GObject*, GAsyncResult* result, gpointer self_ptr) {
  auto* self = static_cast<CommandRunner*>(self_ptr);
  gsize length = 0;
  GError* error = nullptr;
  char* line = g_data_input_stream_read_line_finish(self->input_, result, &length, &error);
  if (!line) {  // end of input, or it broke: either way the session is over
    if (error) g_error_free(error);
    g_application_quit(G_APPLICATION(self->main_.app));
    return;
  }
  std::string text = trim(std::string(line, length));
  g_free(line);
  // Blank and # lines get no answer, and the next line is read at once.
  if (text.empty() || text[0] == '#') return self->read_next();
  self->run(text);
}

void CommandRunner::run(const std::string& line) {
  auto argument = [&](std::size_t skip) { return trim(line.substr(std::min(skip, line.size()))); };
  if (line == ":quit") {
    // :quit answers before quitting and reads no further line.
    answer(ok_line("\"bye\""));
    g_application_quit(G_APPLICATION(main_.app));
  } else if (line == ":window") {
    answer(ok_line(window_state()));
    read_next();
  } else if (line == ":stats") {
    answer(ok_line(stats()));
    read_next();
  } else if (line == ":opened") {
    std::string list = "[";
    for (std::size_t i = 0; i < opened_.size(); ++i) list += (i ? "," : "") + json_string(opened_[i]);
    answer(ok_line(list + "]"));
    read_next();
  } else if (line == ":refused") {
    std::string list = "[";
    for (std::size_t i = 0; i < refused_.size(); ++i)
      list += (i ? "," : "") + std::string("{\"uri\":") + json_string(refused_[i].uri) +
              ",\"why\":" + json_string(refused_[i].why) + "}";
    answer(ok_line(list + "]"));
    read_next();
  } else if (line == ":notice") {
    answer(ok_line(notice_state()));
    read_next();
  } else if (line == ":terminations") {
    answer(ok_line(terminations()));
    read_next();
  } else if (line.rfind(":window-screenshot ", 0) == 0) {
    // 19 is the length of the prefix with its space; an empty error string means the PNG was
    // written.
    std::string error = window_screenshot(argument(19));
    answer(error.empty() ? ok_line(json_string(argument(19))) : error_line(error));
    read_next();
  } else if (line == ":toplevels") {
    answer(ok_line(toplevels()));
    read_next();
  } else if (line.rfind(":action ", 0) == 0) {
    // "app.about", "win.copy", ...: what the menu items and shortcuts run.
    std::string name = argument(8);
    auto dot = name.find('.');
    // app.about goes to the application and win.copy to the window; any other prefix, or a name
    // without a dot, ends in the no-action error.
    GActionGroup* group = name.rfind("app.", 0) == 0   ? G_ACTION_GROUP(main_.app)
                          : name.rfind("win.", 0) == 0 ? G_ACTION_GROUP(main_.window)
                                                       : nullptr;
    std::string action = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (!group || !g_action_group_has_action(group, action.c_str())) {
      answer(error_line("no action " + name));
    } else {
      // Answered before activation, so the reply is on stdout whatever the action then does.
      answer(ok_line("null"));
      g_action_group_activate_action(group, action.c_str(), nullptr);
    }
    read_next();
  } else if (line == ":maximize" || line == ":unmaximize") {
    line == ":maximize" ? gtk_window_maximize(main_.window) : gtk_window_unmaximize(main_.window);
    answer(ok_line("null"));
    read_next();
  } else if (line.rfind(":resize ", 0) == 0) {
    int w = 0, h = 0;
    // :resize 800 600 resizes; :resize 800 or a zero or negative size gets the usage message.
    if (std::sscanf(line.c_str() + 8, "%d %d", &w, &h) != 2 || w <= 0 || h <= 0) {
      answer(error_line("usage: :resize WIDTH HEIGHT"));
    } else {
      gtk_window_resize(main_.window, w, h);
      answer(ok_line("null"));
    }
    read_next();
  } else if (line.rfind(":sleep ", 0) == 0) {
    int ms = std::atoi(line.c_str() + 7);
    // A negative or unparsable time waits 0 ms; the answer and the next read both come from the
    // timer, so no further command is read meanwhile.
    g_timeout_add(static_cast<guint>(std::max(0, ms)), [](gpointer p) -> gboolean {
      auto* s = static_cast<CommandRunner*>(p);
      s->answer(ok_line("null"));
      s->read_next();
      return G_SOURCE_REMOVE;
    }, this);
  } else if (line.rfind(":load ", 0) == 0) {
    // No answer here: on_load_changed answers when this load finishes.
    waiting_for_load_ = true;
    webkit_web_view_load_uri(main_.view, argument(6).c_str());
  } else if (line.rfind(":screenshot ", 0) == 0) {
    // Kept in a member for on_snapshot_done, which writes the PNG to this path.
    snapshot_path_ = argument(12);
    webkit_web_view_get_snapshot(main_.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                 nullptr, &CommandRunner::on_snapshot_done, this);
  } else if (line.rfind(":eval-file ", 0) == 0) {
    std::ifstream file(argument(11));
    if (!file) {
      answer(error_line("cannot read " + argument(11)));
      return read_next();
    }
    std::stringstream body;
    body << file.rdbuf();
    // The file's text is used as the function body unchanged, so it must return its own result.
    evaluate(body.str());
  } else if (line.rfind(":wait ", 0) == 0) {
    char* end = nullptr;
    long ms = std::strtol(line.c_str() + 6, &end, 10);
    // The expression is whatever follows the number; a missing number makes ms 0 and gives the
    // usage message.
    std::string expression = trim(end ? end : "");
    if (ms <= 0 || expression.empty()) {
      answer(error_line("usage: :wait MILLISECONDS EXPRESSION"));
      return read_next();
    }
    // Polls the expression every 100 ms and returns its first truthy value, or throws once the
    // deadline passes: :wait 2000 window.ready answers as soon as it is truthy, or with an error
    // after about two seconds. The newline before the closing parentheses lets the expression end
    // in a // comment.
    evaluate("const deadline = Date.now() + " + std::to_string(ms) + ";\n"
             "for (;;) {\n"
             "  const value = await (async () => (" + expression + "\n))();\n"
             "  if (value) return value;\n"
             "  if (Date.now() > deadline) throw new Error('still false after " + std::to_string(ms) + " ms');\n"
             "  await new Promise(resolve => setTimeout(resolve, 100));\n"
             "}");
  } else if (line.rfind(":js ", 0) == 0) {
    // The text after :js is a whole function body, so it needs its own return.
    evaluate(argument(4));
  } else if (line[0] == ':') {
    answer(error_line("unknown command " + line));
    read_next();
  } else {
    // Trailing semicolons and spaces are dropped so the text fits inside return (...):
    // document.title; becomes return (document.title, a newline and );.
    std::string expression = line;
    while (!expression.empty() && (expression.back() == ';' || std::isspace(static_cast<unsigned char>(expression.back()))))
      expression.pop_back();
    evaluate("return (" + expression + "\n);");
  }
}

// The body runs as an async function in the page's main world, so `await`
// works and a returned promise is settled before the answer.
void CommandRunner::evaluate(const std::string& function_body) {
  // -1 means the body is NUL-terminated; the nulls are no arguments, the default world, no source
  // URI and no cancellable.
  webkit_web_view_call_async_javascript_function(main_.view, function_body.c_str(), -1, nullptr, nullptr,
                                                 nullptr, nullptr, &CommandRunner::on_js_done, this);
}

void CommandRunner::on_js_done(GObject* source, GAsyncResult* result, gpointer self_ptr) {
  auto* self = static_cast<CommandRunner*>(self_ptr);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    self->answer(error_line(error ? error->message : "evaluation failed"));
    if (error) g_error_free(error);
  } else {
    // Undefined is answered as null; any other value is sent as its JSON text, falling back to
    // null when it has none.
    char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
    self->answer(ok_line(json ? json : "null"));
    g_free(json);
    g_object_unref(value);
  }
  // Reading resumes whether the call succeeded or failed.
  self->read_next();
}

void CommandRunner::on_snapshot_done(GObject* source, GAsyncResult* result, gpointer self_ptr) {
  auto* self = static_cast<CommandRunner*>(self_ptr);
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!surface) {
    self->answer(error_line(std::string("snapshot failed: ") + (error ? error->message : "")));
    if (error) g_error_free(error);
  } else {
    // The surface is released whether or not the write succeeded.
    cairo_status_t status = cairo_surface_write_to_png(surface, self->snapshot_path_.c_str());
    cairo_surface_destroy(surface);
    self->answer(status == CAIRO_STATUS_SUCCESS ? ok_line(json_string(self->snapshot_path_))
                                                : error_line(std::string("cannot write PNG: ") +
                                                             cairo_status_to_string(status)));
  }
  self->read_next();
}

std::string CommandRunner::window_state() const {
  GtkWidget* widget = GTK_WIDGET(main_.window);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  // Everything the shell asked of the X server so far is done before this
  // answer, so xprop and xdotool see the same state.
  gdk_display_sync(gtk_widget_get_display(widget));
  // All values stay 0 while the window has no GdkWindow, that is before it is realised.
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(main_.window, &width, &height);
  if (gdk) gdk_window_get_origin(gdk, &x, &y);
  GdkRectangle screen{}, workarea{};
  if (gdk) {
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
    gdk_monitor_get_geometry(monitor, &screen);
    gdk_monitor_get_workarea(monitor, &workarea);
  }
  GtkAllocation view{};
  gtk_widget_get_allocation(GTK_WIDGET(main_.view), &view);
  // The web view's top-left corner on the screen: page coordinates plus this
  // are where a real pointer has to go.
  int view_dx = 0, view_dy = 0;
  gtk_widget_translate_coordinates(GTK_WIDGET(main_.view), widget, 0, 0, &view_dx, &view_dy);
  // 0 when the window is not realised or not on X11.
  unsigned long xid = gdk && GDK_IS_X11_WINDOW(gdk) ? GDK_WINDOW_XID(gdk) : 0;
  std::ostringstream s;
  const char* view_title = webkit_web_view_get_title(main_.view);
  s << "{\"title\":" << json_string(gtk_window_get_title(main_.window) ? gtk_window_get_title(main_.window) : "")
    << ",\"viewTitle\":" << json_string(view_title ? view_title : "")
    << ",\"maximized\":" << (gtk_window_is_maximized(main_.window) ? "true" : "false")
    << ",\"iconified\":" << (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) ? "true" : "false")
    << ",\"active\":" << (gtk_window_is_active(main_.window) ? "true" : "false")
    << ",\"x\":" << x << ",\"y\":" << y << ",\"width\":" << width << ",\"height\":" << height
    << ",\"viewX\":" << x + view_dx << ",\"viewY\":" << y + view_dy
    << ",\"viewWidth\":" << view.width << ",\"viewHeight\":" << view.height
    << ",\"screen\":{\"x\":" << screen.x << ",\"y\":" << screen.y << ",\"width\":" << screen.width
    << ",\"height\":" << screen.height << "},\"workarea\":{\"x\":" << workarea.x << ",\"y\":" << workarea.y
    << ",\"width\":" << workarea.width << ",\"height\":" << workarea.height << "},\"xid\":" << xid
    << ",\"display\":" << json_string(gdk_display_get_name(gtk_widget_get_display(widget)))
    << ",\"xauthority\":" << json_string(g_getenv("XAUTHORITY") ? g_getenv("XAUTHORITY") : "") << "}";
  return s.str();
}

// The native message in place of the page, or null while the page shows;
// the button's rectangle is on the screen, for a real pointer.
std::string CommandRunner::notice_state() const {
  GtkWidget* notice = main_.notice;
  // Being mapped is what tells the notice from the page here; a missing notice widget also gives
  // null.
  if (!notice || !gtk_widget_get_mapped(notice)) return "null";
  gdk_display_sync(gtk_widget_get_display(notice));
  // Depth-first search of the notice's widgets for a label with the given widget name; if several
  // match, the last one visited wins, and none gives an empty string.
  auto text_of = [&](const char* name) -> std::string {
    std::string found;
    std::function<void(GtkWidget*)> walk = [&](GtkWidget* w) {
      if (GTK_IS_LABEL(w) && g_strcmp0(gtk_widget_get_name(w), name) == 0) found = gtk_label_get_text(GTK_LABEL(w));
      if (GTK_IS_CONTAINER(w)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList* c = children; c; c = c->next) walk(GTK_WIDGET(c->data));
        g_list_free(children);
      }
    };
    walk(notice);
    return found;
  };
  GtkWidget* button = main_.notice_reload;
  GtkAllocation a{};
  gtk_widget_get_allocation(button, &a);
  int x = 0, y = 0, dx = 0, dy = 0;
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(main_.window))) gdk_window_get_origin(gdk, &x, &y);
  // Button position on the screen: the window's origin plus the button's offset inside the window.
  gtk_widget_translate_coordinates(button, GTK_WIDGET(main_.window), 0, 0, &dx, &dy);
  std::ostringstream s;
  s << "{\"title\":" << json_string(text_of("kv-notice-title")) << ",\"body\":" << json_string(text_of("kv-notice-body"))
    << ",\"button\":" << json_string(gtk_button_get_label(GTK_BUTTON(button)) ? gtk_button_get_label(GTK_BUTTON(button)) : "")
    << ",\"buttonFocused\":" << (gtk_widget_has_focus(button) ? "true" : "false")
    << ",\"buttonX\":" << x + dx << ",\"buttonY\":" << y + dy << ",\"buttonWidth\":" << a.width
    << ",\"buttonHeight\":" << a.height << "}";
  return s.str();
}

std::string CommandRunner::terminations() const {
  std::string list = "[";
  for (const Termination& t : terminations_) {
    // Any reason other than a crash or the memory limit is reported as terminated-by-api.
    const char* reason = t.reason == WEBKIT_WEB_PROCESS_CRASHED                   ? "crashed"
                         : t.reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory-limit"
                                                                                 : "terminated-by-api";
    // More than the opening bracket means an item is already there, so this one needs a leading
    // comma.
    list += (list.size() > 1 ? ",{\"reason\":\"" : "{\"reason\":\"") + std::string(reason) +
            "\",\"reloaded\":" + (t.reloaded ? "true" : "false") + "}";
  }
  return list + "]";
}

// What the X server shows of the window's inner area: the native widgets as
// well as the page, unlike :screenshot.
std::string CommandRunner::window_screenshot(const std::string& path) const {
  GtkWidget* widget = GTK_WIDGET(main_.window);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  // Errors come back as text and success as an empty string, which run tests for.
  if (!gdk) return "the window is not realised";
  gdk_display_sync(gtk_widget_get_display(widget));
  // Reads the whole inner area at its current size from the X server.
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
  if (!shot) return "the window cannot be read (not on screen?)";
  GError* error = nullptr;
  bool saved = gdk_pixbuf_save(shot, path.c_str(), "png", &error, nullptr);
  g_object_unref(shot);
  if (saved) return "";
  std::string why = std::string("cannot write PNG: ") + error->message;
  g_error_free(error);
  return why;
}

std::string CommandRunner::toplevels() const {
  std::string list = "[";
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    GtkWindow* window = GTK_WINDOW(w->data);
    // Only visible toplevels are listed.
    if (!gtk_widget_get_visible(GTK_WIDGET(window))) continue;
    const char* title = gtk_window_get_title(window);
    std::string item = "{\"type\":" + json_string(G_OBJECT_TYPE_NAME(window)) +
                       ",\"title\":" + json_string(title ? title : "");
    // About dialogs also report their program name and version.
    if (GTK_IS_ABOUT_DIALOG(window)) {
      auto* about = GTK_ABOUT_DIALOG(window);
      const char* name = gtk_about_dialog_get_program_name(about);
      const char* version = gtk_about_dialog_get_version(about);
      item += ",\"programName\":" + json_string(name ? name : "") + ",\"version\":" + json_string(version ? version : "");
    }
    list += (list.size() > 1 ? "," : "") + item + "}";
  }
  g_list_free(windows);
  return list + "]";
}

std::string CommandRunner::stats() const {
  int self = static_cast<int>(getpid());
  std::ostringstream s;
  // One decimal for every number; both memory totals are read fresh from /proc on each call.
  s << std::fixed << std::setprecision(1) << "{\"startToLoadMs\":" << start_to_load_ms_
    << ",\"loadedAtUnixMs\":" << loaded_at_unix_ms_ << ",\"shellRssKiB\":" << rss_kib(self)
    << ",\"childrenRssKiB\":" << descendants_rss_kib(self) << "}";
  return s.str();
}

}  // namespace kv::testdrive

#pragma once
// Reads driver commands one line at a time and answers each with one JSON
// line on stdout. The next line is read only once the answer is out, so a
// script runs strictly in order.
#include <gio/gio.h>

#include <string>
#include <vector>

#include "platform/gtk/gtk_shell.h"

namespace kv::testdrive {

class CommandRunner {
 public:
  CommandRunner(const gtk::MainWindow& main, GInputStream* input);
  void record_external(const std::string& uri) { opened_.push_back(uri); }
  void record_refusal(const std::string& uri, const std::string& why) { refused_.push_back({uri, why}); }
  void record_termination(WebKitWebProcessTerminationReason reason, bool reloaded) {
    terminations_.push_back({reason, reloaded});
  }

 private:
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer self);
  static void on_line(GObject* source, GAsyncResult* result, gpointer self);
  static void on_js_done(GObject* source, GAsyncResult* result, gpointer self);
  static void on_snapshot_done(GObject* source, GAsyncResult* result, gpointer self);

  void read_next();
  void run(const std::string& line);
  void answer(const std::string& json_line);
  void evaluate(const std::string& function_body);
  std::string window_state() const;
  std::string stats() const;
  std::string toplevels() const;
  std::string notice_state() const;
  std::string terminations() const;
  std::string window_screenshot(const std::string& path) const;

  gtk::MainWindow main_;
  GDataInputStream* input_;
  double start_to_load_ms_ = -1;  // from process start
  double loaded_at_unix_ms_ = -1;
  bool ready_ = false;
  bool waiting_for_load_ = false;  // a :load is in flight
  std::string load_error_;
  std::string snapshot_path_;
  std::vector<std::string> opened_;
  struct Refusal {
    std::string uri, why;
  };
  std::vector<Refusal> refused_;
  struct Termination {
    WebKitWebProcessTerminationReason reason;
    bool reloaded;
  };
  std::vector<Termination> terminations_;
};

}  // namespace kv::testdrive

/*
 * Runs a throwaway dbus-daemon and the notification recorder as child processes so notification
 * tests never touch the real desktop session. PrivateSessionBus takes the bus address from the
 * daemon's first stdout line. NotificationRecorder gets that address through
 * DBUS_SESSION_BUS_ADDRESS, so the recorder's session-bus lookup joins the private bus. A reader
 * thread keeps every JSON line the recorder prints, under mutex_, for events and ready to search.
 * Both kill with SIGKILL and wait, so a test can end either process as a crash would.
 */
#include "session_bus.h"

#include <gtest/gtest.h>

#include "testdrive_session.h"

namespace kv::test {

PrivateSessionBus::PrivateSessionBus() {
  GError* error = nullptr;
  // --nofork keeps the daemon as this child so the signal in kill reaches it, and
  // --print-address=1 writes the address to stdout. The read below blocks until that line arrives.
  process_ = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, "dbus-daemon", "--config-file=" KV_NOTIFY_BUS_CONF, "--nofork",
                              "--print-address=1", nullptr);
  if (!process_) {
    ADD_FAILURE() << "dbus-daemon does not start (package dbus-daemon): " << error->message;
    g_error_free(error);
    return;
  }
  GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
  gsize length = 0;
  if (char* line = g_data_input_stream_read_line(out, &length, nullptr, nullptr)) {
    // length excludes the newline, so address_ holds only the address; if no line arrives it stays
    // empty.
    address_.assign(line, length);
    g_free(line);
  }
  g_object_unref(out);
}

PrivateSessionBus::~PrivateSessionBus() {
  kill();
  if (process_) g_object_unref(process_);
}

void PrivateSessionBus::kill() {
  if (!process_) return;
  g_subprocess_send_signal(process_, SIGKILL);
  g_subprocess_wait(process_, nullptr, nullptr);
}

NotificationRecorder::NotificationRecorder(const std::string& binary, const std::string& address) {
  GSubprocessLauncher* launcher =
      g_subprocess_launcher_new(GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE));
  g_subprocess_launcher_setenv(launcher, "DBUS_SESSION_BUS_ADDRESS", address.c_str(), TRUE);
  GError* error = nullptr;
  process_ = g_subprocess_launcher_spawn(launcher, &error, binary.c_str(), nullptr);
  g_object_unref(launcher);
  if (!process_) {
    ADD_FAILURE() << "cannot start " << binary << ": " << error->message;
    g_error_free(error);
    return;
  }
  in_ = g_subprocess_get_stdin_pipe(process_);
  GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
  // The thread owns out and stops only at end of output. The recorder quits only on quit or end of
  // its stdin, which stays open here, so the destructor must kill before join or join would wait
  // forever.
  reader_ = std::thread([this, out] {
    gsize length = 0;
    while (char* line = g_data_input_stream_read_line(out, &length, nullptr, nullptr)) {
      // Parsing without exceptions turns a non-JSON line into a discarded value, which is dropped
      // instead of ending the thread.
      auto parsed = nlohmann::json::parse(std::string(line, length), nullptr, false);
      g_free(line);
      std::lock_guard lock(mutex_);
      if (!parsed.is_discarded()) lines_.push_back(parsed);
    }
    g_object_unref(out);
  });
}

NotificationRecorder::~NotificationRecorder() {
  kill();
  if (reader_.joinable()) reader_.join();
  if (process_) g_object_unref(process_);
}

bool NotificationRecorder::ready() {
  return eventually([&] { return !events("ready").empty(); }, 10);
}

std::vector<nlohmann::json> NotificationRecorder::events(const std::string& kind) {
  std::lock_guard lock(mutex_);
  std::vector<nlohmann::json> out;
  for (const auto& line : lines_)
    if (line.value("event", "") == kind) out.push_back(line);
  return out;
}

void NotificationRecorder::click(unsigned id) {
  const std::string line = "click " + std::to_string(id) + "\n";
  // Does nothing when the recorder failed to start; a write error is ignored.
  if (in_) g_output_stream_write_all(in_, line.data(), line.size(), nullptr, nullptr, nullptr);
}

void NotificationRecorder::kill() {
  if (!process_) return;
  g_subprocess_send_signal(process_, SIGKILL);
  // Waiting makes the stdout pipe reach end of file, which lets the reader thread finish.
  g_subprocess_wait(process_, nullptr, nullptr);
}

}  // namespace kv::test

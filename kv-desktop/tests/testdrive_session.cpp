/*
 * Starts the test driver as a child process with its XDG folders moved under a per-test home, then
 * talks to it one line at a time: each command is a line written to its stdin, and each answer is
 * one JSON line read from its stdout. The constructor reads the first line as the ready message
 * before any command is sent. value wraps send and adds a test failure when the answer is not ok.
 * quit sends :quit, closes stdin and waits; the destructor force-kills and reaps only when quit
 * was not reached. TempDir gives a /tmp folder removed recursively, and run_command captures a
 * shell command's standard output.
 */
#include "testdrive_session.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace kv::test {

TestdriveSession::TestdriveSession(const std::string& binary, const std::string& home,
                                   const std::vector<std::pair<std::string, std::string>>& env) {
  // A driver that has already quit must give a failed write, not kill the test.
  std::signal(SIGPIPE, SIG_IGN);
  // Created up front: some libraries (Mesa's shader cache) will not make
  // missing parents themselves.
  g_mkdir_with_parents((home + "/data").c_str(), 0700);
  g_mkdir_with_parents((home + "/cache").c_str(), 0700);
  // Only stdin and stdout are piped. Stderr gets no flag, so GIO leaves it inherited and the
  // driver's messages appear in the test's own output.
  GSubprocessLauncher* launcher =
      g_subprocess_launcher_new(GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE));
  g_subprocess_launcher_setenv(launcher, "XDG_DATA_HOME", (home + "/data").c_str(), TRUE);
  g_subprocess_launcher_setenv(launcher, "XDG_CACHE_HOME", (home + "/cache").c_str(), TRUE);
  // The window's saved place lives here: each test starts from its own.
  g_subprocess_launcher_setenv(launcher, "XDG_STATE_HOME", (home + "/state").c_str(), TRUE);
  g_subprocess_launcher_setenv(launcher, "XDG_CONFIG_HOME", (home + "/config").c_str(), TRUE);
  // Set after the four XDG folders, so an `env` entry with one of those names replaces it. The two
  // settings below come last and override `env`.
  for (const auto& [name, value] : env) g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
  g_subprocess_launcher_setenv(launcher, "NO_AT_BRIDGE", "1", TRUE);
  // WebKit's sandbox hides the test's cache folder from Mesa, which then
  // complains on every draw; the shader cache is of no use to a test anyway.
  g_subprocess_launcher_setenv(launcher, "MESA_SHADER_CACHE_DISABLE", "true", TRUE);
  GError* error = nullptr;
  // The argument list is the binary alone, ended by nullptr.
  process_ = g_subprocess_launcher_spawn(launcher, &error, binary.c_str(), nullptr);
  g_object_unref(launcher);
  if (!process_) {
    ADD_FAILURE() << "cannot start " << binary << ": " << error->message;
    g_error_free(error);
    return;
  }
  in_ = g_subprocess_get_stdin_pipe(process_);
  out_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
  // Blocks until the driver prints its first line. If the driver ends first, read_line gives ""
  // and the non-throwing parse stores a discarded value in ready_ instead of raising.
  std::string first = read_line();
  ready_ = nlohmann::json::parse(first, nullptr, false);
}

TestdriveSession::~TestdriveSession() {
  // After quit() the process has already been waited for. Otherwise it is killed and reaped, so no
  // driver outlives the test.
  if (process_ && !quit_) {
    g_subprocess_force_exit(process_);
    g_subprocess_wait(process_, nullptr, nullptr);
  }
  // in_ is not unreffed because it belongs to process_.
  if (out_) g_object_unref(out_);
  if (process_) g_object_unref(process_);
}

std::string TestdriveSession::read_line() {
  // "" covers both a driver that never started and the end of its output. Callers treat "" as
  // unparseable.
  if (!out_) return "";
  gsize length = 0;
  char* line = g_data_input_stream_read_line(out_, &length, nullptr, nullptr);
  if (!line) return "";
  std::string text(line, length);
  g_free(line);
  return text;
}

nlohmann::json TestdriveSession::send(const std::string& line) {
  if (!in_) return {{"ok", false}, {"error", "not running"}};
  std::string text = line + "\n";
  // Write and flush together, so the driver has the whole line before this side blocks on the
  // answer. With SIGPIPE ignored, a driver that has exited makes this return false.
  if (!g_output_stream_write_all(in_, text.data(), text.size(), nullptr, nullptr, nullptr) ||
      !g_output_stream_flush(in_, nullptr, nullptr))
    return {{"ok", false}, {"error", "the driver is gone"}};
  std::string answer = read_line();
  auto parsed = nlohmann::json::parse(answer, nullptr, false);
  // At end of stream answer is "", which gives {"ok":false,"error":"unreadable answer: "}.
  if (parsed.is_discarded()) return {{"ok", false}, {"error", "unreadable answer: " + answer}};
  return parsed;
}

nlohmann::json TestdriveSession::value(const std::string& line) {
  auto answer = send(line);
  // EXPECT rather than ASSERT, so the test goes on. An answer of {"ok":true} without "value"
  // returns null.
  EXPECT_EQ(answer.value("ok", false), true) << line << " -> " << answer.dump();
  return answer.contains("value") ? answer["value"] : nlohmann::json();
}

int TestdriveSession::pid() const {
  // The identifier is the pid in decimal. GIO returns null once the process has exited, so pid()
  // is then 0.
  const char* id = process_ ? g_subprocess_get_identifier(process_) : nullptr;
  return id ? std::atoi(id) : 0;
}

int TestdriveSession::quit() {
  if (!process_) return -1;
  // The answer is ignored. Closing stdin afterwards lets the driver see end of input.
  send(":quit");
  g_output_stream_close(in_, nullptr, nullptr);
  g_subprocess_wait(process_, nullptr, nullptr);
  // Set only after the wait, so the destructor does not force an exit.
  quit_ = true;
  // Death by a signal gives -1, the same as no process.
  return g_subprocess_get_if_exited(process_) ? g_subprocess_get_exit_status(process_) : -1;
}

TempDir::TempDir() {
  // g_mkdtemp replaces the Xs in place, so the pattern must be a writable array.
  char pattern[] = "/tmp/kv-window-test-XXXXXX";
  path_ = g_mkdtemp(pattern);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string run_command(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

}  // namespace kv::test

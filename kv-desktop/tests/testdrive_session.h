#pragma once
// Drives kv-desktop-testdrive from a test: one process, one window, one
// JSON answer per command.
#include <gio/gio.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kv::test {

class TestdriveSession {
 public:
  // Starts `binary` with XDG data, cache, config and state folders under
  // `home`, and `env` (name, value) set on top.
  TestdriveSession(const std::string& binary, const std::string& home,
                   const std::vector<std::pair<std::string, std::string>>& env = {});
  ~TestdriveSession();
  TestdriveSession(const TestdriveSession&) = delete;
  TestdriveSession& operator=(const TestdriveSession&) = delete;

  // The first line: the entry page finished loading (or failed).
  const nlohmann::json& ready() const { return ready_; }

  // Sends one command; the parsed answer, {"ok":false,...} when the driver died.
  nlohmann::json send(const std::string& line);
  // Value of a command that must succeed (fails the test otherwise).
  nlohmann::json value(const std::string& line);

  // The driver's process id (0 when it did not start).
  int pid() const;

  // :quit and wait for the process; its exit status.
  int quit();

 private:
  std::string read_line();
  GSubprocess* process_ = nullptr;
  GOutputStream* in_ = nullptr;
  GDataInputStream* out_ = nullptr;
  nlohmann::json ready_;
  bool quit_ = false;
};

// Folder removed with everything in it when this goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Polls `probe` every 100 ms for up to `seconds`; true once it holds.
template <typename Probe>
bool eventually(Probe probe, double seconds = 10) {
  for (int i = 0; i < seconds * 10; ++i) {
    if (probe()) return true;
    g_usleep(100000);
  }
  return probe();
}

// Runs a shell command, its standard output.
std::string run_command(const std::string& command);

}  // namespace kv::test

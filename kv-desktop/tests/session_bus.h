#pragma once
// A private D-Bus session for a test, and the notification recorder on it.
#include <gio/gio.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace kv::test {

// dbus-daemon with notify-bus.conf (a session bus that starts nothing on
// demand) on a socket of its own; killed when this goes away.
class PrivateSessionBus {
 public:
  PrivateSessionBus();
  ~PrivateSessionBus();
  // "" when the daemon did not start.
  const std::string& address() const { return address_; }
  // Ends the daemon at once, as a crash would.
  void kill();

 private:
  GSubprocess* process_ = nullptr;
  std::string address_;
};

// kv-notify-recorder on `address`: every line it writes is kept.
class NotificationRecorder {
 public:
  NotificationRecorder(const std::string& binary, const std::string& address);
  ~NotificationRecorder();
  bool ready();
  // The recorded lines with this "event" so far.
  std::vector<nlohmann::json> events(const std::string& kind);
  void click(unsigned id);
  void kill();

 private:
  GSubprocess* process_ = nullptr;
  GOutputStream* in_ = nullptr;
  std::thread reader_;
  std::mutex mutex_;
  std::vector<nlohmann::json> lines_;
};

}  // namespace kv::test

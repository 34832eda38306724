// Page notifications through the real window on a private session bus with a
// recording notification server: what reaches the server, the click coming
// back, who may notify at all, and a bus that is missing or dies.
#include <gtest/gtest.h>

#include "local_broker_stub.h"
#include "session_bus.h"
#include "testdrive_session.h"

namespace {

using kv::test::eventually;
using kv::test::NotificationRecorder;
using kv::test::PrivateSessionBus;
using kv::test::TempDir;
using kv::test::TestdriveSession;
using nlohmann::json;

// Resets kvClicks, shows one notification whose click records the page's visibilityState, and
// returns the permission string.
constexpr const char* kShow =
    ":js window.kvClicks = []; window.kvShown = new Notification('Price alert', {body: 'EURUSD above 1.1000'});"
    " window.kvShown.onclick = () => kvClicks.push(document.visibilityState); return Notification.permission";

class Notifications : public testing::Test {
 protected:
  // The shell needs an X display, so without one the test is skipped rather than failed.
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (run through tests/with-display.sh)";
  }
  // A fresh home folder for each test, handed to every shell the test starts.
  TempDir home_;
};

// Sends one notification through a private bus to the recording server, checks every field it got,
// then clicks it while the window is minimised and closes a second one from the page.
TEST_F(Notifications, ReachTheServerWithTheAppsNameAndIconAndAClickComesBack) {
  PrivateSessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  NotificationRecorder recorder(KV_NOTIFY_RECORDER, bus.address());
  ASSERT_TRUE(recorder.ready());
  TestdriveSession shell(KV_TESTDRIVE, home_.path(), {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  // The shell's first answer must carry ok: true, otherwise nothing after it can work.
  ASSERT_EQ(shell.ready().value("ok", false), true) << shell.ready().dump();

  // The permission is already granted without any request from the page.
  EXPECT_EQ(shell.value(kShow), "granted") << "the embedded site never has to ask";
  // Delivery over the bus is asynchronous, so the recorder is polled until the notify event shows
  // up.
  ASSERT_TRUE(eventually([&] { return !recorder.events("notify").empty(); }));
  json shown = recorder.events("notify").front();
  EXPECT_EQ(shown["app"], "Korvane Terminal");
  EXPECT_EQ(shown["icon"], "com.korvane.terminal");
  EXPECT_EQ(shown["desktopEntry"], "com.korvane.terminal");
  // Alongside the app's name and icon, the recorder must see a 32-pixel-wide image, the summary
  // and body unchanged, and a "default" action so that a click can be reported back.
  EXPECT_EQ(shown["imageWidth"], 32);
  EXPECT_EQ(shown["summary"], "Price alert");
  EXPECT_EQ(shown["body"], "EURUSD above 1.1000");
  EXPECT_EQ(shown["actions"], json::array({"default", "Korvane Terminal"}));

  // Minimised meanwhile: the click brings the window back, then the page hears it.
  shell.value(":action win.minimize");
  json state;
  // Waits up to 5 for the window to report itself iconified before clicking.
  ASSERT_TRUE(eventually([&] { return (state = shell.value(":window"))["iconified"] == true; }, 5)) << state.dump();
  recorder.click(shown["id"].get<unsigned>());
  json clicks;
  // The click must reach the page exactly once; it runs while minimised, and the window must then
  // come back.
  EXPECT_TRUE(eventually([&] { return (clicks = shell.value("kvClicks")).size() == 1; })) << clicks.dump();
  EXPECT_TRUE(eventually([&] { return (state = shell.value(":window"))["iconified"] == false; }, 5)) << state.dump();

  // A notification the page closes leaves the desktop too.
  shell.value(":js const n = new Notification('Fill'); window.kvSecond = n; return true");
  // The close event must carry the id of the second notify, not the first.
  ASSERT_TRUE(eventually([&] { return recorder.events("notify").size() == 2; }));
  shell.value("kvSecond.close()");
  EXPECT_TRUE(eventually([&] { return recorder.events("close").size() == 1; }));
  EXPECT_EQ(recorder.events("close").front()["id"], recorder.events("notify").back()["id"]);
}

// A page from the stub's origin is not granted, is denied on request and has its attempt
// swallowed; after loading the embedded page, exactly one notify arrives, and it is the Price
// alert, so the earlier attempt never reached the server.
TEST_F(Notifications, OnlyTheEmbeddedSiteMayNotify) {
  kv::test::LocalBrokerStub other;
  PrivateSessionBus bus;
  NotificationRecorder recorder(KV_NOTIFY_RECORDER, bus.address());
  ASSERT_TRUE(recorder.ready());
  TestdriveSession shell(KV_TESTDRIVE, home_.path(), {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  shell.value(":load http://127.0.0.1:" + std::to_string(other.port()) + "/health");
  EXPECT_NE(shell.value("Notification.permission"), "granted");
  EXPECT_EQ(shell.value("Notification.requestPermission()"), "denied");
  shell.value(":js try { new Notification('from elsewhere') } catch (e) {} return true");
  // Settled: the page's own origin can still notify, and that one arrives first.
  shell.value(":load kv://localhost/dozezevud.html");
  shell.value(kShow);
  ASSERT_TRUE(eventually([&] { return !recorder.events("notify").empty(); }));
  EXPECT_EQ(recorder.events("notify").size(), 1u);
  EXPECT_EQ(recorder.events("notify").front()["summary"], "Price alert");
}

TEST_F(Notifications, AMissingOrDyingBusLeavesTheWindowWorking) {
  {
    // No bus at all: nothing shown, nothing blocks.
    TestdriveSession shell(KV_TESTDRIVE, home_.path(),
                           {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home_.path() + "/no-bus"}});
    ASSERT_EQ(shell.ready().value("ok", false), true) << shell.ready().dump();
    // Permission stays granted and creating notifications does not throw or hang; the page still
    // evaluates 1 + 1 and the shell quits with 0.
    EXPECT_EQ(shell.value(kShow), "granted");
    shell.value(":js new Notification('second'); return true");
    EXPECT_EQ(shell.value("1 + 1"), 2);
    EXPECT_EQ(shell.quit(), 0);
  }
  PrivateSessionBus bus;
  NotificationRecorder recorder(KV_NOTIFY_RECORDER, bus.address());
  ASSERT_TRUE(recorder.ready());
  TestdriveSession shell(KV_TESTDRIVE, home_.path(), {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  shell.value(kShow);
  ASSERT_TRUE(eventually([&] { return recorder.events("notify").size() == 1; }));
  // The server dies first, then the bus itself.
  recorder.kill();
  shell.value(":js new Notification('nobody listens'); return true");
  bus.kill();
  shell.value(":js new Notification('no bus'); return true");
  EXPECT_EQ(shell.value("1 + 1"), 2);
  EXPECT_EQ(shell.value(":window")["title"], "Korvane Terminal");
  EXPECT_EQ(shell.quit(), 0);
}

}  // namespace

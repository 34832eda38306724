// The real window remembers its place across restarts, and a file it cannot
// use (corrupt, or from a monitor that is gone) gives a sensible window.
#include <gtest/gtest.h>

#include <fstream>

#include "testdrive_session.h"

namespace {

using kv::test::eventually;
using kv::test::run_command;
using kv::test::TempDir;
using kv::test::TestdriveSession;
using nlohmann::json;

// Each test gets a fresh TempDir as home, so no window file exists until one is written or saved.
class WindowMemory : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (run through tests/with-display.sh)";
  }
  // Lies under XDG_STATE_HOME, which the session points at home/state.
  std::string state_file() const { return home_.path() + "/state/com.korvane.terminal/window.ini"; }
  void write_state(const std::string& text) const {
    // The session creates only the data and cache folders, so the parents must be made here.
    g_mkdir_with_parents((home_.path() + "/state/com.korvane.terminal").c_str(), 0700);
    // The temporary stream is flushed and closed at the end of this statement, before any session
    // starts.
    std::ofstream(state_file()) << text;
  }
  TempDir home_;
};

TEST_F(WindowMemory, SizePositionAndMaximisedStateComeBackAfterARestart) {
  json state;
  {
    TestdriveSession first(KV_TESTDRIVE, home_.path());
    first.value(":unmaximize");
    // state is assigned inside the probe, so a failure prints the last answer seen.
    ASSERT_TRUE(eventually([&] { return (state = first.value(":window"))["maximized"] == false; })) << state.dump();
    const std::string xid = std::to_string(state["xid"].get<unsigned long>());
    // The resize and move go through the window manager, not through a driver command.
    run_command("xdotool windowsize " + xid + " 1200 700 windowmove " + xid + " 100 120");
    ASSERT_TRUE(eventually([&] {
      state = first.value(":window");
      return state["width"] == 1200 && state["height"] == 700;
    })) << state.dump();
    // Written once the window settles, without waiting for the close.
    EXPECT_TRUE(eventually([&] { return std::ifstream(state_file()).good(); }, 5));
    EXPECT_EQ(first.quit(), 0);
  }
  // The position is taken from the first session's last answer. The second session must match it
  // within 2 pixels, allowing for frame placement.
  const int x = state["x"], y = state["y"];
  {
    TestdriveSession second(KV_TESTDRIVE, home_.path());
    ASSERT_TRUE(eventually([&] { return (state = second.value(":window"))["width"] == 1200; }, 5)) << state.dump();
    EXPECT_EQ(state["maximized"], false);
    EXPECT_EQ(state["height"], 700);
    EXPECT_NEAR(state["x"].get<int>(), x, 2) << state.dump();
    EXPECT_NEAR(state["y"].get<int>(), y, 2) << state.dump();
    // Saved maximised here, the third session must open maximised and still restore to 1200 wide.
    second.value(":maximize");
    ASSERT_TRUE(eventually([&] { return second.value(":window")["maximized"] == true; }));
    EXPECT_EQ(second.quit(), 0);
  }
  TestdriveSession third(KV_TESTDRIVE, home_.path());
  EXPECT_TRUE(eventually([&] { return (state = third.value(":window"))["maximized"] == true; })) << state.dump();
  third.value(":unmaximize");
  EXPECT_TRUE(eventually([&] { return (state = third.value(":window"))["width"] == 1200; }, 5))
      << "the size before maximising is the one kept: " << state.dump();
}

TEST_F(WindowMemory, UnusableFilesGiveASensibleWindow) {
  struct Case {
    const char* name;
    const char* file;
    bool maximized;
    int width, height;  // -1: as large as the work area
  };
  // The first two cases fall back to the defaults: opened maximised, restoring to 1440 x 900. The
  // third only has to fit inside the work area.
  const Case cases[] = {
      {"corrupt", "\x01garbage{{", true, 1440, 900},
      {"missing keys", "[window]\nwidth=1100\n", true, 1440, 900},
      {"monitor gone, larger than the screen", "[window]\nx=5000\ny=3000\nwidth=3000\nheight=2000\nmaximized=false\n",
       false, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case's session has quit before this overwrite.
    write_state(c.file);
    TestdriveSession shell(KV_TESTDRIVE, home_.path());
    // An ASSERT inside the loop ends every remaining case.
    ASSERT_EQ(shell.ready().value("ok", false), true) << shell.ready().dump();
    json state;
    if (c.maximized) {
      EXPECT_TRUE(eventually([&] { return (state = shell.value(":window"))["maximized"] == true; })) << state.dump();
      shell.value(":unmaximize");
      EXPECT_TRUE(eventually([&] { return (state = shell.value(":window"))["width"] == c.width; }, 5)) << state.dump();
      EXPECT_EQ(state["height"], c.height);
    } else {
      ASSERT_TRUE(eventually([&] {
        state = shell.value(":window");
        // width > 0 waits until the window reports a real size.
        return state["maximized"] == false && state["width"].get<int>() > 0;
      }, 5));
      // Whole on the (only) monitor: the frame may take a few pixels more.
      const json& area = state["workarea"];
      EXPECT_LE(state["width"].get<int>(), area["width"].get<int>()) << state.dump();
      EXPECT_LE(state["height"].get<int>(), area["height"].get<int>()) << state.dump();
      // The origin must start inside the work area. Width and height must not exceed it.
      EXPECT_GE(state["x"].get<int>(), area["x"].get<int>()) << state.dump();
      EXPECT_LT(state["x"].get<int>(), area["x"].get<int>() + area["width"].get<int>()) << state.dump();
      EXPECT_LT(state["y"].get<int>(), area["y"].get<int>() + area["height"].get<int>()) << state.dump();
    }
    EXPECT_EQ(shell.quit(), 0);
  }
}

}  // namespace

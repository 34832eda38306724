// Where the window opens from what was saved and the monitors there are now.
#include <gtest/gtest.h>

#include "app/window_place.h"

namespace {

using kv::app::parse_saved_window;
using kv::app::place_window;
using kv::app::Rect;
using kv::app::SavedWindow;

TEST(WindowPlace, SavedTextRoundTripsAndAnythingElseIsRefused) {
  // The negative x stands for a monitor left of the origin and must survive formatting.
  SavedWindow s{-40, 25, 1300, 800, true};
  auto back = parse_saved_window(kv::app::format_saved_window(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->x, -40);
  EXPECT_EQ(back->y, 25);
  EXPECT_EQ(back->width, 1300);
  EXPECT_EQ(back->height, 800);
  EXPECT_TRUE(back->maximized);

  // Each text must be refused: empty, not a key file, missing height, non-numeric width, zero
  // width, negative height, non-boolean maximized, and a wrong group name.
  for (const char* bad : {"", "\x01\x02 not a key file", "[window]\nx=1\ny=2\nwidth=1300\nmaximized=false\n",
                          "[window]\nx=1\ny=2\nwidth=wide\nheight=800\nmaximized=false\n",
                          "[window]\nx=1\ny=2\nwidth=0\nheight=800\nmaximized=false\n",
                          "[window]\nx=1\ny=2\nwidth=1300\nheight=-5\nmaximized=false\n",
                          "[window]\nx=1\ny=2\nwidth=1300\nheight=800\nmaximized=perhaps\n",
                          "[other]\nx=1\ny=2\nwidth=1300\nheight=800\nmaximized=false\n"})
    EXPECT_FALSE(parse_saved_window(bad)) << bad;
}

TEST(WindowPlace, ClampsToAConnectedMonitor) {
  const kv::app::WindowSettings defaults;  // 1440 x 900, at least 1024 x 640, maximised
  const Rect primary{0, 0, 1920, 1050}, right{1920, 0, 1280, 1000};
  struct Case {
    const char* name;
    std::optional<SavedWindow> saved;
    std::vector<Rect> monitors;
    int width, height;
    std::optional<std::pair<int, int>> position;
    bool maximized;
  };
  // Worked numbers. Centred on the primary: x = (1920 - 1100) / 2 = 410, y = (1050 - 700) / 2 =
  // 175. Hanging off: 1800 + 1200 > 1920 gives x = 1920 - 1200 = 720, and 900 + 700 > 1050 gives y
  // = 350. Too large: cut to the right monitor's 1280 x 1000 at its origin. Below the minimum: 300
  // x 200 is raised to 1024 x 640 and keeps its position. No monitors gives no position at all.
  const Case cases[] = {
      {"nothing saved", std::nullopt, {primary}, 1440, 900, std::nullopt, true},
      {"kept as saved", SavedWindow{100, 80, 1200, 700, false}, {primary}, 1200, 700, std::pair{100, 80}, false},
      {"maximised keeps its normal size", SavedWindow{100, 80, 1200, 700, true}, {primary}, 1200, 700,
       std::pair{100, 80}, true},
      {"on the second monitor", SavedWindow{2000, 50, 1100, 700, false}, {primary, right}, 1100, 700,
       std::pair{2000, 50}, false},
      {"second monitor gone: centred on the primary", SavedWindow{2000, 50, 1100, 700, false}, {primary}, 1100, 700,
       std::pair{410, 175}, false},
      {"larger than its monitor: cut to it", SavedWindow{1920, 0, 3000, 2000, false}, {primary, right}, 1280, 1000,
       std::pair{1920, 0}, false},
      {"hanging off the edge: pulled back", SavedWindow{1800, 900, 1200, 700, false}, {primary}, 1200, 700,
       std::pair{720, 350}, false},
      {"never below the minimum", SavedWindow{10, 10, 300, 200, false}, {primary}, 1024, 640, std::pair{10, 10}, false},
      {"no monitor known: size only", SavedWindow{10, 10, 1200, 700, false}, {}, 1200, 700, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // position is an optional pair, so the comparison also checks that it is absent where the case
    // expects nullopt.
    auto p = place_window(c.saved, c.monitors, defaults);
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
    EXPECT_EQ(p.position, c.position);
    EXPECT_EQ(p.maximized, c.maximized);
  }
}

}  // namespace

#include "platform/gtk/desktop_notifier.h"

namespace {

// Only the kv scheme with host exactly localhost, no port and no user part, passes. A null pointer
// is refused as well as the empty string.
TEST(Notifier, OnlyTheEmbeddedOriginMayNotify) {
  for (const char* ok : {"kv://localhost/dozezevud.html", "kv://localhost/", "kv://localhost/a?b#c"})
    EXPECT_TRUE(kv::gtk::may_notify(ok)) << ok;
  for (const char* refused : {"kv://localhost.evil/", "kv://evil/", "kv://localhost:8080/", "kv://user@localhost/",
                              "http://localhost/", "https://localhost/", "http://127.0.0.1:5173/", "file:///tmp/x.html",
                              "about:blank", "data:text/html,hi", "", "kv:localhost"})
    EXPECT_FALSE(kv::gtk::may_notify(refused)) << refused;
  EXPECT_FALSE(kv::gtk::may_notify(nullptr));
}

}  // namespace

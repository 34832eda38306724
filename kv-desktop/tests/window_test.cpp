// The real window under a private X display with a window manager: sizes,
// title, storage across restarts, what pages can reach, and new-window links.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "app/notice_text.h"
#include "local_broker_stub.h"
#include "testdrive_session.h"

namespace {

using kv::test::eventually;
using kv::test::run_command;
using kv::test::TempDir;
using kv::test::TestdriveSession;
using nlohmann::json;

std::string site_file(const std::string& relative) {
  std::ifstream in(std::string(KV_SITE_DIR) + "/" + relative, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string js_string(const std::string& s) { return json(s).dump(); }

class Window : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (run through tests/with-display.sh)";
    ASSERT_NE(run_command("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id"), std::string::npos)
        << "no window manager on this display: sizes and maximising would not be tested";
  }
  TempDir home_;
};

TEST_F(Window, OpensMaximisedAndRestoresTo1440x900Centred) {
  TestdriveSession shell(KV_TESTDRIVE, home_.path());
  ASSERT_EQ(shell.ready().value("ok", false), true) << shell.ready().dump();
  json state;
  EXPECT_TRUE(eventually([&] { return (state = shell.value(":window"))["maximized"] == true; })) << state.dump();
  EXPECT_EQ(state["title"], "Korvane Terminal");

  shell.value(":unmaximize");
  ASSERT_TRUE(eventually([&] {
    state = shell.value(":window");
    return state["maximized"] == false && state["width"] == 1440;
  })) << state.dump();
  EXPECT_EQ(state["width"], 1440);
  EXPECT_EQ(state["height"], 900);
  // The window manager's frame (title bar) sits around the inner area, so
  // the inner area's centre may be off by the frame's size only.
  const json& screen = state["workarea"];
  int cx = state["x"].get<int>() + 720, cy = state["y"].get<int>() + 450;
  EXPECT_NEAR(cx, screen["x"].get<int>() + screen["width"].get<int>() / 2, 8) << state.dump();
  EXPECT_NEAR(cy, screen["y"].get<int>() + screen["height"].get<int>() / 2, 40) << state.dump();
}

TEST_F(Window, CannotBeMadeSmallerThan1024x640) {
  TestdriveSession shell(KV_TESTDRIVE, home_.path());
  shell.value(":unmaximize");
  json state;
  ASSERT_TRUE(eventually([&] { return (state = shell.value(":window"))["width"] == 1440; }));
  const std::string xid = std::to_string(state["xid"].get<unsigned long>());

  // As a user would: through the window manager.
  run_command("xdotool windowsize " + xid + " 500 300");
  EXPECT_TRUE(eventually([&] { return (state = shell.value(":window"))["width"] != 1440; }, 5));
  EXPECT_EQ(state["width"], 1024) << state.dump();
  EXPECT_EQ(state["height"], 640) << state.dump();

  run_command("xdotool windowsize " + xid + " 1200 700");
  ASSERT_TRUE(eventually([&] { return (state = shell.value(":window"))["width"] == 1200; }, 5))
      << "larger sizes stay free: " << state.dump();
  EXPECT_EQ(state["height"], 700);

  // And from the program itself: GTK cuts the request to the limit, and the
  // window manager may apply it or leave the window as it is. Either way the
  // window never ends below the limit; when it moves, it lands on it.
  shell.value(":resize 300 200");
  const bool moved = eventually([&] { return (state = shell.value(":window"))["width"] != 1200; }, 5);
  EXPECT_GE(state["width"].get<int>(), 1024) << state.dump();
  EXPECT_GE(state["height"].get<int>(), 640) << state.dump();
  if (moved) {
    EXPECT_EQ(state["width"], 1024) << state.dump();
    EXPECT_EQ(state["height"], 640) << state.dump();
  }
}

TEST_F(Window, TitleBarKeepsTheProductNameWhenThePageRetitles) {
  TestdriveSession shell(KV_TESTDRIVE, home_.path());
  EXPECT_EQ(shell.value("document.title"), "fixture entry");
  shell.value("document.title = 'Dozezevud — EURUSD 1.08'");
  // Settled once the web view itself reports the new title: a handler that
  // retitled the window would have run by then.
  json state;
  ASSERT_TRUE(eventually([&] { return (state = shell.value(":window"))["viewTitle"] == "Dozezevud — EURUSD 1.08"; }, 5))
      << state.dump();
  EXPECT_EQ(state["title"], "Korvane Terminal");
  std::string xid = std::to_string(state["xid"].get<unsigned long>());
  EXPECT_EQ(run_command("xprop -id " + xid + " _NET_WM_NAME"), "_NET_WM_NAME(UTF8_STRING) = \"Korvane Terminal\"\n");
}

TEST_F(Window, LocalStorageSurvivesQuitAndRestart) {
  const std::string token = "kept-" + std::to_string(g_random_int());
  {
    TestdriveSession first(KV_TESTDRIVE, home_.path());
    first.value("localStorage.setItem('kv_probe', " + js_string(token) + ")");
    EXPECT_EQ(first.quit(), 0);
  }
  TestdriveSession second(KV_TESTDRIVE, home_.path());
  EXPECT_EQ(second.value("localStorage.getItem('kv_probe')"), token);
  TempDir other_home;
  TestdriveSession elsewhere(KV_TESTDRIVE, other_home.path());
  EXPECT_EQ(elsewhere.value("localStorage.getItem('kv_probe')"), nullptr) << "storage is per data folder";
}

TEST_F(Window, ServesTheEmbeddedSite) {
  TestdriveSession shell(KV_TESTDRIVE, home_.path());
  EXPECT_EQ(shell.ready()["value"]["uri"], "kv://localhost/dozezevud.html");
  EXPECT_EQ(shell.value("window.entryScriptRan"), true) << "the entry page's own script ran";
  // The origin is secure: randomUUID, clipboard and friends are available.
  EXPECT_EQ(shell.value("[location.origin, window.isSecureContext, crypto.randomUUID().length]"),
            json::array({"kv://localhost", true, 36}));

  json missing = shell.value(
      "fetch('/assets/not-stored-1234.js').then(async r => ({status: r.status, type: "
      "r.headers.get('content-type'), origin: r.headers.get('access-control-allow-origin'), "
      "body: await r.text()}))");
  EXPECT_EQ(missing["status"], 200);
  EXPECT_EQ(missing["body"], site_file("index.html"));
  EXPECT_EQ(missing["type"], "text/html");
  EXPECT_EQ(missing["origin"], "kv://localhost");

  // A page script asked for under a missing path gets those bytes too (and
  // fails to parse them as a script, as in a browser).
  json script = shell.value(
      "new Promise(resolve => { const s = document.createElement('script'); s.src = '/nope/app.js';"
      " s.onload = () => resolve('loaded'); s.onerror = () => resolve('error');"
      " document.head.append(s); })");
  EXPECT_EQ(script, "loaded");

  EXPECT_EQ(shell.value("fetch('/legal/terms.pdf').then(r => r.headers.get('content-type'))"), "application/pdf");
  EXPECT_EQ(shell.value("fetch('/dozezevud.html?panel=login#x').then(r => r.text())"), site_file("dozezevud.html"));
}

TEST_F(Window, PagesReachTheLocalBrokerOverHttpAndWebSocket) {
  kv::test::LocalBrokerStub broker;
  ASSERT_GT(broker.port(), 0);
  TestdriveSession shell(KV_TESTDRIVE, home_.path());
  const std::string base = "127.0.0.1:" + std::to_string(broker.port());

  // Custom headers force a CORS preflight, as the backend client's do.
  json answer = shell.value(
      "fetch('http://" + base + "/health', {method: 'POST', headers: {'Authorization': 'Bearer t', "
      "'Content-Type': 'application/json'}, body: '{}'}).then(r => r.json())");
  EXPECT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(answer["method"], "POST");
  EXPECT_EQ(broker.last_origin(), "kv://localhost");

  json echoed = shell.send(
      "new Promise((resolve, reject) => { const ws = new WebSocket('ws://" + base + "/ws');"
      " ws.onopen = () => ws.send('ping'); ws.onmessage = e => { resolve(e.data); ws.close(); };"
      " ws.onerror = () => reject(new Error('websocket failed')); setTimeout(() => reject(new Error('timeout')), 5000); })");
  EXPECT_EQ(echoed.value("value", json()), "echo:ping") << echoed.dump();
}

TEST_F(Window, NewWindowLinksGoToTheSystemHandler) {
  TestdriveSession shell(KV_TESTDRIVE, home_.path());
  auto click = [&](const char* id) {
    shell.value(std::string("document.getElementById('") + id + "').click()");
  };
  click("pdf");
  click("web");
  json opened;
  ASSERT_TRUE(eventually([&] { return (opened = shell.value(":opened")).size() == 2; }, 5)) << opened.dump();
  std::string pdf_uri, web_uri;
  for (const auto& uri : opened) (uri.get<std::string>().rfind("file://", 0) == 0 ? pdf_uri : web_uri) = uri;
  EXPECT_EQ(web_uri, "https://example.com/help");

  // The embedded PDF was written to a private file the handler can read.
  gchar* path = g_filename_from_uri(pdf_uri.c_str(), nullptr, nullptr);
  ASSERT_NE(path, nullptr) << pdf_uri;
  std::string file(path);
  g_free(path);
  EXPECT_EQ(file.substr(file.rfind('/') + 1), "terms.pdf");
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(), site_file("legal/terms.pdf"));
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A document that is not stored opens nothing (rather than the site shell),
  // and neither does a scheme the system should not be handed.
  shell.value("window.open('/legal/not-stored.pdf')");
  shell.value("window.open('data:text/plain,x')");
  json refused;
  ASSERT_TRUE(eventually([&] { return (refused = shell.value(":refused")).size() == 2; }, 5)) << refused.dump();
  std::map<std::string, std::string> why;
  for (const auto& r : refused) why[r["uri"]] = r["why"];
  EXPECT_EQ(why["kv://localhost/legal/not-stored.pdf"], "not stored") << refused.dump();
  EXPECT_EQ(why["data:text/plain,x"], "not a web address or a stored document") << refused.dump();
  EXPECT_EQ(shell.value(":opened").size(), 2u);
}

TEST_F(Window, MenuShowsAboutAndWindowShortcutsWork) {
  TestdriveSession shell(KV_TESTDRIVE, home_.path());
  shell.value(":action app.about");
  json about;
  ASSERT_TRUE(eventually([&] {
    for (const auto& w : shell.value(":toplevels"))
      if (w["type"] == "GtkAboutDialog") about = w;
    return !about.is_null();
  }, 5));
  EXPECT_EQ(about["programName"], "Korvane Terminal");
  EXPECT_EQ(about["version"], "0.2.0");
  EXPECT_FALSE(shell.send(":action app.services").value("ok", true)) << "no item without a GTK counterpart";
  // The About panel is modal: close it, then quit by the shortcut.
  json state = shell.value(":window");
  std::string xid = std::to_string(state["xid"].get<unsigned long>());
  run_command("xdotool key --delay 50 Escape");
  EXPECT_TRUE(eventually([&] {
    for (const auto& w : shell.value(":toplevels"))
      if (w["type"] == "GtkAboutDialog") return false;
    return true;
  }, 5));
  run_command("xdotool windowactivate --sync " + xid + " key --delay 50 F11");
  EXPECT_TRUE(eventually([&] {
    return run_command("xprop -id " + xid + " _NET_WM_STATE").find("_NET_WM_STATE_FULLSCREEN") != std::string::npos;
  }, 5));
  run_command("xdotool key --delay 50 ctrl+q");
  EXPECT_EQ(shell.quit(), 0);
}

TEST_F(Window, EditingShortcutsReachTextFields) {
  TestdriveSession shell(KV_TESTDRIVE, home_.path());
  json state = shell.value(":window");
  std::string xid = std::to_string(state["xid"].get<unsigned long>());
  shell.value("(document.getElementById('field').focus(), document.activeElement.id)");
  run_command("xdotool windowactivate --sync " + xid + " type --delay 20 'hello desk'");
  ASSERT_TRUE(eventually([&] { return shell.value("document.getElementById('field').value") == "hello desk"; }, 5));
  run_command("xdotool key --delay 50 ctrl+a ctrl+x");
  EXPECT_TRUE(eventually([&] { return shell.value("document.getElementById('field').value") == ""; }, 5));
  run_command("xdotool key --delay 50 ctrl+v ctrl+v");
  EXPECT_TRUE(eventually([&] {
    return shell.value("document.getElementById('field').value") == "hello deskhello desk";
  }, 5));
  run_command("xdotool key --delay 50 ctrl+z");
  EXPECT_TRUE(eventually([&] { return shell.value("document.getElementById('field').value") == "hello desk"; }, 5));
  run_command("xdotool key --delay 50 ctrl+shift+z");
  EXPECT_TRUE(eventually([&] {
    return shell.value("document.getElementById('field').value") == "hello deskhello desk";
  }, 5));
  run_command("xdotool key --delay 50 ctrl+z");
  EXPECT_TRUE(eventually([&] { return shell.value("document.getElementById('field').value") == "hello desk"; }, 5));

  // The page sees the shortcut first and may take it for itself.
  shell.value("(window.keys = [], document.addEventListener('keydown', e => {"
              " if (e.ctrlKey && e.key !== 'Control') { window.keys.push(e.key); if (e.key === 'a') e.preventDefault(); } }), true)");
  run_command("xdotool key --delay 50 ctrl+a ctrl+x");
  EXPECT_TRUE(eventually([&] { return shell.value("window.keys") == json::array({"a", "x"}); }, 5))
      << shell.value("window.keys").dump();
  EXPECT_EQ(shell.value("document.getElementById('field').value"), "hello desk")
      << "prevented Ctrl+A selected nothing, so Ctrl+X cut nothing";

  // The Edit menu's items run the same commands.
  shell.value(":action win.select-all");
  shell.value(":action win.cut");
  EXPECT_TRUE(eventually([&] { return shell.value("document.getElementById('field').value") == ""; }, 5));
  shell.value(":action win.undo");
  EXPECT_TRUE(eventually([&] { return shell.value("document.getElementById('field').value") == "hello desk"; }, 5));
}

TEST_F(Window, DriverCommandsAnswerAsDocumented) {
  TestdriveSession shell(KV_TESTDRIVE, home_.path());
  std::string png = home_.path() + "/shot.png";
  EXPECT_EQ(shell.value(":screenshot " + png), png);
  std::ifstream in(png, std::ios::binary);
  char magic[8] = {};
  in.read(magic, 8);
  EXPECT_EQ(std::string(magic, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_FALSE(shell.send("this is not javascript").value("ok", true));
  EXPECT_FALSE(shell.send(":no-such-command").value("ok", true));
  EXPECT_EQ(shell.value("Promise.resolve(40).then(n => n + 2)"), 42);
  shell.value("setTimeout(() => { window.later = 'mounted' }, 300)");
  EXPECT_EQ(shell.value(":wait 3000 window.later"), "mounted");
  EXPECT_FALSE(shell.send(":wait 200 window.never").value("ok", true));
}

// WebKit's web processes below `root` (the driver): their comm is cut to 15
// characters by the kernel.
std::vector<int> web_processes(int root) {
  std::vector<int> found;
  std::vector<int> todo{root};
  while (!todo.empty()) {
    int pid = todo.back();
    todo.pop_back();
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
      std::ifstream children(task.path() / "children");
      for (int child; children >> child;) {
        std::string comm;
        std::getline(std::ifstream("/proc/" + std::to_string(child) + "/comm"), comm);
        if (comm.rfind("WebKitWebProces", 0) == 0) found.push_back(child);
        todo.push_back(child);
      }
    }
  }
  return found;
}

// Seen once: a killed web process left the last frame on screen for good.
// Now the page comes back by itself, and when it keeps dying the window says
// so with a Reload button that works.
TEST_F(Window, PageComesBackAfterItsProcessDiesAndReloadIsOfferedWhenItKeepsDying) {
  TestdriveSession shell(KV_TESTDRIVE, home_.path());
  ASSERT_EQ(shell.ready().value("ok", false), true) << shell.ready().dump();
  shell.value(":unmaximize");
  json state;
  ASSERT_TRUE(eventually([&] { return (state = shell.value(":window"))["width"] == 1440; })) << state.dump();
  const int first_loads = std::stoi(shell.value("localStorage.getItem('kv_loads')").get<std::string>());

  int kills = 0;
  auto kill_page = [&] {
    shell.value("window.beforeKill = true");
    std::vector<int> pids = web_processes(shell.pid());
    ASSERT_FALSE(pids.empty()) << "no WebKitWebProcess below " << shell.pid();
    for (int pid : pids) kill(pid, SIGKILL);
    ++kills;
    json seen;
    ASSERT_TRUE(eventually([&] { return (seen = shell.value(":terminations")).size() == std::size_t(kills); }))
        << seen.dump();
  };
  // A fresh page that works: the script ran again on a new page (the mark
  // set before is gone) and found its earlier loads in storage.
  auto fresh_page_after = [&](int loads) {
    json answer;
    return eventually([&] {
      answer = shell.send("[window.beforeKill === undefined, localStorage.getItem('kv_loads')]");
      return answer.value("ok", false) && answer["value"] == json::array({true, std::to_string(loads)});
    }, 30);
  };

  for (int round = 1; round <= 2; ++round) {
    kill_page();
    EXPECT_EQ(shell.value(":terminations")[round - 1], json({{"reason", "crashed"}, {"reloaded", true}}));
    EXPECT_TRUE(fresh_page_after(first_loads + round)) << "round " << round;
    EXPECT_EQ(shell.value(":notice"), nullptr);
  }

  kill_page();  // the third within two minutes
  EXPECT_EQ(shell.value(":terminations")[2], json({{"reason", "crashed"}, {"reloaded", false}}));
  json notice;
  ASSERT_TRUE(eventually([&] { return !(notice = shell.value(":notice")).is_null(); })) << notice.dump();
  // The driver inherits this process's language settings.
  std::vector<const char*> languages;
  for (const char* const* name = g_get_language_names(); *name; ++name) languages.push_back(*name);
  const kv::app::NoticeText& text = kv::app::notice_text(languages);
  EXPECT_EQ(notice["title"], text.title);
  EXPECT_EQ(notice["body"], text.body);
  EXPECT_EQ(notice["button"], text.reload);
  EXPECT_EQ(notice["buttonFocused"], true) << "Enter reloads at once";

  const char* shots = std::getenv("KV_SCREENSHOT_DIR");
  const std::string dir = shots ? shots : home_.path();
  EXPECT_EQ(shell.value(":window-screenshot " + dir + "/notice-1440x900.png"), dir + "/notice-1440x900.png");
  shell.value(":resize 1024 640");
  ASSERT_TRUE(eventually([&] { return (state = shell.value(":window"))["width"] == 1024; })) << state.dump();
  ASSERT_TRUE(eventually([&] {
    notice = shell.value(":notice");
    return notice.is_object() && notice["buttonX"].get<int>() + notice["buttonWidth"].get<int>() <
                                     state["x"].get<int>() + 1024;
  })) << "the button stays inside the smallest window: " << notice.dump();
  EXPECT_EQ(shell.value(":window-screenshot " + dir + "/notice-1024x640.png"), dir + "/notice-1024x640.png");

  // As a user would: the pointer on the button.
  const std::string xid = std::to_string(state["xid"].get<unsigned long>());
  run_command("xdotool windowactivate --sync " + xid + " mousemove --sync " +
              std::to_string(notice["buttonX"].get<int>() + notice["buttonWidth"].get<int>() / 2) + " " +
              std::to_string(notice["buttonY"].get<int>() + notice["buttonHeight"].get<int>() / 2) + " click 1");
  EXPECT_TRUE(eventually([&] { return shell.value(":notice").is_null(); })) << "the page is back in the window";
  EXPECT_TRUE(fresh_page_after(first_loads + 3));

  // Reload starts the count afresh: the next death reloads by itself again.
  kill_page();
  EXPECT_EQ(shell.value(":terminations")[3]["reloaded"], true);
  EXPECT_TRUE(fresh_page_after(first_loads + 4));
  EXPECT_EQ(shell.quit(), 0);
}

// The shipped binary itself (whatever site it embeds): a maximised window
// with the product name.
TEST_F(Window, ShippedShellOpensItsWindow) {
  std::string env = "XDG_DATA_HOME=" + home_.path() + "/data XDG_CACHE_HOME=" + home_.path() + "/cache XDG_STATE_HOME=" + home_.path() + "/state NO_AT_BRIDGE=1 MESA_SHADER_CACHE_DISABLE=true";
  std::string pidfile = home_.path() + "/pid";
  g_mkdir_with_parents((home_.path() + "/cache").c_str(), 0700);
  run_command(env + " " + KV_DESKTOP + " >/dev/null 2>&1 & echo $! > " + pidfile);
  std::string pid;
  std::ifstream(pidfile) >> pid;
  std::string xid;
  bool found = eventually([&] {
    xid = run_command("xdotool search --onlyvisible --pid " + pid + " --name '^Korvane Terminal$' 2>/dev/null | head -1");
    return !xid.empty();
  }, 20);
  EXPECT_TRUE(found);
  if (found) {
    xid.pop_back();
    EXPECT_TRUE(eventually([&] {
      return run_command("xprop -id " + xid + " _NET_WM_STATE").find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos;
    }, 10));
  }
  run_command("kill " + pid);
}

TEST(Shell, WithoutADisplayExitsWith101) {
  std::string out = run_command("env -u DISPLAY -u WAYLAND_DISPLAY " + std::string(KV_DESKTOP) + " 2>&1; echo \"status=$?\"");
  EXPECT_NE(out.find("error while running the application"), std::string::npos) << out;
  EXPECT_NE(out.find("status=101"), std::string::npos) << out;
}

}  // namespace

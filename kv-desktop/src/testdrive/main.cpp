// kv-desktop-testdrive: the shell's own window, driven by a script. Test
// builds only; see tests/README.md for the commands.
//
//   kv-desktop-testdrive [--script FILE]
#include <gio/gunixinputstream.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <variant>

#include "app/app_context.h"
#include "app/dedicated_thread.h"
#include "asset/asset_table.h"
#include "platform/gtk/gtk_shell.h"
#include "testdrive/command_runner.h"

int main(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  const char* script = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--script") == 0 && i + 1 < argc) {
      script = argv[++i];
    } else {
      std::fprintf(stderr, "usage: kv-desktop-testdrive [--script FILE]\n");
      return 2;
    }
  }

  auto built = kv::app::run_on_dedicated_thread(kv::app::kContextStackBytes, kv::app::build_app_context);
  if (!built || std::holds_alternative<kv::app::ContextError>(*built)) {
    std::fprintf(stderr, "error: the generated application context failed during creation\n");
    return 101;
  }

  GInputStream* input = nullptr;
  if (script) {
    GFile* file = g_file_new_for_path(script);
    GError* error = nullptr;
    input = G_INPUT_STREAM(g_file_read(file, nullptr, &error));
    g_object_unref(file);
    if (!input) {
      std::fprintf(stderr, "kv-desktop-testdrive: %s\n", error->message);
      return 2;
    }
  } else {
    input = g_unix_input_stream_new(0, FALSE);
  }

  std::unique_ptr<kv::testdrive::CommandRunner> runner;
  kv::gtk::ShellHooks hooks;
  hooks.on_window = [&](const kv::gtk::MainWindow& main) {
    runner = std::make_unique<kv::testdrive::CommandRunner>(main, input, started);
  };
  hooks.open_external = [&](const std::string& uri) {
    if (runner) runner->record_external(uri);
  };
  hooks.external_refused = [&](const std::string& uri, const std::string& why) {
    if (runner) runner->record_refusal(uri, why);
  };
  return kv::gtk::run_gtk_shell(std::get<kv::app::AppContext>(*built), kv::asset::embedded_table(), hooks);
}

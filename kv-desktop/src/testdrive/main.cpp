// kv-desktop-testdrive: the shell's own window, driven by a script. Test
// builds only; see tests/README.md for the commands.
//
//   kv-desktop-testdrive [--script FILE] [--site DIR]
//
// --site DIR serves the table a build over DIR would link, made at start,
// instead of the linked one: scenarios run against a fresh web build without
// rebuilding the shell.
#include <gio/gunixinputstream.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <variant>

#include "app/app_context.h"
#include "app/dedicated_thread.h"
#include "asset/asset_table.h"
#include "platform/gtk/gtk_shell.h"
#include "testdrive/command_runner.h"
#include "folder_table.h"

// Arguments come as flag and value pairs; a flag with no value after it, or any other word, prints
// the usage and exits with 2.
int main(int argc, char** argv) {
  const char* script = nullptr;
  const char* site_dir = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--script") == 0 && i + 1 < argc) {
      script = argv[++i];
    } else if (std::strcmp(argv[i], "--site") == 0 && i + 1 < argc) {
      site_dir = argv[++i];
    } else {
      std::fprintf(stderr, "usage: kv-desktop-testdrive [--script FILE] [--site DIR]\n");
      return 2;
    }
  }

  // The folder table must outlive run_gtk_shell, because `table` below refers into it; a load
  // failure exits with 2 before any window is made.
  std::unique_ptr<kv::assetgen::FolderTable> site;
  if (site_dir) {
    auto loaded = kv::assetgen::FolderTable::load(site_dir);
    if (auto* f = std::get_if<kv::assetgen::Failure>(&loaded)) {
      std::fprintf(stderr, "kv-desktop-testdrive: %s\n", f->message.c_str());
      return 2;
    }
    site = std::move(std::get<std::unique_ptr<kv::assetgen::FolderTable>>(loaded));
  }

  // The application context is built on a thread with its own stack size; no result or a
  // ContextError exits with 101.
  auto built = kv::app::run_on_dedicated_thread(kv::app::kContextStackBytes, kv::app::build_app_context);
  if (!built || std::holds_alternative<kv::app::ContextError>(*built)) {
    std::fprintf(stderr, "error: the generated application context failed during creation\n");
    return 101;
  }

  // Commands come from the script file when one is given, otherwise from standard input (fd 0,
  // which the stream does not close).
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

  // The runner is made only when the shell reports its window, so any hook fired before that is
  // dropped by the null checks below.
  std::unique_ptr<kv::testdrive::CommandRunner> runner;
  kv::gtk::ShellHooks hooks;
  hooks.on_window = [&](const kv::gtk::MainWindow& main) {
    runner = std::make_unique<kv::testdrive::CommandRunner>(main, input);
  };
  hooks.open_external = [&](const std::string& uri) {
    if (runner) runner->record_external(uri);
  };
  hooks.external_refused = [&](const std::string& uri, const std::string& why) {
    if (runner) runner->record_refusal(uri, why);
  };
  hooks.web_process_terminated = [&](WebKitWebProcessTerminationReason reason, bool reloaded) {
    if (runner) runner->record_termination(reason, reloaded);
  };
  const kv::asset::AssetTable& table = site ? site->table() : kv::asset::embedded_table();
  // The std::get cannot throw here, since the check above already returned on a ContextError.
  return kv::gtk::run_gtk_shell(std::get<kv::app::AppContext>(*built), table, hooks);
}

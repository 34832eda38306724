// Korvane Terminal: one window whose whole client area is a web view on the
// site embedded in this program.
#include <cstdio>
#include <variant>

#include "app/app_context.h"
#include "app/dedicated_thread.h"
#include "asset/asset_table.h"
#include "platform/shell.h"

int main() {
  auto built = kv::app::run_on_dedicated_thread(kv::app::kContextStackBytes, kv::app::build_app_context);
  const char* failure = !built ? "no thread could be started to build it" : nullptr;
  if (built)
    if (auto* e = std::get_if<kv::app::ContextError>(&*built)) failure = e->message.c_str();
  if (failure) {
    std::fprintf(stderr, "error: the generated application context failed during creation: %s\n", failure);
    return 101;
  }
  return kv::platform::run_shell(std::get<kv::app::AppContext>(*built), kv::asset::embedded_table());
}

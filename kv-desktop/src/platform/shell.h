#pragma once
// The one thing the program asks of a platform: run the main window on the
// embedded site until the user quits. One backend per platform implements it.
#include "app/app_context.h"
#include "asset/asset_table.h"

namespace kv::platform {

// Exit status of the program: 0, or 101 after printing why the event loop
// could not start or failed.
int run_shell(const app::AppContext& context, const asset::AssetTable& table);

}  // namespace kv::platform

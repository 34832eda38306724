#pragma once
#include <cstdint>
#include <string>

#include "asset/asset_table.h"

namespace kv::probe {

// Serves `table` over HTTP on 127.0.0.1:`port` (0: any free port) until
// SIGINT or SIGTERM. Each request's target is resolved as the same path
// under kv://localhost, exactly as the shell answers it. Prints one line,
// "serving http://127.0.0.1:PORT", once it listens. Returns the exit status.
int serve(const asset::AssetTable& table, std::uint16_t port);

}  // namespace kv::probe

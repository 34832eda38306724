#pragma once
// How the gateway reaches PostgreSQL through kv_common's connections.
#include <cstdint>
#include <string>

#include "kv/config.hpp"
#include "kv/pg/result.hpp"

namespace kv::gateway {

// Every session speaks UTF-8 and prints timestamps in UTC, whatever the
// server's defaults are: the JSON the gateway hands out depends on both.
inline std::string gateway_conninfo(const std::string& host, int port, const std::string& db, const std::string& user,
                                    const std::string& password) {
  return kv::pg_conninfo(host, static_cast<std::uint16_t>(port), db, user, password, "kv-gateway") +
         " client_encoding=UTF8 options='-c TimeZone=UTC'";
}

// One cell as text, "" for NULL (the gateway's queries cast what they read to text).
inline std::string cell(const kv::pg::Result& r, int row, int col) { return std::string(r.text(row, col)); }

}  // namespace kv::gateway

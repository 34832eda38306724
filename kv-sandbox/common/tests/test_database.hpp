#pragma once
// The database the PostgreSQL tests run against: any server named by
// KV_TEST_PG_CONNINFO, else the fixture sandbox's (CTest sets
// KV_TEST_SANDBOX_STATE to the KEY=value file of start-sandbox.sh). Empty when
// neither is there, and the tests skip.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "kv/config.hpp"

namespace kv::test {

inline std::string database_conninfo(const std::string& application_name) {
  if (const char* c = std::getenv("KV_TEST_PG_CONNINFO"); c && *c) return c;
  const char* state = std::getenv("KV_TEST_SANDBOX_STATE");
  if (!state || !*state) return "";
  std::map<std::string, std::string> vars;
  std::ifstream in(state);
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    if (eq != std::string::npos) vars[line.substr(0, eq)] = line.substr(eq + 1);
  }
  auto secrets = kv::read_secrets(std::filesystem::path(vars["KV_SANDBOX_DIR"]) / "secrets.json");
  if (!secrets) return "";
  return kv::pg_conninfo("127.0.0.1", static_cast<std::uint16_t>(std::stoi(vars["KV_PG_PORT"])), "korvane", "kv_admin",
                         secrets->pg_password, application_name);
}

}  // namespace kv::test

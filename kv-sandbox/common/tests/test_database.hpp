#pragma once
// The database the PostgreSQL tests run against: any server named by
// KV_TEST_PG_CONNINFO, else the fixture sandbox's (CTest sets
// KV_TEST_SANDBOX_STATE to the KEY=value file of start-sandbox.sh).
//
// Only a run by hand with neither variable may skip. Once CTest has named a
// state file, anything wrong with it (missing, unreadable, a key or the
// secrets absent) is an error the suite must fail on: a fixture that did not
// start would otherwise turn every database test into a quiet skip and the
// suite into a pass.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "kv/config.hpp"

namespace kv::test {

struct TestDatabase {
  enum class State { ready, not_configured, broken };
  State state = State::not_configured;
  std::string conninfo;  // when ready
  std::string problem;   // when broken
};

inline TestDatabase find_test_database(const std::string& application_name) {
  if (const char* c = std::getenv("KV_TEST_PG_CONNINFO"); c && *c) return {TestDatabase::State::ready, c, {}};
  const char* state = std::getenv("KV_TEST_SANDBOX_STATE");
  if (!state || !*state) return {};
  auto broken = [&](const std::string& why) {
    return TestDatabase{TestDatabase::State::broken, {}, std::string("KV_TEST_SANDBOX_STATE=") + state + ": " + why};
  };
  std::ifstream in(state);
  if (!in) return broken("cannot be read (did the kv_sandbox_db fixture start?)");
  std::map<std::string, std::string> vars;
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    if (eq != std::string::npos) vars[line.substr(0, eq)] = line.substr(eq + 1);
  }
  for (const char* key : {"KV_SANDBOX_DIR", "KV_PG_PORT"})
    if (vars[key].empty()) return broken(std::string("has no ") + key);
  int port = 0;
  try {
    port = std::stoi(vars["KV_PG_PORT"]);
  } catch (const std::exception&) {
  }
  if (port <= 0 || port > 65535) return broken("KV_PG_PORT is not a port: " + vars["KV_PG_PORT"]);
  auto secrets = kv::read_secrets(std::filesystem::path(vars["KV_SANDBOX_DIR"]) / "secrets.json");
  if (!secrets) return broken(secrets.error());
  return {TestDatabase::State::ready,
          kv::pg_conninfo("127.0.0.1", static_cast<std::uint16_t>(port), "korvane", "kv_admin", secrets->pg_password,
                          application_name),
          {}};
}

}  // namespace kv::test

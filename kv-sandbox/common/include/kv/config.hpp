#pragma once
// Settings every local-broker service reads from its environment, and the
// sandbox's secrets file.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "kv/expected.hpp"

namespace kv {

struct Ports {
  std::uint16_t pg = 54322;
  std::uint16_t gateway = 54321;
  std::uint16_t engine = 54325;
  std::uint16_t agent = 3003;
};

struct Config {
  std::filesystem::path sandbox_dir;  // KV_SANDBOX_DIR
  Ports ports;

  std::filesystem::path secrets_path() const { return sandbox_dir / "secrets.json"; }
  // Reads KV_SANDBOX_DIR (default ${XDG_STATE_HOME:-~/.local/state}/korvane-sandbox)
  // and KV_PG_PORT, KV_GATEWAY_PORT, KV_ENGINE_PORT, KV_AGENT_PORT.
  static Expected<Config, std::string> from_env();
};

// A port from the environment: the default when unset or empty, an error when
// it is not a number in 1..65535.
Expected<std::uint16_t, std::string> port_from_env(const char* name, std::uint16_t fallback);

struct Secrets {
  std::string jwt_secret;
  std::string pg_password;
  std::string demo_password;
  std::string service_key;
};

// Reads secrets.json. Fails when the file is missing, unreadable, not JSON,
// lacks a field, or can be read by other users (mode must be 0600 or stricter).
// Error texts name the file and the field, never a value.
Expected<Secrets, std::string> read_secrets(const std::filesystem::path& path);

// A libpq key/value connection string; values are quoted so that spaces,
// quotes and backslashes in a password cannot change its meaning.
std::string pg_conninfo(std::string_view host, std::uint16_t port, std::string_view dbname,
                        std::string_view user, std::string_view password,
                        std::string_view application_name = {});

}  // namespace kv

/*
 * Reads the sandbox's settings from the environment and its secrets file, and builds libpq
 * connection strings. from_env picks the sandbox directory from KV_SANDBOX_DIR, else
 * XDG_STATE_HOME, else HOME, then passes each port through port_from_env and stops at the first
 * bad one. read_secrets checks the file's permission bits before it opens it, then requires four
 * non-empty string fields. pg_conninfo quotes every value through append_value.
 */
#include "kv/config.hpp"

#include <sys/stat.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace kv {

// An unset or empty variable gives the fallback. Otherwise the whole value must be a decimal
// number from 1 to 65535, so "0", "70000", "-1" and "8080x" all fail.
Expected<std::uint16_t, std::string> port_from_env(const char* name, std::uint16_t fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  std::string_view s(v);
  unsigned value = 0;
  // from_chars stops at the first non-digit, which the end-pointer test catches, and a value too
  // large for unsigned sets ec.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || p != s.data() + s.size() || value == 0 || value > 65535)
    return unexpected(std::string(name) + " must be a port number between 1 and 65535");
  return static_cast<std::uint16_t>(value);
}

Expected<Config, std::string> Config::from_env() {
  Config c;
  if (const char* dir = std::getenv("KV_SANDBOX_DIR"); dir && *dir) {
    c.sandbox_dir = dir;
  } else {
    std::filesystem::path state;
    if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x) state = x;
    else if (const char* home = std::getenv("HOME"); home && *home) state = std::filesystem::path(home) / ".local/state";
    else return unexpected(std::string("neither KV_SANDBOX_DIR nor HOME is set"));
    // With XDG_STATE_HOME unset and HOME set to /h, the directory becomes /h/.local/state followed
    // by the sandbox folder name.
    c.sandbox_dir = state / "korvane-sandbox";
  }
  // Each item points at the field that holds its default, so the current value serves as the
  // fallback and is overwritten in place.
  struct Item { const char* name; std::uint16_t* cell; };
  for (Item it : {Item{"KV_PG_PORT", &c.ports.pg}, Item{"KV_GATEWAY_PORT", &c.ports.gateway},
                  Item{"KV_ENGINE_PORT", &c.ports.engine}, Item{"KV_AGENT_PORT", &c.ports.agent}}) {
    auto p = port_from_env(it.name, *it.cell);
    if (!p) return unexpected(p.error());
    *it.cell = *p;
  }
  return c;
}

Expected<Secrets, std::string> read_secrets(const std::filesystem::path& path) {
  const std::string where = path.string();
  struct stat st{};
  if (::stat(where.c_str(), &st) != 0) return unexpected("cannot read " + where + " (start the sandbox first)");
  // 077 masks the group and other bits: mode 0640 is refused, while 0600 or 0400 pass.
  if ((st.st_mode & 077) != 0) return unexpected(where + " must not be readable by other users (chmod 600)");
  std::ifstream in(path);
  if (!in) return unexpected("cannot open " + where);
  std::stringstream ss;
  ss << in.rdbuf();
  // With exceptions off, bad JSON yields a discarded value instead of throwing.
  auto j = nlohmann::json::parse(ss.str(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return unexpected(where + " is not a JSON object");
  Secrets s;
  struct Field { const char* name; std::string* cell; };
  for (Field f : {Field{"jwt_secret", &s.jwt_secret}, Field{"pg_password", &s.pg_password},
                  Field{"demo_password", &s.demo_password}, Field{"service_key", &s.service_key}}) {
    auto it = j.find(f.name);
    // An absent, non-string or empty field fails, naming the first bad field.
    if (it == j.end() || !it->is_string() || it->get<std::string>().empty())
      return unexpected(where + ": field \"" + f.name + "\" is missing or empty");
    *f.cell = it->get<std::string>();
  }
  return s;
}

namespace {
void append_value(std::string& out, std::string_view key, std::string_view value) {
  if (!out.empty()) out += ' ';
  out += key;
  out += "='";
  for (char c : value) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  out += '\'';
}
}  // namespace

std::string pg_conninfo(std::string_view host, std::uint16_t port, std::string_view dbname,
                        std::string_view user, std::string_view password,
                        std::string_view application_name) {
  std::string out;
  append_value(out, "host", host);
  append_value(out, "port", std::to_string(port));
  append_value(out, "dbname", dbname);
  append_value(out, "user", user);
  append_value(out, "password", password);
  // application_name is left out when empty, and connect_timeout is always 5 (libpq counts
  // seconds).
  if (!application_name.empty()) append_value(out, "application_name", application_name);
  append_value(out, "connect_timeout", "5");
  return out;
}

}  // namespace kv

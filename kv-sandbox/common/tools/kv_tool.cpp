// kv-tool: small jobs of the sandbox launcher and the test harness that need
// real cryptography or sockets.
//
//   kv-tool secrets-init FILE        create FILE (0600) with fresh secrets unless it exists
//   kv-tool secret FILE FIELD        print one field (for the launcher's environment only)
//   kv-tool anon-key FILE            print the public anonymous-role key
//   kv-tool sign FILE CLAIMS_JSON    print a token with these claims (tests)
//   kv-tool sandbox-json FILE OUT key=value...
//                                    write OUT (0600) with the pairs, backendKey and
//                                    demoPassword; demoEmail etc. come as pairs
//   kv-tool free-ports N             print N distinct free loopback TCP ports
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "kv/config.hpp"
#include "kv/jwt.hpp"
#include "kv/random.hpp"

namespace {

constexpr std::int64_t kTenYears = 10LL * 365 * 24 * 3600;

int usage() {
  std::fprintf(stderr,
               "usage: kv-tool secrets-init FILE | secret FILE FIELD | anon-key FILE | sign FILE CLAIMS_JSON |\n"
               "               sandbox-json FILE OUT key=value... | free-ports N\n");
  return 2;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "kv-tool: %s\n", message.c_str());
  return 1;
}

// Writes text to path with mode 0600 through a temporary file and rename, so
// a reader never sees half a file and the mode is right from the first byte.
bool write_private(const std::filesystem::path& path, const std::string& text, bool exclusive) {
  std::string tmp = path.string() + ".tmp." + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::fchmod(fd, 0600);
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (ok && exclusive) {
    ok = ::link(tmp.c_str(), path.c_str()) == 0;  // fails if it appeared meanwhile
    ::unlink(tmp.c_str());
    return ok;
  }
  if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

std::string anon_key(const kv::Secrets& s) {
  // Same issue and expiry as the service key, so the public key stays the
  // same across restarts and web builds.
  auto service = kv::jwt::decode_unverified(s.service_key).value_or(nlohmann::json::object());
  std::int64_t iat = service.value("iat", kv::jwt::now_seconds());
  std::int64_t exp = service.value("exp", iat + kTenYears);
  return kv::jwt::sign({{"iss", "supabase"}, {"ref", "korvane-sandbox"}, {"role", "anon"}, {"iat", iat}, {"exp", exp}},
                       s.jwt_secret);
}

int secrets_init(const std::filesystem::path& file) {
  if (std::filesystem::exists(file)) {
    auto s = kv::read_secrets(file);
    return s ? 0 : fail(s.error());
  }
  std::string jwt_secret = kv::random::hex(32);
  std::int64_t iat = kv::jwt::now_seconds();
  nlohmann::json j = {
      {"jwt_secret", jwt_secret},
      {"pg_password", kv::random::hex(24)},
      {"demo_password", kv::random::readable_password()},
      {"service_key", kv::jwt::sign({{"iss", "supabase"}, {"ref", "korvane-sandbox"}, {"role", "service_role"},
                                     {"iat", iat}, {"exp", iat + kTenYears}},
                                    jwt_secret)},
  };
  if (!write_private(file, j.dump(2) + "\n", true)) return fail("cannot create " + file.string());
  return 0;
}

int print_secret(const std::filesystem::path& file, const std::string& field) {
  auto s = kv::read_secrets(file);
  if (!s) return fail(s.error());
  const std::string* v = field == "jwt_secret"      ? &s->jwt_secret
                         : field == "pg_password"   ? &s->pg_password
                         : field == "demo_password" ? &s->demo_password
                         : field == "service_key"   ? &s->service_key
                                                    : nullptr;
  if (!v) return fail("unknown field " + field);
  std::cout << *v << '\n';
  return 0;
}

int sign(const std::filesystem::path& file, const std::string& claims_text) {
  auto s = kv::read_secrets(file);
  if (!s) return fail(s.error());
  auto claims = nlohmann::json::parse(claims_text, nullptr, false);
  if (claims.is_discarded() || !claims.is_object()) return fail("claims must be a JSON object");
  std::cout << kv::jwt::sign(claims, s->jwt_secret) << '\n';
  return 0;
}

int sandbox_json(const std::filesystem::path& file, const std::filesystem::path& out, int argc, char** argv) {
  auto s = kv::read_secrets(file);
  if (!s) return fail(s.error());
  nlohmann::json j = nlohmann::json::object();
  for (int i = 0; i < argc; ++i) {
    std::string pair = argv[i];
    auto eq = pair.find('=');
    if (eq == std::string::npos || eq == 0) return fail("expected key=value, got " + pair);
    j[pair.substr(0, eq)] = pair.substr(eq + 1);
  }
  j["backendKey"] = anon_key(*s);
  j["demoPassword"] = s->demo_password;
  if (!write_private(out, j.dump(2) + "\n", false)) return fail("cannot write " + out.string());
  return 0;
}

int free_ports(int n) {
  // Keep every socket open until all are chosen, so the ports are distinct.
  boost::asio::io_context io;
  std::vector<boost::asio::ip::tcp::acceptor> held;
  for (int i = 0; i < n; ++i) {
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    std::cout << a.local_endpoint().port() << (i + 1 < n ? " " : "\n");
    held.push_back(std::move(a));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string cmd = argv[1];
  try {
    if (cmd == "secrets-init" && argc == 3) return secrets_init(argv[2]);
    if (cmd == "secret" && argc == 4) return print_secret(argv[2], argv[3]);
    if (cmd == "anon-key" && argc == 3) {
      auto s = kv::read_secrets(argv[2]);
      if (!s) return fail(s.error());
      std::cout << anon_key(*s) << '\n';
      return 0;
    }
    if (cmd == "sign" && argc == 4) return sign(argv[2], argv[3]);
    if (cmd == "sandbox-json" && argc >= 4) return sandbox_json(argv[2], argv[3], argc - 4, argv + 4);
    if (cmd == "free-ports" && argc == 3) {
      int n = std::atoi(argv[2]);
      if (n < 1 || n > 64) return fail("N must be 1..64");
      return free_ports(n);
    }
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return usage();
}

/*
 * Tests reading ports, directories and secrets from the environment and a file, conninfo quoting,
 * and log line escaping. ScopedEnv sets or unsets one variable for a scope and restores the
 * earlier state when destroyed. The Secrets fixture gives each test a private temporary directory
 * for the secrets file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "kv/config.hpp"
#include "kv/log.hpp"

namespace {

class ScopedEnv {
 public:
  // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    // A null value means the variable is unset for the scope.
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Config, PortsFromTheEnvironment) {
  struct Case {
    const char* value;
    std::optional<std::uint16_t> expected;  // nullopt: an error
  };
  // Unset and empty both fall back to the default. Zero, values past 65535, signs, trailing junk
  // and leading spaces are rejected.
  for (const Case& c : {Case{nullptr, 54321}, Case{"", 54321}, Case{"8080", 8080}, Case{"65535", 65535},
                        Case{"0", std::nullopt}, Case{"65536", std::nullopt}, Case{"-1", std::nullopt},
                        Case{"80a", std::nullopt}, Case{" 80", std::nullopt}}) {
    ScopedEnv env("KV_GATEWAY_PORT", c.value);
    auto p = kv::port_from_env("KV_GATEWAY_PORT", 54321);
    if (c.expected) {
      ASSERT_TRUE(p) << (c.value ? c.value : "(unset)");
      EXPECT_EQ(*p, *c.expected);
    } else {
      ASSERT_FALSE(p) << c.value;
      // Each error names the variable, so the user can find the setting.
      EXPECT_NE(p.error().find("KV_GATEWAY_PORT"), std::string::npos);
    }
  }
}

TEST(Config, SandboxDirectoryDefaultsToXdgState) {
  ScopedEnv dir("KV_SANDBOX_DIR", nullptr);
  // With KV_SANDBOX_DIR unset, the directory is derived from XDG_STATE_HOME.
  ScopedEnv xdg("XDG_STATE_HOME", "/state");
  auto c = kv::Config::from_env();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->sandbox_dir, "/state/korvane-sandbox");
  EXPECT_EQ(c->ports.pg, 54322);
  EXPECT_EQ(c->ports.engine, 54325);
  EXPECT_EQ(c->ports.agent, 3003);
  // ScopedEnv objects restore in reverse order at the end of the test, so later overrides are
  // undone first.
  ScopedEnv set("KV_SANDBOX_DIR", "/tmp/sb");
  EXPECT_EQ(kv::Config::from_env()->secrets_path(), "/tmp/sb/secrets.json");
  ScopedEnv bad("KV_ENGINE_PORT", "x");
  // One malformed port makes the whole configuration fail.
  EXPECT_FALSE(kv::Config::from_env());
}

class Secrets : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent runs from sharing a directory.
    dir = std::filesystem::temp_directory_path() / ("kv-secrets-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    path = dir / "secrets.json";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  void write(const std::string& text, mode_t mode) {
    // The temporary stream closes at the end of this statement, so the file and its contents exist
    // before chmod sets the mode.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
  }
  std::filesystem::path dir, path;
};

TEST_F(Secrets, ReadsAPrivateCompleteFile) {
  // An unknown key ("extra") is accepted.
  write(R"({"jwt_secret":"j","pg_password":"p","demo_password":"d","service_key":"s","extra":1})", 0600);
  auto s = kv::read_secrets(path);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->jwt_secret, "j");
  EXPECT_EQ(s->service_key, "s");
}

TEST_F(Secrets, RefusesAndNamesTheProblemWithoutShowingValues) {
  struct Case {
    std::string text;
    mode_t mode;
    std::string says;
  };
  // Each case must name the problem and keep the secret's value out of the message. The cases are
  // a group- or world-readable mode, a missing key, an empty value, a wrong type, and text that is
  // not JSON.
  for (const Case& c : {Case{R"({"jwt_secret":"TOPSECRET","pg_password":"p","demo_password":"d","service_key":"s"})", 0644,
                             "chmod 600"},
                        Case{R"({"jwt_secret":"TOPSECRET","pg_password":"p","demo_password":"d"})", 0600, "service_key"},
                        Case{R"({"jwt_secret":"TOPSECRET","pg_password":"","demo_password":"d","service_key":"s"})", 0600,
                             "pg_password"},
                        Case{R"({"jwt_secret":1})", 0600, "jwt_secret"}, Case{"TOPSECRET not json", 0600, "not a JSON"}}) {
    write(c.text, c.mode);
    auto s = kv::read_secrets(path);
    ASSERT_FALSE(s) << c.text;
    EXPECT_NE(s.error().find(c.says), std::string::npos) << s.error();
    EXPECT_EQ(s.error().find("TOPSECRET"), std::string::npos) << s.error();
  }
  std::filesystem::remove(path);
  // A missing file is an error too.
  EXPECT_FALSE(kv::read_secrets(path));
}

TEST(Config, ConninfoQuotesEveryValue) {
  // Each value is single-quoted, and quotes and backslashes inside are escaped. The injected
  // host=evil therefore stays part of the password, and connect_timeout is appended.
  EXPECT_EQ(kv::pg_conninfo("127.0.0.1", 54322, "korvane", "kv_admin", "p' host=evil \\x", "kv-engine"),
            "host='127.0.0.1' port='54322' dbname='korvane' user='kv_admin' password='p\\' host=evil \\\\x' "
            "application_name='kv-engine' connect_timeout='5'");
}

TEST(Log, OneEventIsOneLine) {
  // Newlines, carriage returns and other control bytes are escaped so one event stays one line.
  EXPECT_EQ(kv::log::format_body(kv::log::Level::warn, "gateway", "bad input:\nline2\r\x01"),
            "WARN gateway: bad input:\\nline2\\r\\x01");
}

}  // namespace

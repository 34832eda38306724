// kv-asset-probe over the fixture site: what it prints is what the shell
// would serve, through the real generated and linked table.
#include <gtest/gtest.h>
#include <glib.h>

#include <fstream>
#include <sstream>

namespace {

struct Output {
  std::string text;
  int status;
};

Output probe(const std::string& args) {
  std::string command = std::string(KV_PROBE_SITE) + " " + args + " 2>&1";
  Output out{"", -1};
  FILE* p = popen(command.c_str(), "r");
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.text.append(buf, n);
  int raw = pclose(p);
  out.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

std::string site_file(const std::string& relative) {
  std::ifstream in(std::string(KV_SITE_DIR) + "/" + relative, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string sha256(const std::string& bytes) {
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out = hex;
  g_free(hex);
  return out;
}

struct Case {
  const char* url;
  const char* file;
  const char* type;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.url; }

class Probe : public testing::TestWithParam<Case> {};

TEST_P(Probe, PrintsWhatTheShellServes) {
  const Case& c = GetParam();
  Output out = probe(std::string("'") + c.url + "'");
  ASSERT_EQ(out.status, 0) << out.text;
  std::string body = site_file(c.file);
  EXPECT_EQ(out.text, "status: 200\ncontent-type: " + std::string(c.type) +
                          "\naccess-control-allow-origin: kv://localhost\nbytes: " + std::to_string(body.size()) +
                          "\nsha256: " + sha256(body) + "\nserved-from: /" + c.file + "\n");
  EXPECT_EQ(probe(std::string("'") + c.url + "' --body").text, body);
}

INSTANTIATE_TEST_SUITE_P(
    Site, Probe,
    testing::Values(Case{"kv://localhost/dozezevud.html", "dozezevud.html", "text/html"},
                    Case{"kv://localhost/dozezevud.html?panel=login#top", "dozezevud.html", "text/html"},
                    Case{"kv://localhost/legal/terms.pdf", "legal/terms.pdf", "application/pdf"},
                    Case{"kv://localhost/assets/entry.js", "assets/entry.js", "text/javascript"},
                    Case{"kv://localhost/assets/missing.js", "index.html", "text/html"},
                    Case{"kv://localhost/", "index.html", "text/html"}));

TEST(ProbeUsage, WithoutAUrlExplainsItself) {
  Output out = probe("");
  EXPECT_EQ(out.status, 2);
  EXPECT_NE(out.text.find("usage: kv-asset-probe URL"), std::string::npos);
}

}  // namespace

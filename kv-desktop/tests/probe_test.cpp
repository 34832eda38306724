// kv-asset-probe over the fixture site: what it prints is what the shell
// would serve, through the real generated and linked table.
#include <gtest/gtest.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <libsoup/soup.h>

#include <csignal>
#include <cstdio>

#include <fstream>
#include <sstream>

namespace {

struct Output {
  // Stdout and stderr of one probe run together, because of the 2>&1 in probe; status is the exit
  // code, or -1 when the process did not exit normally.
  std::string text;
  int status;
};

// Runs the probe through the shell with args pasted in as they are, so callers wrap URLs in single
// quotes themselves when they hold characters such as ? that the shell would otherwise act on.
Output probe(const std::string& args) {
  std::string command = std::string(KV_PROBE_SITE) + " " + args + " 2>&1";
  Output out{"", -1};
  FILE* p = popen(command.c_str(), "r");
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.text.append(buf, n);
  int raw = pclose(p);
  // A probe ended by a signal reports -1, which never equals the 0, 1 or 2 that the tests expect.
  out.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

// Reads a fixture file byte for byte; a missing file yields an empty string rather than an error.
std::string site_file(const std::string& relative) {
  std::ifstream in(std::string(KV_SITE_DIR) + "/" + relative, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string sha256(const std::string& bytes) {
  // Lowercase hex SHA-256 of the bytes, the same form the probe prints on its sha256 line.
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out = hex;
  g_free(hex);
  return out;
}

// file is relative to the site folder; type is the content type the probe must report for url.
struct Case {
  const char* url;
  const char* file;
  const char* type;
};

// Names each parameter by its URL in test output instead of gtest's raw byte dump.
void PrintTo(const Case& c, std::ostream* os) { *os << c.url; }

class Probe : public testing::TestWithParam<Case> {};

TEST_P(Probe, PrintsWhatTheShellServes) {
  const Case& c = GetParam();
  // The URL is single-quoted so ? and # reach the probe untouched by the shell.
  Output out = probe(std::string("'") + c.url + "'");
  ASSERT_EQ(out.status, 0) << out.text;
  std::string body = site_file(c.file);
  // The whole header block must match exactly, in this order; a missing file such as
  // assets/missing.js is answered from index.html, so its length, hash and served-from all come
  // from index.html.
  EXPECT_EQ(out.text, "status: 200\ncontent-type: " + std::string(c.type) +
                          "\naccess-control-allow-origin: kv://localhost\nbytes: " + std::to_string(body.size()) +
                          "\nsha256: " + sha256(body) + "\nserved-from: /" + c.file + "\n");
  // --body must print exactly the stored bytes, with no header lines and no trailing newline
  // added.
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

TEST(ProbeUsage, BadArgumentsExplainThemselves) {
  // No URL, --serve without or with a bad port (70000 is above the TCP range, 8x is not a number),
  // --serve together with a URL, and two URLs must all exit 2 with the usage line.
  for (const char* args : {"", "--serve", "--serve 70000", "--serve 8x", "--serve 0 kv://localhost/", "a b"}) {
    Output out = probe(args);
    EXPECT_EQ(out.status, 2) << args;
    EXPECT_NE(out.text.find("usage: kv-asset-probe [--site DIR] URL"), std::string::npos) << args;
  }
}

// --site: the table a build over another folder would link, made at start.
TEST(ProbeSite, AnswersFromTheGivenFolder) {
  // g_dir_make_tmp fills in the XXXXXX and creates the folder, so parallel runs get separate
  // sites.
  gchar* dir = g_dir_make_tmp("kv-probe-site-XXXXXX", nullptr);
  ASSERT_NE(dir, nullptr);
  const std::string root = dir;
  g_free(dir);
  g_mkdir_with_parents((root + "/docs").c_str(), 0700);
  g_file_set_contents((root + "/index.html").c_str(), "<!doctype html><p>shell", -1, nullptr);
  // A name with a space, requested as %20 below, checks that the URL is decoded before it is
  // looked up in the folder.
  g_file_set_contents((root + "/docs/a b.txt").c_str(), "plain words", -1, nullptr);

  Output out = probe("--site " + root + " 'kv://localhost/docs/a%20b.txt'");
  EXPECT_EQ(out.status, 0) << out.text;
  EXPECT_NE(out.text.find("served-from: /docs/a b.txt\n"), std::string::npos) << out.text;
  EXPECT_EQ(probe("--site " + root + " kv://localhost/docs/a%20b.txt --body").text, "plain words");
  // The folder has no dozezevud.html, so the request falls back to this folder's index.html
  // instead of the linked site's page.
  EXPECT_EQ(probe("--site " + root + " kv://localhost/dozezevud.html --body").text, "<!doctype html><p>shell")
      << "the linked site's files are not mixed in";

  // A folder that does not exist exits 1 rather than 2, since the arguments themselves are well
  // formed.
  Output missing = probe("--site " + root + "/nothing-here kv://localhost/");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.text.find("not a folder"), std::string::npos) << missing.text;

  // Files go first because g_rmdir removes only empty folders.
  std::remove((root + "/docs/a b.txt").c_str());
  std::remove((root + "/index.html").c_str());
  g_rmdir((root + "/docs").c_str());
  g_rmdir(root.c_str());
}

// --serve: the same answers over HTTP on loopback, for browsers.
class ProbeServer : public testing::Test {
 protected:
  void SetUp() override {
    GError* error = nullptr;
    // Port 0 lets the system pick a free port; the server's first stdout line announces the real
    // one.
    process_ = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, KV_PROBE_SITE, "--serve", "0", nullptr);
    ASSERT_NE(process_, nullptr) << error->message;
    GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
    gchar* line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);
    g_object_unref(out);
    ASSERT_NE(line, nullptr) << "the server printed nothing";
    std::string first = line;
    g_free(line);
    ASSERT_EQ(first.rfind("serving http://127.0.0.1:", 0), 0u) << first;
    base_ = first.substr(std::string("serving ").size());
    session_ = soup_session_new();
  }
  void TearDown() override {
    if (session_) g_object_unref(session_);
    if (process_) {
      // get_if_exited is true only for a normal exit, so a server that died of the signal instead
      // of handling SIGTERM fails this check.
      g_subprocess_send_signal(process_, SIGTERM);
      g_subprocess_wait(process_, nullptr, nullptr);
      EXPECT_TRUE(g_subprocess_get_if_exited(process_)) << "SIGTERM ends the server cleanly";
      g_object_unref(process_);
    }
  }

  // status stays 0 and the strings empty when no response arrived.
  struct Reply {
    guint status = 0;
    std::string type, body, cache;
  };
  // target is appended to base_ as it is, so it must start with "/"; a URL that soup cannot parse
  // returns the empty Reply without any request being sent.
  Reply request(const char* method, const std::string& target) {
    Reply r;
    SoupMessage* msg = soup_message_new(method, (base_ + target).c_str());
    if (!msg) return r;
    GError* error = nullptr;
    // Reads the whole body at once; a transport error is recorded as a test failure and leaves
    // status 0.
    GBytes* body = soup_session_send_and_read(session_, msg, nullptr, &error);
    if (body) {
      gsize size = 0;
      const char* data = static_cast<const char*>(g_bytes_get_data(body, &size));
      r.body.assign(data ? data : "", size);
      g_bytes_unref(body);
      r.status = soup_message_get_status(msg);
      SoupMessageHeaders* headers = soup_message_get_response_headers(msg);
      if (const char* t = soup_message_headers_get_one(headers, "Content-Type")) r.type = t;
      if (const char* c = soup_message_headers_get_one(headers, "Cache-Control")) r.cache = c;
    } else {
      ADD_FAILURE() << target << ": " << error->message;
      g_error_free(error);
    }
    g_object_unref(msg);
    return r;
  }

  GSubprocess* process_ = nullptr;
  SoupSession* session_ = nullptr;
  std::string base_;
};

TEST_F(ProbeServer, AnswersLikeTheShell) {
  struct Served {
    const char* target;
    const char* file;
    const char* type;
  };
  // Beyond the probe cases, HTTP also checks that %64 decodes to d before lookup and that
  // /dozezevud with no extension finds the .html file.
  for (const Served& c : {Served{"/dozezevud.html", "dozezevud.html", "text/html"},
                          Served{"/dozezevud.html?panel=login", "dozezevud.html", "text/html"},
                          Served{"/%64ozezevud.html", "dozezevud.html", "text/html"},
                          Served{"/dozezevud", "dozezevud.html", "text/html"},
                          Served{"/legal/terms.pdf", "legal/terms.pdf", "application/pdf"},
                          Served{"/assets/entry.js", "assets/entry.js", "text/javascript"},
                          Served{"/assets/missing.js", "index.html", "text/html"},
                          Served{"/", "index.html", "text/html"}}) {
    Reply r = request("GET", c.target);
    EXPECT_EQ(r.status, 200u) << c.target;
    EXPECT_EQ(r.type, c.type) << c.target;
    EXPECT_EQ(r.body, site_file(c.file)) << c.target;
    // Every answer, fallbacks included, must carry Cache-Control no-store.
    EXPECT_EQ(r.cache, "no-store") << c.target;
  }
  // HEAD must send the same status and type as GET but no body.
  Reply head = request("HEAD", "/legal/terms.pdf");
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.type, "application/pdf");
  EXPECT_EQ(head.body, "");
  // Only GET and HEAD are served; any other method gets 405.
  for (const char* method : {"POST", "PUT", "DELETE"}) EXPECT_EQ(request(method, "/").status, 405u) << method;
}

TEST(ProbeServe, FailsWhenThePortIsTaken) {
  // It never falls back to another port: the caller has already told others this one.
  GError* error = nullptr;
  // Binds port 0 on IPv4 loopback and keeps the socket open, so the probe is handed a port that is
  // surely busy.
  GSocketService* taken = g_socket_service_new();
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  GSocketAddress* bound = nullptr;
  ASSERT_TRUE(g_socket_listener_add_address(G_SOCKET_LISTENER(taken), address, G_SOCKET_TYPE_STREAM,
                                            G_SOCKET_PROTOCOL_TCP, nullptr, &bound, &error));
  // bound holds the address the system actually chose, with its real port.
  const auto port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  Output out = probe("--serve " + std::to_string(port));
  EXPECT_EQ(out.status, 1) << out.text;
  // The message must name the exact address and port that failed.
  EXPECT_NE(out.text.find("cannot listen on 127.0.0.1:" + std::to_string(port)), std::string::npos) << out.text;
  g_object_unref(bound);
  g_object_unref(address);
  g_object_unref(loopback);
  // Stopping before unref releases the listening socket.
  g_socket_service_stop(taken);
  g_object_unref(taken);
}

}  // namespace

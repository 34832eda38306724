// How a request URL is answered from the table: key forming, fallbacks,
// decoding and the type of the answer.
#include <gtest/gtest.h>

#include "asset/asset_server.h"
#include "asset/request_path.h"
#include "fixture_table.h"

namespace {

using kv::asset::AssetResponse;
using kv::asset::ResolveError;
using Files = std::map<std::string, std::string>;

// The shell page every miss falls back to; tests compare served bodies against it through
// site().contents.
const std::string kIndex = "<!doctype html><title>site shell</title>";

const kv::test::FixtureTable& site() {
  // Built on first call and shared by every test in this file. The keys include non-ASCII names, a
  // ? inside a name and a hosting-rules file; the second list holds the entry the broken cases
  // expect to be treated as missing.
  static const kv::test::FixtureTable table(
      {
          {"/index.html", kIndex},
          {"/dozezevud.html", "<!DOCTYPE html><html><body>terminal</body></html>"},
          {"/en.html", "<!doctype html><p>en landing</p>"},
          {"/en/markets.html", "<!doctype html><p>markets</p>"},
          {"/docs/index.html", "<!doctype html><p>docs</p>"},
          {"/ru/рынки.html", "<!doctype html><p>рынки</p>"},
          {"/ar/الأسواق.html", "<!doctype html><p>الأسواق</p>"},
          {"/a?b.html", "<!doctype html><p>question mark in a name</p>"},
          {"/assets/app-1a2b.js", "export const x = 1;\n"},
          {"/img/logo.svg", "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
          {"/img/odd.svg", "<html ><svg/></html>"},
          {"/legal/terms.pdf", "%PDF-1.7\n%fake\n"},
          {"/_headers", "/*\n  X-Frame-Options: DENY\n  Cache-Control: no-store\n"},
          {"/robots.txt", "User-agent: *\nAllow: /\n"},
          {"/sitemap.xml", "<?xml version=\"1.0\"?><urlset/>"},
      },
      {{"/broken.html", "<!doctype html><p>this entry's stream is damaged</p>"}});
  return table;
}

// served_key is the table key whose bytes must come back, which shows which fallback was taken.
struct Case {
  const char* url;
  const char* served_key;
  const char* content_type;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.url; }

class Resolve : public testing::TestWithParam<Case> {};

TEST_P(Resolve, AnswersFromTheExpectedEntry) {
  const Case& c = GetParam();
  // resolve returns either an AssetResponse or a ResolveError; on an error its message is printed.
  auto result = kv::asset::resolve(site().table(), c.url);
  ASSERT_TRUE(std::holds_alternative<AssetResponse>(result)) << std::get<ResolveError>(result).message;
  const auto& r = std::get<AssetResponse>(result);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.allow_origin, "kv://localhost");
  EXPECT_EQ(r.served_key, c.served_key);
  EXPECT_EQ(r.content_type, c.content_type);
  // Comparing against the stored contents of served_key shows a fallback returns the index bytes
  // rather than anything from the requested path.
  EXPECT_EQ(r.body, site().contents(c.served_key));
}

INSTANTIATE_TEST_SUITE_P(
    Urls, Resolve,
    testing::Values(
        Case{"kv://localhost/dozezevud.html", "/dozezevud.html", "text/html"},
        Case{"kv://localhost/dozezevud.html?panel=signup", "/dozezevud.html", "text/html"},
        Case{"kv://localhost/dozezevud.html#top", "/dozezevud.html", "text/html"},
        Case{"kv://localhost/dozezevud.html?a=1#b?c", "/dozezevud.html", "text/html"},
        Case{"kv://localhost/dozezevud.html#frag?not-a-query", "/dozezevud.html", "text/html"},
        Case{"kv://localhost", "/index.html", "text/html"},
        Case{"kv://localhost/", "/index.html", "text/html"},
        Case{"kv://localhost/?x=1", "/index.html", "text/html"},
        Case{"kv://localhost/index.html", "/index.html", "text/html"},
        // no extension, trailing slash, folder index
        Case{"kv://localhost/en/markets", "/en/markets.html", "text/html"},
        Case{"kv://localhost/en/markets/", "/en/markets.html", "text/html"},
        Case{"kv://localhost/en", "/en.html", "text/html"},
        Case{"kv://localhost/en/", "/en.html", "text/html"},
        Case{"kv://localhost/docs", "/docs/index.html", "text/html"},
        Case{"kv://localhost/docs/", "/docs/index.html", "text/html"},
        // percent-encoded UTF-8 names, either hex case, with or without .html
        Case{"kv://localhost/ru/%D1%80%D1%8B%D0%BD%D0%BA%D0%B8.html", "/ru/рынки.html", "text/html"},
        Case{"kv://localhost/ru/%d1%80%d1%8b%d0%bd%d0%ba%d0%b8", "/ru/рынки.html", "text/html"},
        Case{"kv://localhost/ar/%D8%A7%D9%84%D8%A3%D8%B3%D9%88%D8%A7%D9%82.html", "/ar/الأسواق.html",
             "text/html"},
        Case{"kv://localhost/ar/%D8%A7%D9%84%D8%A3%D8%B3%D9%88%D8%A7%D9%82", "/ar/الأسواق.html",
             "text/html"},
        Case{"kv://localhost/en%2Fmarkets", "/en/markets.html", "text/html"},
        // an encoded "?" is part of the name, not a query
        Case{"kv://localhost/a%3Fb.html", "/a?b.html", "text/html"},
        // malformed escapes never fail: they just miss and fall back
        Case{"kv://localhost/%E0%A4.js", "/index.html", "text/html"},
        Case{"kv://localhost/%zz/%", "/index.html", "text/html"},
        // stored files by type
        Case{"kv://localhost/assets/app-1a2b.js", "/assets/app-1a2b.js", "text/javascript"},
        Case{"kv://localhost/img/logo.svg", "/img/logo.svg", "image/svg+xml"},
        Case{"kv://localhost/img/odd.svg", "/img/odd.svg", "image/svg+xml"},
        Case{"kv://localhost/legal/terms.pdf", "/legal/terms.pdf", "application/pdf"},
        Case{"kv://localhost/robots.txt", "/robots.txt", "text/plain"},
        Case{"kv://localhost/sitemap.xml", "/sitemap.xml", "text/xml"},
        // hosting rules are only a file, served as stored
        Case{"kv://localhost/_headers", "/_headers", "text/html"},
        // a missing script gets the site shell, typed by the shell's bytes
        Case{"kv://localhost/assets/missing-zz99.js", "/index.html", "text/html"},
        // an entry that does not decompress counts as missing
        Case{"kv://localhost/broken", "/index.html", "text/html"},
        Case{"kv://localhost/broken.html", "/index.html", "text/html"},
        // anything outside our origin is the empty path
        Case{"https://example.com/en.html", "/index.html", "text/html"},
        Case{"kv://otherhost/en.html", "/index.html", "text/html"},
        Case{"", "/index.html", "text/html"}));

TEST(Resolve, MissingScriptTypeFollowsTheFallbackBytes) {
  // When the shell does not sniff as HTML, the request path's extension types it.
  kv::test::FixtureTable plain(Files{{"/index.html", "plain shell text"}});
  // The plain-text shell does not sniff as HTML, so the .js of the request path sets the type even
  // though the bytes served are index.html.
  auto r = std::get<AssetResponse>(kv::asset::resolve(plain.table(), "kv://localhost/app.js"));
  EXPECT_EQ(r.served_key, "/index.html");
  EXPECT_EQ(r.content_type, "text/javascript");
}

TEST(Resolve, FailsOnlyWithoutAnIndexPage) {
  // A table without /index.html still answers direct hits such as /en, but fails for /fr because
  // nothing is left to fall back to; an empty table fails even for the root.
  kv::test::FixtureTable no_index(Files{{"/en.html", "<p>x</p>"}});
  EXPECT_TRUE(std::holds_alternative<AssetResponse>(kv::asset::resolve(no_index.table(), "kv://localhost/en")));
  EXPECT_TRUE(std::holds_alternative<ResolveError>(kv::asset::resolve(no_index.table(), "kv://localhost/fr")));
  kv::test::FixtureTable empty(Files{});
  EXPECT_TRUE(std::holds_alternative<ResolveError>(kv::asset::resolve(empty.table(), "kv://localhost/")));
}

struct PathCase {
  const char* url;
  // request_path is the decoded path with the origin prefix and the leading slash removed.
  const char* request_path;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.url; }

class RequestPath : public testing::TestWithParam<PathCase> {};

TEST_P(RequestPath, DecodesLikeThis) {
  // request_path_of is tested apart from resolve, so decoding faults show up here and not only as
  // wrong fallbacks.
  EXPECT_EQ(kv::asset::request_path_of(GetParam().url), GetParam().request_path);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, RequestPath,
    testing::Values(
        PathCase{"kv://localhost/a%41b", "aAb"},
        PathCase{"kv://localhost/%C3%A9t%C3%A9", "été"},
        PathCase{"kv://localhost/%zz", "%zz"},          // not an escape: kept
        PathCase{"kv://localhost/100%", "100%"},
        PathCase{"kv://localhost/%4", "%4"},
        PathCase{"kv://localhost/%FF", "\uFFFD"},        // not UTF-8
        PathCase{"kv://localhost/%E0%A4", "\uFFFD"},     // truncated sequence: one replacement
        PathCase{"kv://localhost/%E0%A4x", "\uFFFDx"},
        PathCase{"kv://localhost/%ED%A0%80", "\uFFFD\uFFFD\uFFFD"},  // surrogate
        PathCase{"kv://localhost/%C0%AF", "\uFFFD\uFFFD"},           // overlong
        PathCase{"kv://localhost/%F0%9F%93%88", "\U0001F4C8"},
        PathCase{"kv://localhost//", ""},                 // one slash removed, then the leading one
        PathCase{"kv://localhost/a//", "a/"},
        PathCase{"kv://localhostfr.html", "fr.html"}));   // prefix only, no leading "/"

}  // namespace

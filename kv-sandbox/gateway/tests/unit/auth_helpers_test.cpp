/*
 * Checks three things: which redirect targets the policy allows, how session parameters are
 * encoded into a redirect target, and HTML escaping in rendered mail. Each redirect case pairs a
 * target with the answer policy.allowed must give. resolve must fall back to the site for any
 * target the policy refuses.
 */
#include <gtest/gtest.h>

#include "auth/redirects.hpp"
#include "mail/mail.hpp"

using namespace kv::gateway;

struct Target {
  const char* url;
  bool allowed;
};

class Redirects : public ::testing::TestWithParam<Target> {};

// The site, and the origins the gateway lets call it (as main() builds them).
auth::RedirectPolicy policy_under_test() {
  // The first argument is the site and the list holds the other origins. The cases show that
  // scheme and host are compared without case but the port exactly, so a bare localhost and port
  // 5174 are both refused.
  return auth::RedirectPolicy("https://www.korvane.example",
                              {"kv://localhost", "http://127.0.0.1:54321", "http://localhost:54321", "http://localhost:5173"});
}

TEST_P(Redirects, OnlyKnownOrigins) {
  auto policy = policy_under_test();
  EXPECT_EQ(policy.allowed(GetParam().url), GetParam().allowed) << GetParam().url;
}

// The refused targets include the site as a prefix of another host, the site as userinfo before @
// or behind a backslash, a scheme-relative URL, a trailing newline and the empty string.
INSTANTIATE_TEST_SUITE_P(
    Targets, Redirects,
    ::testing::Values(Target{"https://www.korvane.example/en", true}, Target{"HTTPS://WWW.KORVANE.EXAMPLE/es", true},
                      Target{"kv://localhost/dozezevud.html", true}, Target{"http://127.0.0.1:54321/site/en", true},
                      Target{"http://localhost:5173/", true}, Target{"http://LOCALHOST:54321/site", true},
                      // Another loopback port is any program on this machine, not ours.
                      Target{"http://localhost", false}, Target{"http://127.0.0.1:8080/", false},
                      Target{"http://localhost:5174/", false}, Target{"https://localhost:54321/", false},
                      Target{"https://evil.example/en", false},
                      Target{"https://www.korvane.example.evil.example/en", false},
                      Target{"https://www.korvane.example@evil.example/", false},
                      Target{"http://127.0.0.1.evil.example/", false}, Target{"http://localhost:99999x/", false},
                      Target{"https://www.korvane.example\\@evil.example", false},
                      Target{"//evil.example/en", false}, Target{"javascript:alert(1)", false},
                      Target{"https://www.korvane.example/en\n", false}, Target{"", false}));

TEST(Redirects, UnknownTargetFallsBackToSite) {
  auto policy = policy_under_test();
  EXPECT_EQ(policy.resolve("https://evil.example/"), "https://www.korvane.example");
  EXPECT_EQ(policy.resolve("kv://localhost/"), "kv://localhost/");
}

// The last flag picks the query (true, appended after the existing ?) or the fragment (false,
// replacing the old one). Values are percent-encoded, so a space becomes %20 and & becomes %26.
TEST(Redirects, SessionGoesInTheFragmentEncoded) {
  EXPECT_EQ(auth::with_params("kv://localhost/en#old", {{"access_token", "a.b"}, {"type", "sign up"}}, false),
            "kv://localhost/en#access_token=a.b&type=sign%20up");
  EXPECT_EQ(auth::with_params("http://x/cb?lang=en", {{"code", "c&d"}}, true), "http://x/cb?lang=en&code=c%26d");
}

TEST(Mail, LinksAndAddressesAreEscapedInHtml) {
  auto e = mail::render(mail::Kind::EmailChange, "a<b>@x.example", "http://h/verify?token=t&type=\"x\"");
  EXPECT_EQ(e.html.find("<b>"), std::string::npos);
  EXPECT_NE(e.html.find("token=t&amp;type=&quot;x&quot;"), std::string::npos);
  EXPECT_NE(e.text.find("http://h/verify?token=t&type=\"x\""), std::string::npos);
}

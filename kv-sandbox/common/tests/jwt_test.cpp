/*
 * Tests HS256 JSON Web Tokens: signing, verification with time claims and leeway, signature-only
 * verification, and base64url encoding. A fixed kNow and secret keep each case independent of the
 * real clock. token_with builds tokens with any header but a correct HS256 MAC, so header checks
 * are tested apart from the signature.
 */
#include <gtest/gtest.h>

#include "kv/jwt.hpp"

namespace jwt = kv::jwt;

namespace {

constexpr std::int64_t kNow = 1'800'000'000;
const std::string kSecret = "an-example-secret-of-some-length-0123456789";

std::string token_with(std::string_view header_json, const nlohmann::json& claims, std::string_view secret) {
  std::string input = jwt::base64url_encode(header_json) + "." + jwt::base64url_encode(claims.dump());
  // The MAC covers the encoded header and payload joined by a dot, the same string the token
  // starts with.
  return input + "." + jwt::base64url_encode(jwt::hmac_sha256(secret, input));
}

TEST(Jwt, KnownVector) {
  // RFC 4231, test case 2.
  auto mac = jwt::hmac_sha256("Jefe", "what do ya want for nothing?");
  EXPECT_EQ(jwt::base64url_encode(mac), "W9zBRr9gdU5qBCQmCJV1x1oAPwidJzmDnexYuWTsOEM");
}

TEST(Jwt, SignThenVerifyReturnsTheClaims) {
  nlohmann::json claims = {{"sub", "6c7f"}, {"role", "authenticated"}, {"iat", kNow}, {"exp", kNow + 3600}};
  auto t = jwt::sign(claims, kSecret);
  // Designated initialisers set only now; other options keep their defaults.
  auto v = jwt::verify(t, kSecret, {.now = kNow});
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, claims);
}

struct VerifyCase {
  const char* name;
  std::string token;
  jwt::Error error;
};

std::vector<VerifyCase> verify_cases() {
  nlohmann::json ok = {{"sub", "u"}, {"iat", kNow - 10}, {"exp", kNow + 60}};
  std::string good = jwt::sign(ok, kSecret);
  std::string tampered = good;
  // good.find('.') ends the header, so this changes the third character of the payload segment.
  tampered[good.find('.') + 3] ^= 1;  // flip a bit of the payload
  // A token without exp counts as expired, so exp is required. Alg none counts as unsupported even
  // with an empty signature segment. "signature of another token" pairs good's header and payload
  // with a validly made signature of a different token.
  return {
      {"expired", jwt::sign({{"exp", kNow - 31}}, kSecret), jwt::Error::expired},
      {"no exp", jwt::sign({{"sub", "u"}}, kSecret), jwt::Error::expired},
      {"issued in the future", jwt::sign({{"iat", kNow + 3600}, {"exp", kNow + 7200}}, kSecret),
       jwt::Error::not_yet_valid},
      {"nbf in the future", jwt::sign({{"nbf", kNow + 600}, {"exp", kNow + 7200}}, kSecret), jwt::Error::not_yet_valid},
      {"wrong secret", jwt::sign(ok, "another secret"), jwt::Error::bad_signature},
      {"tampered payload", tampered, jwt::Error::bad_signature},
      {"signature cut", good.substr(0, good.size() - 2), jwt::Error::malformed},
      {"signature of another token", good.substr(0, good.rfind('.')) + jwt::sign({{"x", 1}}, kSecret).substr(jwt::sign({{"x", 1}}, kSecret).rfind('.')), jwt::Error::bad_signature},
      {"alg none", jwt::base64url_encode(R"({"alg":"none","typ":"JWT"})") + "." +
                       jwt::base64url_encode(ok.dump()) + ".",
       jwt::Error::unsupported_alg},
      {"alg HS512", token_with(R"({"alg":"HS512"})", ok, kSecret), jwt::Error::unsupported_alg},
      {"alg missing", token_with(R"({"typ":"JWT"})", ok, kSecret), jwt::Error::unsupported_alg},
      {"two parts", good.substr(0, good.rfind('.')), jwt::Error::malformed},
      {"four parts", good + ".x", jwt::Error::malformed},
      {"header not json", jwt::base64url_encode("nope") + "." + jwt::base64url_encode(ok.dump()) + ".sig",
       jwt::Error::malformed},
      {"payload an array", token_with(R"({"alg":"HS256"})", nlohmann::json::array({1}), kSecret),
       jwt::Error::malformed},
      {"exp a string", token_with(R"({"alg":"HS256"})", {{"exp", "tomorrow"}}, kSecret), jwt::Error::malformed},
      {"padding in signature", good + "=", jwt::Error::malformed},
      {"empty", "", jwt::Error::malformed},
  };
}

TEST(Jwt, RejectsBadTokens) {
  for (const auto& c : verify_cases()) {
    auto v = jwt::verify(c.token, kSecret, {.now = kNow});
    ASSERT_FALSE(v) << c.name;
    EXPECT_EQ(v.error(), c.error) << c.name << ": " << jwt::to_string(v.error());
  }
}

TEST(Jwt, LeewayToleratesSmallClockSkew) {
  // iat 20 s ahead and exp 20 s past both fall inside a 30 s leeway, and both fail with none.
  auto t = jwt::sign({{"iat", kNow + 20}, {"exp", kNow - 20}}, kSecret);
  EXPECT_TRUE(jwt::verify(t, kSecret, {.now = kNow, .leeway_seconds = 30}));
  EXPECT_FALSE(jwt::verify(t, kSecret, {.now = kNow, .leeway_seconds = 0}));
}

TEST(Jwt, VerifySignatureLeavesTheTimeClaimsToTheCaller) {
  auto stale = jwt::sign({{"sub", "u"}, {"iat", kNow + 3600}, {"exp", "never"}}, kSecret);
  // Only alg and the signature are checked here, so a string exp and a future iat pass.
  auto claims = jwt::verify_signature(stale, kSecret);
  ASSERT_TRUE(claims);
  EXPECT_EQ((*claims)["exp"], "never");
  EXPECT_EQ(jwt::verify_signature(stale, "another secret").error(), jwt::Error::bad_signature);
  EXPECT_EQ(jwt::verify_signature(token_with(R"({"alg":"none"})", {{"sub", "u"}}, kSecret), kSecret).error(),
            jwt::Error::unsupported_alg);
}

TEST(Base64Url, RoundTripsEveryLengthAndRejectsNonCanonicalText) {
  std::string raw;
  // Lengths 0 to 39 cover every remainder modulo 3, so each padding case is exercised.
  for (int n = 0; n < 40; ++n) {
    auto enc = jwt::base64url_encode(raw);
    EXPECT_EQ(enc.find_first_of("+/="), std::string::npos);
    EXPECT_EQ(jwt::base64url_decode(enc), raw);
    // n * 37 + 200 wraps through varied byte values, including ones above 0x7f.
    raw += static_cast<char>(n * 37 + 200);
  }
  // "A" has too few bits for a byte, and "=" padding, the standard alphabet's + and /, and a
  // newline are all refused. "QR" carries 12 bits, and the 4 left after one byte must be zero.
  for (const char* bad : {"A", "AB=C", "a+b/", "AB\n", "QR"})  // "QR": non-zero leftover bits
    EXPECT_FALSE(jwt::base64url_decode(bad)) << bad;
}

}  // namespace

/*
 * Tests the gateway's JWT check and identity lookup on tokens signed by kv::jwt::sign, using one
 * fixed secret and a fixed clock. verify_jwt takes a token, a secret and the current time, and
 * reports ok with the claims or a JwtFailure. identify_token and identify build on it; identify
 * reads the apikey and authorization headers of a Request.
 */
#include <gtest/gtest.h>

#include "auth/identity.hpp"
#include "auth/jwt.hpp"
#include "kv/jwt.hpp"

using namespace kv::gateway;
using namespace kv::gateway::auth;
using nlohmann::json;

namespace {

const std::string kSecret = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// A fixed clock in seconds. Each case sets exp and nbf relative to it, so no result depends on the
// wall clock.
const std::int64_t kNow = 1'800'000'000;

std::string token(json claims, const std::string& secret = kSecret) { return kv::jwt::sign(claims, secret); }

}  // namespace

TEST(Jwt, RoundTripKeepsClaims) {
  auto t = token({{"sub", "u1"}, {"role", "authenticated"}, {"exp", kNow + 60}});
  auto check = verify_jwt(t, kSecret, kNow);
  ASSERT_TRUE(check.ok);
  EXPECT_EQ(check.claims["sub"], "u1");
}

struct BadToken {
  const char* name;
  std::string token;
  JwtFailure failure;
};

class RejectsToken : public ::testing::TestWithParam<BadToken> {};

TEST_P(RejectsToken, WithReason) {
  auto check = verify_jwt(GetParam().token, kSecret, kNow);
  EXPECT_FALSE(check.ok);
  EXPECT_EQ(check.failure, GetParam().failure);
}

// Only the header segment is swapped; the signature still covers the original header. Expecting
// WrongAlgorithm rather than BadSignature therefore shows that alg is judged first.
std::string with_header(const std::string& header_json) {
  std::string t = token({{"role", "service_role"}});
  return kv::jwt::base64url_encode(header_json) + t.substr(t.find('.'));
}

// Expiry is exclusive: an exp equal to kNow is already expired. An exp that is not a number also
// counts as expired, not malformed. A token carrying a 16384-character claim is refused as
// Malformed.
INSTANTIATE_TEST_SUITE_P(
    Tokens, RejectsToken,
    ::testing::Values(
        BadToken{"expired", token({{"role", "anon"}, {"exp", kNow - 1}}), JwtFailure::Expired},
        BadToken{"expires_now", token({{"role", "anon"}, {"exp", kNow}}), JwtFailure::Expired},
        BadToken{"not_yet_valid", token({{"role", "anon"}, {"nbf", kNow + 100}}), JwtFailure::NotYetValid},
        BadToken{"other_secret", token({{"role", "anon"}}, std::string(64, 'f')), JwtFailure::BadSignature},
        BadToken{"alg_none", with_header(R"({"alg":"none","typ":"JWT"})"), JwtFailure::WrongAlgorithm},
        BadToken{"alg_hs512", with_header(R"({"alg":"HS512","typ":"JWT"})"), JwtFailure::WrongAlgorithm},
        BadToken{"two_parts", "abc.def", JwtFailure::Malformed},
        BadToken{"four_parts", "a.b.c.d", JwtFailure::Malformed},
        BadToken{"not_base64", "a*b.c.d", JwtFailure::Malformed},
        BadToken{"exp_not_number", token({{"role", "anon"}, {"exp", "never"}}), JwtFailure::Expired},
        BadToken{"alg_not_a_string", with_header(R"({"alg":256,"typ":"JWT"})"), JwtFailure::WrongAlgorithm},
        BadToken{"oversized", token({{"role", "anon"}, {"pad", std::string(16384, 'x')}}), JwtFailure::Malformed}),
    [](const auto& info) { return std::string(info.param.name); });

// The gateway's own time rules take these, where kv::jwt::verify would not:
// no expiry, an issue time ahead of our clock, a non-numeric nbf.
TEST(Jwt, AcceptsWhatOurClientsSend) {
  for (const json& claims : {json{{"role", "anon"}},
                             json{{"role", "anon"}, {"iat", kNow + 3600}, {"exp", kNow + 7200}},
                             json{{"role", "anon"}, {"nbf", "soon"}, {"exp", kNow + 1}}})
    EXPECT_TRUE(verify_jwt(token(claims), kSecret, kNow).ok) << claims.dump();
}

TEST(Jwt, TamperedPayloadFailsSignature) {
  auto t = token({{"role", "authenticated"}, {"sub", "u1"}});
  // d1 and d2 bound the payload segment. Swapping in another payload while keeping the header and
  // signature must fail the signature check.
  auto d1 = t.find('.'), d2 = t.find('.', d1 + 1);
  std::string forged = t.substr(0, d1 + 1) + kv::jwt::base64url_encode(R"({"role":"service_role","sub":"u1"})") + t.substr(d2);
  EXPECT_EQ(verify_jwt(forged, kSecret, kNow).failure, JwtFailure::BadSignature);
}

// A token seen before is not checked again: what the first check learned
// must never outlive the secret it was checked with, nor the token's expiry.
TEST(Jwt, ASecondUseOfATokenIsJudgedAgain) {
  auto t = token({{"role", "authenticated"}, {"sub", "u1"}, {"exp", kNow + 60}});
  ASSERT_TRUE(verify_jwt(t, kSecret, kNow).ok);
  EXPECT_EQ(verify_jwt(t, std::string(64, 'f'), kNow).failure, JwtFailure::BadSignature);
  // exp is kNow + 60, so the token is expired at kNow + 60 and still valid one second earlier.
  EXPECT_EQ(verify_jwt(t, kSecret, kNow + 60).failure, JwtFailure::Expired);
  EXPECT_TRUE(verify_jwt(t, kSecret, kNow + 59).ok);
}

TEST(Identity, RoleMustBeOneOfTheApiRoles) {
  // postgres is not an API role and is refused with 401. A token with no role at all is refused
  // too.
  auto wrong = identify_token(token({{"role", "postgres"}}), kSecret);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().status, 401);
  auto none = identify_token(token({{"sub", "u"}}), kSecret);
  EXPECT_FALSE(none.has_value());
}

TEST(Identity, ApiKeyMustBeAnonOrServiceAndBearerDecides) {
  Request req;
  // With no apikey the request is refused. An authenticated apikey is refused because the key must
  // be anon or service. The bearer token then decides the role and user, and an expired bearer
  // reports PGRST303.
  EXPECT_EQ(identify(req, kSecret).error().code, "no_api_key");
  req.headers.add("apikey", token({{"role", "authenticated"}, {"sub", "u"}}));
  EXPECT_EQ(identify(req, kSecret).error().code, "invalid_api_key");
  req.headers.erase("apikey");
  req.headers.add("apikey", token({{"role", "anon"}}));
  EXPECT_EQ(identify(req, kSecret)->role, "anon");
  req.headers.add("authorization", "Bearer " + token({{"role", "authenticated"}, {"sub", "u9"}, {"exp", 4102444800}}));
  auto who = identify(req, kSecret);
  ASSERT_TRUE(who.has_value());
  EXPECT_EQ(who->user_id(), "u9");
  req.headers.erase("authorization");
  req.headers.add("authorization", "Bearer " + token({{"role", "authenticated"}, {"exp", 1000}}));
  EXPECT_EQ(identify(req, kSecret).error().code, "PGRST303");
}

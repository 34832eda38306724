// What the agent accepts from a request before any work is done.
#include <gtest/gtest.h>

#include "kv/jwt.hpp"
#include "routes.hpp"

namespace kv::agent {
namespace {

// Only the method and body matter to the readers tested here.
http::Request with_body(std::string body) {
  http::Request r;
  r.method = "POST";
  r.body = std::move(body);
  return r;
}

// Returns "" when the JSON has no "error" field.
std::string error_of(const http::Response& r) { return nlohmann::json::parse(r.body).value("error", ""); }

// read_recommend yields either the parsed request or a 400 response whose error names the field.
// The prompt may be empty or absent but not over 4 000 bytes. sub_account_id must be a UUID
// string, and the body must be a JSON object.
TEST(Routes, RecommendBodyIsChecked) {
  const std::string sub = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  const struct {
    std::string body;
    const char* error;  // "" = accepted
  } cases[] = {
      {R"({"sub_account_id":")" + sub + R"(","prompt":"  Should I buy gold?  "})", ""},
      {R"({"sub_account_id":")" + sub + R"(","prompt":""})", ""},  // an attachment alone sends no text
      {R"({"sub_account_id":")" + sub + R"("})", ""},
      {R"({"sub_account_id":"abc","prompt":"x"})", "BAD_REQUEST: sub_account_id must be a UUID"},
      {R"({"sub_account_id":42})", "BAD_REQUEST: sub_account_id must be a text"},
      {R"({"sub_account_id":")" + sub + R"(","prompt":["x"]})", "BAD_REQUEST: prompt must be a text"},
      {R"({"sub_account_id":")" + sub + R"(","prompt":")" + std::string(4001, 'a') + "\"}",
       "BAD_REQUEST: prompt is longer than 4000 bytes"},
      {"[1]", "BAD_REQUEST: the body must be a JSON object"},
      {"{", "BAD_REQUEST: the body is not JSON"},
      {"", "BAD_REQUEST: the body is not JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 80));
    auto r = read_recommend(with_body(c.body));
    // An empty expected error marks a case that must be accepted.
    if (*c.error == '\0') {
      ASSERT_TRUE(std::holds_alternative<RecommendRequest>(r));
    } else {
      ASSERT_TRUE(std::holds_alternative<http::Response>(r));
      EXPECT_EQ(std::get<http::Response>(r).status, 400u);
      EXPECT_EQ(error_of(std::get<http::Response>(r)), c.error);
    }
  }
  // Surrounding spaces are trimmed from the accepted prompt.
  auto ok = std::get<RecommendRequest>(read_recommend(with_body(cases[0].body)));
  EXPECT_EQ(ok.prompt, "Should I buy gold?");
}

// Only the two decisions are accepted. Expired and pending are states the request cannot set, and
// a missing or non-text status is refused too.
TEST(Routes, DecisionIsAcceptedOrDismissed) {
  EXPECT_EQ(std::get<DecisionRequest>(read_decision(with_body(R"({"status":"accepted"})"))).status, "accepted");
  EXPECT_EQ(std::get<DecisionRequest>(read_decision(with_body(R"({"status":"dismissed"})"))).status, "dismissed");
  for (const char* body : {R"({"status":"expired"})", R"({"status":"pending"})", R"({})", R"({"status":1})"})
    EXPECT_TRUE(std::holds_alternative<http::Response>(read_decision(with_body(body)))) << body;
}

// A caller needs a token signed with the shared secret, role authenticated, a UUID sub and a
// future exp. The language comes from user_metadata, where pt-BR reads as Portuguese.
TEST(Routes, OnlyUserSessionsAreCallers) {
  const std::string secret = "a-test-secret-of-some-length-0123456789";
  const auto now = jwt::now_seconds();
  auto request_with = [](const std::string& token) {
    http::Request r;
    r.headers.set("Authorization", "Bearer " + token);
    return r;
  };
  const std::string user = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  auto caller = authenticate(
      request_with(jwt::sign({{"sub", user}, {"role", "authenticated"}, {"exp", now + 60},
                              {"user_metadata", {{"language", "pt-BR"}}}}, secret)), secret);
  ASSERT_TRUE(std::holds_alternative<Caller>(caller));
  EXPECT_EQ(std::get<Caller>(caller).user_id, user);
  EXPECT_EQ(std::get<Caller>(caller).language, Language::pt);

  // Each token breaks one rule: anon with no sub, service_role, a sub that is not a UUID, expiry
  // two minutes past, or the wrong secret. An empty token is refused too, and each refusal must be
  // a 401.
  const std::string refused[] = {
      jwt::sign({{"role", "anon"}, {"exp", now + 60}}, secret),
      jwt::sign({{"sub", user}, {"role", "service_role"}, {"exp", now + 60}}, secret),
      jwt::sign({{"sub", "not-a-uuid"}, {"role", "authenticated"}, {"exp", now + 60}}, secret),
      jwt::sign({{"sub", user}, {"role", "authenticated"}, {"exp", now - 120}}, secret),
      jwt::sign({{"sub", user}, {"role", "authenticated"}, {"exp", now + 60}}, "another-secret-of-some-length-98765"),
      "",
  };
  for (const auto& token : refused) {
    auto r = authenticate(request_with(token), secret);
    ASSERT_TRUE(std::holds_alternative<http::Response>(r)) << token;
    EXPECT_EQ(std::get<http::Response>(r).status, 401u);
  }
}

}  // namespace
}  // namespace kv::agent

/*
 * Checks the guards on incoming request bodies. json_nesting_ok rejects text nested deeper than a
 * limit before any parse is attempted. Body then reads typed fields and keeps the first type or
 * length failure as its error.
 */
#include <gtest/gtest.h>

#include "case_name.hpp"
#include "request_body.hpp"

namespace kv::engine {
namespace {

struct NestCase { const char* what; std::string text; bool ok; };
std::string describe(const NestCase& c) { return c.what; }
class Nesting : public ::testing::TestWithParam<NestCase> {};
TEST_P(Nesting, DeepInputIsRefusedBeforeParsing) {
  // The depth limit is 32: exactly 32 levels pass and 33 fail.
  EXPECT_EQ(json_nesting_ok(GetParam().text, 32), GetParam().ok) << GetParam().text.substr(0, 40);
}
// Brackets inside strings do not count, and an escaped quote does not end a string. An unclosed
// run of 100000 brackets is refused.
INSTANTIATE_TEST_SUITE_P(Texts, Nesting, ::testing::Values(
    NestCase{"ordinary object", R"({"a":[1,2,{"b":3}]})", true},
    NestCase{"32 levels", std::string(32, '[') + std::string(32, ']'), true},
    NestCase{"33 levels", std::string(33, '[') + std::string(33, ']'), false},
    NestCase{"100000 open brackets", std::string(100000, '['), false},
    NestCase{"brackets inside a string", "\"" + std::string(100, '[') + "\"", true},
    NestCase{"escaped quote keeps the string open", R"({"s":"\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["})", true}),
    testing::CaseName());

TEST(Body, ReadsTypedFieldsAndNamesTheFirstBadOne) {
  std::string why;
  auto b = Body::parse(R"({"sub":"s1","lots":0.5,"price":null,"side":7,"n":"x"})", why);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->text("sub"), "s1");
  EXPECT_EQ(b->number("lots"), 0.5);
  EXPECT_FALSE(b->number("price"));
  EXPECT_TRUE(b->is_null("price"));
  EXPECT_FALSE(b->number("missing"));
  EXPECT_TRUE(b->ok());
  EXPECT_FALSE(b->text("side"));
  EXPECT_FALSE(b->number("n"));
  // Both side and n failed, but the error names side, the first field that failed.
  EXPECT_EQ(b->error(), "side must be a string");

  // An empty body parses successfully. A non-object body or broken text fails and sets why.
  EXPECT_TRUE(Body::parse("", why));  // actions may send nothing at all
  EXPECT_FALSE(Body::parse("[1,2]", why));
  EXPECT_EQ(why, "body must be a JSON object");
  EXPECT_FALSE(Body::parse("{oops", why));
  auto long_text = Body::parse(R"({"comment":")" + std::string(300, 'x') + R"("})", why);
  ASSERT_TRUE(long_text);
  // A 300-character value exceeds the 255 limit, so the field reads as empty and the error is set.
  EXPECT_FALSE(long_text->text("comment", 255));
  EXPECT_EQ(long_text->error(), "comment is too long");
}

}  // namespace
}  // namespace kv::engine

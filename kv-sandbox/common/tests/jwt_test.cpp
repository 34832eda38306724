#include <gtest/gtest.h>
#include "kv/jwt.hpp"
TEST(Jwt, RoundTrip) {
  auto t = kv::jwt::sign({{"sub", "x"}, {"exp", kv::jwt::now_seconds() + 60}}, "s");
  ASSERT_TRUE(kv::jwt::verify(t, "s"));
}

#include <gtest/gtest.h>

#include "realtime/phoenix.hpp"

using namespace kv::gateway::realtime;
using nlohmann::json;

TEST(Phoenix, DecodesBothSerialisations) {
  auto v1 = decode(R"({"topic":"realtime:support:1","event":"phx_join","payload":{"a":1},"ref":"1","join_ref":"1"})", Vsn::V1);
  ASSERT_TRUE(v1.has_value());
  EXPECT_EQ(v1->topic, "realtime:support:1");
  EXPECT_EQ(v1->payload["a"], 1);
  auto v2 = decode(R"(["3","4","phoenix","heartbeat",{}])", Vsn::V2);
  ASSERT_TRUE(v2.has_value());
  EXPECT_EQ(v2->join_ref, "3");
  EXPECT_EQ(v2->event, "heartbeat");
}

TEST(Phoenix, ReplyEchoesRefsInEachForm) {
  Frame req{"1", "2", "realtime:x", "phx_join", json::object()};
  auto r = reply(req, true, {{"postgres_changes", json::array()}});
  EXPECT_EQ(encode(r, Vsn::V2), R"(["1","2","realtime:x","phx_reply",{"response":{"postgres_changes":[]},"status":"ok"}])");
  auto back = json::parse(encode(r, Vsn::V1));
  EXPECT_EQ(back["ref"], "2");
  EXPECT_EQ(back["payload"]["status"], "ok");
}

TEST(Phoenix, RejectsMalformedFrames) {
  for (const char* bad : {"not json", "[1,2,3]", R"(["1","2",3,"e",{}])", R"({"event":"x"})", "{}"}) {
    EXPECT_FALSE(decode(bad, Vsn::V2).has_value() && decode(bad, Vsn::V1).has_value()) << bad;
  }
  EXPECT_FALSE(decode(R"({"topic":"t","event":"e","ref":{"x":1}})", Vsn::V1).has_value());
  EXPECT_FALSE(parse_vsn("3.0.0").has_value());
}

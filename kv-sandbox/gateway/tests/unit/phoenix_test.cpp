/*
 * Tests Phoenix channel framing. decode reads frame text as V1, a JSON object with named fields,
 * or as V2, a five-item array of join_ref, ref, topic, event and payload. encode writes a frame in
 * either form, reply builds a phx_reply to a request, and parse_vsn picks the form from a version
 * string.
 */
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
  // The reply keeps the request's join_ref, ref and topic, and its payload holds the status and
  // the response. In V1, ref comes out as a named field.
  auto r = reply(req, true, {{"postgres_changes", json::array()}});
  EXPECT_EQ(encode(r, Vsn::V2), R"(["1","2","realtime:x","phx_reply",{"response":{"postgres_changes":[]},"status":"ok"}])");
  auto back = json::parse(encode(r, Vsn::V1));
  EXPECT_EQ(back["ref"], "2");
  EXPECT_EQ(back["payload"]["status"], "ok");
}

// Each serialisation judged on its own: a decoder that took any array (or any
// object) would pass a test that only asks "not both".
struct FrameCase {
  const char* name;
  std::string text;
  Vsn vsn;
  bool accepted;
};

// Builds depth opening brackets followed by depth closing ones, giving one array nested depth
// levels deep.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Lets gtest print a case by its name instead of its text, which for the deep cases runs to
// hundreds of thousands of characters.
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class PhoenixDecode : public ::testing::TestWithParam<FrameCase> {};

TEST_P(PhoenixDecode, AcceptsOnlyItsOwnShape) {
  const FrameCase& c = GetParam();
  EXPECT_EQ(decode(c.text, c.vsn).has_value(), c.accepted) << c.text;
}

// Refs may be strings, integers or null but not objects, and topic and event must be strings. A V2
// frame needs exactly five items. A topic of 255 characters passes and one of 256 fails.
INSTANTIATE_TEST_SUITE_P(
    Frames, PhoenixDecode,
    ::testing::Values(
        FrameCase{"v2_join", R"(["1","1","realtime:x","phx_join",{}])", Vsn::V2, true},
        FrameCase{"v2_null_refs", R"([null,null,"phoenix","heartbeat",{}])", Vsn::V2, true},
        FrameCase{"v2_integer_refs", R"([1,2,"phoenix","heartbeat",{}])", Vsn::V2, true},
        FrameCase{"v2_four_items", R"(["1","1","realtime:x","phx_join"])", Vsn::V2, false},
        FrameCase{"v2_six_items", R"(["1","1","realtime:x","phx_join",{},1])", Vsn::V2, false},
        FrameCase{"v2_two_items", R"(["phoenix","heartbeat"])", Vsn::V2, false},
        FrameCase{"v2_numbers", "[1,2,3]", Vsn::V2, false},
        FrameCase{"v2_topic_not_string", R"(["1","2",3,"e",{}])", Vsn::V2, false},
        FrameCase{"v2_event_not_string", R"(["1","2","t",{},{}])", Vsn::V2, false},
        FrameCase{"v2_ref_object", R"(["1",{"x":1},"t","e",{}])", Vsn::V2, false},
        FrameCase{"v2_given_v1_object", R"({"topic":"t","event":"e","payload":{},"ref":"1"})", Vsn::V2, false},
        FrameCase{"v2_long_topic", R"(["1","1",")" + std::string(256, 'x') + R"(","e",{}])", Vsn::V2, false},
        FrameCase{"v2_longest_topic", R"(["1","1",")" + std::string(255, 'x') + R"(","e",{}])", Vsn::V2, true},
        FrameCase{"v2_not_json", "not json", Vsn::V2, false},
        FrameCase{"v1_join", R"({"topic":"realtime:x","event":"phx_join","payload":{},"ref":"1","join_ref":"1"})", Vsn::V1, true},
        FrameCase{"v1_no_refs", R"({"topic":"phoenix","event":"heartbeat"})", Vsn::V1, true},
        FrameCase{"v1_integer_ref", R"({"topic":"phoenix","event":"heartbeat","ref":7})", Vsn::V1, true},
        FrameCase{"v1_no_topic", R"({"event":"x"})", Vsn::V1, false},
        FrameCase{"v1_empty", "{}", Vsn::V1, false},
        FrameCase{"v1_topic_number", R"({"topic":1,"event":"e"})", Vsn::V1, false},
        FrameCase{"v1_ref_object", R"({"topic":"t","event":"e","ref":{"x":1}})", Vsn::V1, false},
        FrameCase{"v1_given_v2_array", R"(["1","1","realtime:x","phx_join",{}])", Vsn::V1, false},
        FrameCase{"v1_not_json", "not json", Vsn::V1, false},
        // A payload nested far past anything a channel needs is refused
        // before it is parsed (a parser that recursed would overflow the stack).
        FrameCase{"v1_deep_payload", R"({"topic":"t","event":"e","payload":)" + nested(200000) + "}", Vsn::V1, false},
        FrameCase{"v2_deep_payload", R"(["1","1","t","e",)" + nested(200000) + "]", Vsn::V2, false},
        FrameCase{"v2_payload_at_the_depth_limit", R"(["1","1","t","e",)" + nested(30) + "]", Vsn::V2, true}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty version string means V1; an unknown version such as 3.0.0 gives no value.
TEST(Phoenix, RejectsUnknownVersions) {
  EXPECT_FALSE(parse_vsn("3.0.0").has_value());
  EXPECT_EQ(parse_vsn(""), Vsn::V1);
  EXPECT_EQ(parse_vsn("2.0.0"), Vsn::V2);
}

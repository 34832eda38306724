/*
 * Converts between JSON text and Frame in the two Phoenix serialisations. decode() checks shape
 * and types for the version the socket negotiated, and encode() writes a frame back in that same
 * form. reply() builds a phx_reply that carries the request's refs and topic.
 */
#include "realtime/phoenix.hpp"

#include "kv/http/json_body.hpp"

namespace kv::gateway::realtime {
namespace {

// A ref may be null, a string or an integer. Floats, booleans, arrays and objects are refused.
bool ref_like(const nlohmann::json& j) { return j.is_null() || j.is_string() || j.is_number_integer(); }

// Integer refs become strings, so 7 is stored and later sent back as "7". Strings and null pass
// through unchanged.
nlohmann::json as_ref(const nlohmann::json& j) { return j.is_number_integer() ? nlohmann::json(std::to_string(j.get<long long>())) : j; }

}  // namespace

std::optional<Vsn> parse_vsn(const std::string& text) {
  if (text.empty() || text == "1.0.0") return Vsn::V1;
  if (text == "2.0.0") return Vsn::V2;
  return std::nullopt;
}

std::optional<Frame> decode(const std::string& text, Vsn vsn) {
  auto parsed = kv::http::parse_json(text);
  if (!parsed) return std::nullopt;
  const nlohmann::json& j = *parsed;
  Frame f;
  if (vsn == Vsn::V2) {
    // The v2 layout is [join_ref, ref, topic, event, payload], and the payload may be any JSON
    // value.
    if (!j.is_array() || j.size() != 5 || !ref_like(j[0]) || !ref_like(j[1]) || !j[2].is_string() || !j[3].is_string())
      return std::nullopt;
    f.join_ref = as_ref(j[0]);
    f.ref = as_ref(j[1]);
    f.topic = j[2].get<std::string>();
    f.event = j[3].get<std::string>();
    f.payload = j[4];
  } else {
    if (!j.is_object() || !j.contains("topic") || !j["topic"].is_string() || !j.contains("event") || !j["event"].is_string())
      return std::nullopt;
    f.topic = j["topic"].get<std::string>();
    f.event = j["event"].get<std::string>();
    // A missing payload becomes an empty object, and missing refs become null.
    f.payload = j.value("payload", nlohmann::json::object());
    f.ref = as_ref(j.value("ref", nlohmann::json()));
    f.join_ref = as_ref(j.value("join_ref", nlohmann::json()));
    if (!ref_like(f.ref) || !ref_like(f.join_ref)) return std::nullopt;
  }
  // Topics or events longer than 255 bytes are refused in both versions.
  if (f.topic.size() > 255 || f.event.size() > 255) return std::nullopt;
  return f;
}

std::string encode(const Frame& f, Vsn vsn) {
  if (vsn == Vsn::V2) return nlohmann::json::array({f.join_ref, f.ref, f.topic, f.event, f.payload}).dump();
  return nlohmann::json{{"topic", f.topic}, {"event", f.event}, {"payload", f.payload}, {"ref", f.ref}, {"join_ref", f.join_ref}}
      .dump();
}

Frame reply(const Frame& request, bool ok, nlohmann::json response) {
  return Frame{request.join_ref, request.ref, request.topic, "phx_reply",
               {{"status", ok ? "ok" : "error"}, {"response", std::move(response)}}};
}

}  // namespace kv::gateway::realtime

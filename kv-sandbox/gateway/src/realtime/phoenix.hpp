#pragma once
// Phoenix channel frames in the two serialisations the Supabase client
// speaks: vsn 1.0.0 (an object) and vsn 2.0.0 (a five-element array).
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kv::gateway::realtime {

enum class Vsn { V1, V2 };

struct Frame {
  nlohmann::json join_ref;  // string or null
  nlohmann::json ref;       // string or null
  std::string topic;
  std::string event;
  nlohmann::json payload;
};

std::optional<Vsn> parse_vsn(const std::string& text);  // empty text = 1.0.0
std::optional<Frame> decode(const std::string& text, Vsn vsn);
std::string encode(const Frame& frame, Vsn vsn);

// {"status": "ok"|"error", "response": …} answering `request`.
Frame reply(const Frame& request, bool ok, nlohmann::json response);

}  // namespace kv::gateway::realtime

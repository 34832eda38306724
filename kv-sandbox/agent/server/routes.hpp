#pragma once
// The agent API: POST /agent/recommend and POST /agent/recommendations/{id}/decision.
#include <string>
#include <variant>

#include "assistant.hpp"
#include "kv/http/router.hpp"
#include "kv/worker_pool.hpp"

namespace kv::agent {

struct RecommendRequest {
  std::string sub_account_id;
  std::string prompt;  // trimmed
};

struct DecisionRequest {
  std::string status;  // "accepted" or "dismissed"
};

inline constexpr std::size_t kMaxPromptBytes = 4000;

// The request, or the 400 answer saying what is wrong with it.
std::variant<RecommendRequest, http::Response> read_recommend(const http::Request& req);
std::variant<DecisionRequest, http::Response> read_decision(const http::Request& req);
// The caller of a user session (bearer token of the backend), or the 401 answer.
std::variant<Caller, http::Response> authenticate(const http::Request& req, const std::string& secret);

bool is_uuid(std::string_view text);

void add_routes(http::Router& router, Assistant& assistant, Store& store, WorkerPool& workers, const std::string& secret);

}  // namespace kv::agent

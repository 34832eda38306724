#pragma once
// Failures travel as values: every fallible step returns
// kv::Expected<T, ApiError>, holding either the value or the error that ends
// up as the HTTP answer.
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "kv/expected.hpp"

namespace kv::gateway {

struct ApiError {
  int status = 400;
  std::string code;     // PostgREST / PostgreSQL / GoTrue code
  std::string message;  // human-readable, shown by the terminal
  std::optional<std::string> details;
  std::optional<std::string> hint;

  // PostgREST's error body: {code, message, details, hint}.
  nlohmann::json to_json() const {
    return {{"code", code},
            {"message", message},
            {"details", details ? nlohmann::json(*details) : nlohmann::json(nullptr)},
            {"hint", hint ? nlohmann::json(*hint) : nlohmann::json(nullptr)}};
  }
};

template <class T>
using ApiResult = kv::Expected<T, ApiError>;
using ApiStatus = kv::Expected<void, ApiError>;

// The error side of an ApiResult, ready to return from any of them.
inline kv::Unexpected<ApiError> api_error(int status, std::string code, std::string message,
                                          std::optional<std::string> details = std::nullopt,
                                          std::optional<std::string> hint = std::nullopt) {
  return {ApiError{status, std::move(code), std::move(message), std::move(details), std::move(hint)}};
}

}  // namespace kv::gateway

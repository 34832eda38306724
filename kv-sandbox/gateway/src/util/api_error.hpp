#pragma once
// Failures travel as values: every fallible step returns Result<T>, holding
// either the value or the ApiError that ends up as the HTTP answer.
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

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

inline ApiError api_error(int status, std::string code, std::string message,
                          std::optional<std::string> details = std::nullopt,
                          std::optional<std::string> hint = std::nullopt) {
  return ApiError{status, std::move(code), std::move(message), std::move(details), std::move(hint)};
}

template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(ApiError error) : v_(std::move(error)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  T* operator->() { return &value(); }
  const ApiError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, ApiError> v_;
};

struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

}  // namespace kv::gateway

#pragma once
// The gateway's rules for the tokens a request carries, over kv_common's HS256
// verification: a token without exp is accepted, exp and nbf are compared with
// no clock leeway, iat is not checked, and an exp that is not a number counts
// as expired (clients are told "JWT expired" and sign in again).
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace kv::gateway::auth {

enum class JwtFailure { Malformed, WrongAlgorithm, BadSignature, Expired, NotYetValid };

struct JwtCheck {
  bool ok = false;
  JwtFailure failure = JwtFailure::Malformed;
  nlohmann::json claims;
};

JwtCheck verify_jwt(const std::string& token, const std::string& secret, std::int64_t now_seconds);

// `n` random bytes from OpenSSL, as URL-safe text (refresh tokens, e-mail link
// tokens, OAuth state).
std::string random_token(std::size_t n = 32);

}  // namespace kv::gateway::auth

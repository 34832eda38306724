#pragma once
// HS256 JSON Web Tokens: signing the gateway's own tokens and verifying every
// token a request carries (algorithm pinned, constant-time compare, expiry).
#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace kv::gateway::auth {

std::string base64url_encode(const std::string& bytes);
std::optional<std::string> base64url_decode(const std::string& text);
std::string hmac_sha256(const std::string& key, const std::string& data);
std::string sha256_hex(const std::string& data);
// `n` random bytes from OpenSSL, as URL-safe text.
std::string random_token(std::size_t n = 32);
std::string random_uuid();

std::string sign_jwt(const nlohmann::json& claims, const std::string& secret);

enum class JwtFailure { Malformed, WrongAlgorithm, BadSignature, Expired, NotYetValid };

struct JwtCheck {
  bool ok = false;
  JwtFailure failure = JwtFailure::Malformed;
  nlohmann::json claims;
};

JwtCheck verify_jwt(const std::string& token, const std::string& secret, std::int64_t now_seconds);

std::int64_t unix_now();

}  // namespace kv::gateway::auth

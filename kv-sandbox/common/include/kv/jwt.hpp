#pragma once
// JSON Web Tokens signed with HMAC-SHA256 (HS256) only.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kv/expected.hpp"

namespace kv::jwt {

enum class Error {
  malformed,        // not three base64url parts of JSON objects
  unsupported_alg,  // header alg is not "HS256" (includes "none")
  bad_signature,
  expired,          // exp has passed (or is missing when required)
  not_yet_valid,    // iat or nbf lies in the future
};
std::string_view to_string(Error e);

struct VerifyOptions {
  std::int64_t now = 0;           // seconds since the epoch; 0 = the system clock
  std::int64_t leeway_seconds = 30;  // tolerated clock skew
  bool require_exp = true;
};

std::string base64url_encode(std::string_view raw);
std::optional<std::string> base64url_decode(std::string_view text);  // strict, no padding

std::string hmac_sha256(std::string_view key, std::string_view data);  // 32 raw bytes

std::string sign(const nlohmann::json& claims, std::string_view secret);

// Checks, in this order: shape, alg, signature (constant time), exp/iat/nbf.
// Returns the claims on success.
Expected<nlohmann::json, Error> verify(std::string_view token, std::string_view secret,
                                       const VerifyOptions& options = {});

// The first half of `verify`: shape, alg and signature, no time claims. For a
// service that must apply its peers' own expiry rules; it has to check exp
// itself before trusting the claims.
Expected<nlohmann::json, Error> verify_signature(std::string_view token, std::string_view secret);

// The claims of a token without checking anything: for tools that read
// their own stored keys. Never use it to authenticate a request.
std::optional<nlohmann::json> decode_unverified(std::string_view token);

std::int64_t now_seconds();

}  // namespace kv::jwt

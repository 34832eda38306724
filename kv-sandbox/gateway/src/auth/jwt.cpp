#include "auth/jwt.hpp"

#include <mutex>
#include <optional>
#include <unordered_map>

#include "kv/jwt.hpp"
#include "kv/random.hpp"

namespace kv::gateway::auth {
namespace {

// Far above any token we issue; refused before any decoding work.
constexpr std::size_t kMaxTokenBytes = 16384;

JwtFailure failure_of(kv::jwt::Error e) {
  switch (e) {
    case kv::jwt::Error::unsupported_alg: return JwtFailure::WrongAlgorithm;
    case kv::jwt::Error::bad_signature: return JwtFailure::BadSignature;
    case kv::jwt::Error::expired: return JwtFailure::Expired;
    case kv::jwt::Error::not_yet_valid: return JwtFailure::NotYetValid;
    case kv::jwt::Error::malformed: break;
  }
  return JwtFailure::Malformed;
}

JwtCheck rejected(JwtFailure failure) { return {false, failure, {}}; }

// Tokens whose signature checked out, with their claims. Every request
// carries the same few tokens (the anon key and the session's access token),
// and a token's signature and claims never change, so the HMAC and the
// decoding are done once per token; expiry is still judged at every use.
// Failures are not kept. Bounded: when full it starts over.
class SignedTokens {
 public:
  std::optional<nlohmann::json> find(const std::string& token, const std::string& secret) {
    std::lock_guard lock(mutex_);
    auto it = known_.find(token);
    if (it == known_.end() || it->second.secret != secret) return std::nullopt;
    return it->second.claims;
  }
  void keep(const std::string& token, const std::string& secret, const nlohmann::json& claims) {
    std::lock_guard lock(mutex_);
    if (known_.size() >= kCapacity) known_.clear();
    known_.insert_or_assign(token, Entry{secret, claims});
  }

 private:
  static constexpr std::size_t kCapacity = 4096;
  struct Entry {
    std::string secret;
    nlohmann::json claims;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> known_;
};

SignedTokens& signed_tokens() {
  static SignedTokens cache;
  return cache;
}

std::optional<nlohmann::json> checked_claims(const std::string& token, const std::string& secret, JwtFailure& why) {
  if (auto known = signed_tokens().find(token, secret)) return known;
  auto claims = kv::jwt::verify_signature(token, secret);
  if (!claims) {
    why = failure_of(claims.error());
    return std::nullopt;
  }
  signed_tokens().keep(token, secret, *claims);
  return std::move(*claims);
}

}  // namespace

JwtCheck verify_jwt(const std::string& token, const std::string& secret, std::int64_t now) {
  if (token.size() > kMaxTokenBytes) return rejected(JwtFailure::Malformed);
  JwtFailure why = JwtFailure::Malformed;
  auto claims = checked_claims(token, secret, why);
  if (!claims) return rejected(why);
  const double now_d = static_cast<double>(now);
  if (auto exp = claims->find("exp"); exp != claims->end() && (!exp->is_number() || exp->get<double>() <= now_d))
    return rejected(JwtFailure::Expired);
  if (auto nbf = claims->find("nbf"); nbf != claims->end() && nbf->is_number() && nbf->get<double>() > now_d)
    return rejected(JwtFailure::NotYetValid);
  return {true, JwtFailure::Malformed, std::move(*claims)};
}

std::string random_token(std::size_t n) { return kv::jwt::base64url_encode(kv::random::bytes(n)); }

}  // namespace kv::gateway::auth

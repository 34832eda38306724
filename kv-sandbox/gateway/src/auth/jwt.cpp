#include "auth/jwt.hpp"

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

}  // namespace

JwtCheck verify_jwt(const std::string& token, const std::string& secret, std::int64_t now) {
  if (token.size() > kMaxTokenBytes) return rejected(JwtFailure::Malformed);
  auto claims = kv::jwt::verify_signature(token, secret);
  if (!claims) return rejected(failure_of(claims.error()));
  const double now_d = static_cast<double>(now);
  if (auto exp = claims->find("exp"); exp != claims->end() && (!exp->is_number() || exp->get<double>() <= now_d))
    return rejected(JwtFailure::Expired);
  if (auto nbf = claims->find("nbf"); nbf != claims->end() && nbf->is_number() && nbf->get<double>() > now_d)
    return rejected(JwtFailure::NotYetValid);
  return {true, JwtFailure::Malformed, std::move(*claims)};
}

std::string random_token(std::size_t n) { return kv::jwt::base64url_encode(kv::random::bytes(n)); }

}  // namespace kv::gateway::auth

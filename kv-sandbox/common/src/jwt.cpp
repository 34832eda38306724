/*
 * Creates and checks HS256-signed JSON Web Tokens. sign base64url-encodes a fixed header and the
 * dumped claims, joins them with a dot and appends the HMAC-SHA256 of that text. verify_signature
 * splits the token into three parts, requires alg HS256 and compares the MAC in constant time
 * before it parses the payload. verify then adds the exp, iat and nbf time checks with leeway.
 * decode_unverified reads the payload with no check at all.
 */
#include "kv/jwt.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>

namespace kv::jwt {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Maps one base64url character to its 6-bit value and returns -1 for anything else, so '=' padding
// and the '+' and '/' of standard base64 are rejected.
int decode_char(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Parses without exceptions. It yields nullopt on bad base64, on bad JSON, or on valid JSON that
// is not an object, such as an array.
std::optional<nlohmann::json> parse_object(std::string_view b64) {
  auto raw = base64url_decode(b64);
  if (!raw) return std::nullopt;
  auto j = nlohmann::json::parse(*raw, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

struct Parts {
  std::string_view header, payload, signature;
};

// A token needs exactly two dots; none or three rejects it. Empty parts pass here, so "a..c" gives
// an empty payload, which parse_object later refuses.
std::optional<Parts> split(std::string_view token) {
  auto a = token.find('.');
  if (a == std::string_view::npos) return std::nullopt;
  auto b = token.find('.', a + 1);
  if (b == std::string_view::npos || token.find('.', b + 1) != std::string_view::npos)
    return std::nullopt;
  return Parts{token.substr(0, a), token.substr(a + 1, b - a - 1), token.substr(b + 1)};
}

// A numeric date claim; absent is fine, present-but-not-a-number is malformed.
std::optional<std::optional<double>> numeric_claim(const nlohmann::json& claims, const char* name) {
  auto it = claims.find(name);
  if (it == claims.end()) return std::optional<double>{};
  if (!it->is_number()) return std::nullopt;
  return std::optional<double>{it->get<double>()};
}

}  // namespace

std::string_view to_string(Error e) {
  switch (e) {
    case Error::malformed: return "malformed token";
    case Error::unsupported_alg: return "unsupported signing algorithm";
    case Error::bad_signature: return "invalid signature";
    case Error::expired: return "token is expired";
    case Error::not_yet_valid: return "token is not valid yet";
  }
  return "invalid token";
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string base64url_encode(std::string_view raw) {
  std::string out;
  // Rounds up to whole groups of four although no padding is written: 5 bytes reserve 8 characters
  // and produce 7.
  out.reserve((raw.size() + 2) / 3 * 4);
  size_t i = 0;
  // Each 3 bytes form 24 bits, written as four 6-bit digits from the high end.
  while (i + 3 <= raw.size()) {
    unsigned v = (static_cast<unsigned char>(raw[i]) << 16) |
                 (static_cast<unsigned char>(raw[i + 1]) << 8) | static_cast<unsigned char>(raw[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
    i += 3;
  }
  // One leftover byte yields 2 digits and two yield 3. No '=' is appended, as JWT segments carry
  // none.
  size_t rest = raw.size() - i;
  if (rest == 1) {
    unsigned v = static_cast<unsigned char>(raw[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    unsigned v = (static_cast<unsigned char>(raw[i]) << 16) | (static_cast<unsigned char>(raw[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  // No byte count encodes to a length of 1 mod 4, because one 6-bit digit cannot hold a whole
  // byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    int d = decode_char(c);
    if (d < 0) return std::nullopt;
    // Once 8 or more bits are pending, the top byte is emitted. For "QQ", 12 bits arrive, 0x41 is
    // written and 4 zero bits remain.
    acc = (acc << 6) | static_cast<unsigned>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // Leftover bits must be zero, otherwise two texts decode to the same bytes.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
  // The buffer is sized for any digest; SHA-256 fills 32 bytes and len reports the real count.
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac.data(), &len);
  return std::string(reinterpret_cast<const char*>(mac.data()), len);
}

std::string sign(const nlohmann::json& claims, std::string_view secret) {
  // Encoded once per process, so every token carries a byte-identical header.
  static const std::string header = base64url_encode(R"({"alg":"HS256","typ":"JWT"})");
  // The MAC covers the encoded text joined by a dot, not the JSON itself.
  std::string input = header + "." + base64url_encode(claims.dump());
  return input + "." + base64url_encode(hmac_sha256(secret, input));
}

Expected<nlohmann::json, Error> verify_signature(std::string_view token, std::string_view secret) {
  auto parts = split(token);
  if (!parts) return unexpected(Error::malformed);
  auto header = parse_object(parts->header);
  if (!header) return unexpected(Error::malformed);
  auto alg = header->find("alg");
  if (alg == header->end() || !alg->is_string() || alg->get<std::string>() != "HS256")
    return unexpected(Error::unsupported_alg);

  auto sig = base64url_decode(parts->signature);
  if (!sig) return unexpected(Error::malformed);
  // The signing input is taken from the token as received, so the check never depends on
  // re-encoding the parts.
  std::string signing_input(token.substr(0, parts->header.size() + 1 + parts->payload.size()));
  std::string expected = hmac_sha256(secret, signing_input);
  // The length check comes first because CRYPTO_memcmp compares a fixed count. Its constant time
  // reveals nothing about how many leading bytes matched.
  if (sig->size() != expected.size() || CRYPTO_memcmp(sig->data(), expected.data(), expected.size()) != 0)
    return unexpected(Error::bad_signature);

  // The payload is parsed only after the signature matches.
  auto claims = parse_object(parts->payload);
  if (!claims) return unexpected(Error::malformed);
  return std::move(*claims);
}

Expected<nlohmann::json, Error> verify(std::string_view token, std::string_view secret,
                                       const VerifyOptions& options) {
  auto claims = verify_signature(token, secret);
  if (!claims) return claims;

  // An options.now of zero means the system clock is used.
  const double now = static_cast<double>(options.now ? options.now : now_seconds());
  const double leeway = static_cast<double>(options.leeway_seconds);
  auto exp = numeric_claim(*claims, "exp");
  auto iat = numeric_claim(*claims, "iat");
  auto nbf = numeric_claim(*claims, "nbf");
  // A date claim that is present but not a number makes even a correctly signed token malformed.
  if (!exp || !iat || !nbf) return unexpected(Error::malformed);
  // A missing exp, when one is required, is reported as expired.
  if (!*exp && options.require_exp) return unexpected(Error::expired);
  // exp is exclusive. With exp 100 and leeway 5, now 104 passes and now 105 fails.
  if (*exp && now >= **exp + leeway) return unexpected(Error::expired);
  // An iat or nbf in the future beyond the leeway is not yet valid. With nbf 200 and leeway 5, the
  // token fails at 194 and passes from 195.
  if (*iat && **iat > now + leeway) return unexpected(Error::not_yet_valid);
  if (*nbf && **nbf > now + leeway) return unexpected(Error::not_yet_valid);
  return std::move(*claims);
}

// No signature or alg check is made, and the header is never parsed.
std::optional<nlohmann::json> decode_unverified(std::string_view token) {
  auto parts = split(token);
  if (!parts) return std::nullopt;
  return parse_object(parts->payload);
}

}  // namespace kv::jwt

#pragma once
// Every error answer the gateway gives, as one closed set: each entry has the
// code the clients read (PostgREST, GoTrue, storage), the HTTP status and the
// usual message. supabase-js and the terminal match on these codes, so a
// call site picks an entry instead of spelling a code and a status itself;
// where a message names the thing refused, the site passes that message.
#include <optional>
#include <string>
#include <string_view>

#include "util/api_error.hpp"

namespace kv::gateway {

enum class Err {
  // PostgREST (/rest/v1, and the token checks every service shares)
  QueryGrammar,          // PGRST100
  InvalidJson,           // PGRST102
  RpcMethod,             // PGRST101
  NotAcceptable,         // PGRST107
  RowCountNotOne,        // PGRST116
  UnsupportedMethod,     // PGRST117
  NoRelationship,        // PGRST200
  AmbiguousRelationship, // PGRST201
  UnknownFunction,       // PGRST202
  UnknownPayloadColumn,  // PGRST204
  UnknownTable,          // PGRST205
  PoolTimeout,           // PGRST003
  DatabaseUnavailable,   // PGRST001
  JwtInvalid,            // PGRST301
  AnonymousDisabled,     // PGRST302
  JwtExpired,            // PGRST303
  NoApiKey,
  InvalidApiKey,
  UnknownColumn,         // 42703, as PostgreSQL says it
  WriteWithoutFilter,    // 21000
  NulInArgument,         // 22021
  // GoTrue (/auth/v1)
  AuthBadJson,
  AuthValidationFailed,
  AuthWeakPassword,
  AuthRequestRateLimit,
  AuthEmailRateLimit,
  AuthDatabaseFailure,
  AuthDatabaseUnavailable,
  AuthNotFound,
  AuthUserAlreadyExists,
  AuthEmailExists,
  AuthInvalidCredentials,
  AuthEmailNotConfirmed,
  AuthUserBanned,
  AuthRefreshTokenNotFound,
  AuthSessionExpired,
  AuthRefreshTokenReused,
  AuthFlowStateNotFound,
  AuthBadCodeVerifier,
  AuthOtpExpired,
  AuthNoAuthorization,
  AuthBadJwt,
  AuthUserNotFound,
  AuthSessionNotFound,
  // Storage (/storage/v1)
  StorageUnauthorized,
  StorageUnauthenticated,
  StorageDuplicate,
  StorageBucketNotFound,
  StoragePublicBucketNotFound,
  StorageInternal,
  StorageDatabaseUnavailable,
  StorageInvalidRange,
  StorageInvalidKey,
  StorageInvalidMimeType,
  StorageRouteNotFound,
  StorageObjectNotFound,
  StorageInvalidRequest,
  StoragePayloadTooLarge,
  StorageInvalidJwt,
  StorageInvalidSignature,
};

struct ErrorSpec {
  std::string_view code;
  int status;
  std::string_view message;
};

const ErrorSpec& spec_of(Err e);

// The error of entry `e`; `message` replaces the entry's usual one.
ApiError error_of(Err e, std::optional<std::string> message = std::nullopt,
                  std::optional<std::string> details = std::nullopt, std::optional<std::string> hint = std::nullopt);

// The same, ready to return from any ApiResult.
inline kv::Unexpected<ApiError> fail(Err e, std::optional<std::string> message = std::nullopt,
                                     std::optional<std::string> details = std::nullopt,
                                     std::optional<std::string> hint = std::nullopt) {
  return {error_of(e, std::move(message), std::move(details), std::move(hint))};
}

}  // namespace kv::gateway

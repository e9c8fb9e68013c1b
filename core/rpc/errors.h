// The error object of an RPC response. Handlers fail with RpcError::ToError() (or
// Fail(rpc_error)); the server answers an error that carries an RpcError with exactly that
// object, and any other error as "internal". The core host maps the core's own errors onto it
// (core/rpc/translate.h).
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/error.h"

namespace norvalet::rpc {

// The complete set of codes; the user interface knows exactly these.
inline constexpr std::string_view kCodeBadRequest = "bad_request";
inline constexpr std::string_view kCodeInternal = "internal";
inline constexpr std::string_view kCodeNoIdentity = "no_identity";
inline constexpr std::string_view kCodeTLS = "tls";
inline constexpr std::string_view kCodeDeviceRevoked = "device_revoked";
inline constexpr std::string_view kCodeUnauthorized = "unauthorized";
inline constexpr std::string_view kCodeNotFound = "not_found";
inline constexpr std::string_view kCodeConflict = "conflict";
inline constexpr std::string_view kCodeRateLimited = "rate_limited";
inline constexpr std::string_view kCodeNetwork = "network";
inline constexpr std::string_view kCodeUpdateInvalid = "update_invalid";
inline constexpr std::string_view kCodeLastDevice = "last_device";

struct RpcError {
  std::string code;
  std::string msg;
  bool retryable = false;

  // "code: msg", the form in which the error is logged or wrapped.
  std::string Text() const;
  // {code, msg, retryable}; retryable is written only when true.
  nlohmann::ordered_json ToJson() const;
  // A core error with this text that carries the object as its detail.
  Error ToError() const;

  friend bool operator==(const RpcError&, const RpcError&) = default;
};

RpcError BadRequest(std::string msg);
RpcError NotFound(std::string msg);
RpcError Internal(std::string msg);

using norvalet::Fail;
inline std::unexpected<Error> Fail(const RpcError& e) { return norvalet::Fail(e.ToError()); }

// The RpcError carried anywhere in err's chain (the outermost one), or nullptr.
const RpcError* FindRpcError(const Error& err);

// A 16-byte identifier from 32 hexadecimal digits of either case; anything else is "bad_request"
// "<field> 必须是 32 位十六进制".
Result<ID16> ParseID(std::string_view text, std::string_view field);
// ParseID of every text in order under one field name; the first bad text fails the whole list.
Result<std::vector<ID16>> ParseIDs(std::span<const std::string> texts, std::string_view field);

}  // namespace norvalet::rpc

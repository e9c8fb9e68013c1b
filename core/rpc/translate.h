// The one place that maps the core's errors onto the error object the client gets. It belongs
// to the core host, not the link: it knows the session's, the store's and the server client's
// failures.
#pragma once

#include <span>
#include <string_view>

#include "core/base/error.h"
#include "core/rpc/errors.h"

namespace norvalet::rpc {

// A sentinel that Translate recognises anywhere in a chain, and what the client gets for it.
struct SentinelRule {
  const ErrorKind* kind;
  std::string_view code;
  std::string_view msg;
  bool retryable = false;
  // Tried after the server client's error, so that a server failure in the same chain decides.
  bool after_server_error = false;
};

// The sentinel rules in the order Translate tries them.
std::span<const SentinelRule> SentinelRules();

// Maps any error of the lower layers onto the object the client gets: an RpcError in the chain
// unchanged, then the sentinel rules, then the server client's error by TLS failure and HTTP
// status, then the rules marked after_server_error, and "internal" with the error's full text
// for everything else.
RpcError Translate(const Error& err);

}  // namespace norvalet::rpc

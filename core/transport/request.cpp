/*
 * Builds an unsent request from a base URL, a path and a query. NewRequest checks the scheme, the
 * host and the escaped text first and fills in the request only when all of that holds.
 */
#include "core/transport/request.h"

#include "core/base/text.h"

namespace norvalet::transport {
namespace {

// What an escaped path or query may hold; anything else would change the request line.
bool TargetChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
    case '/':
    case '%':
    case '?':
      return true;
    default:
      return false;
  }
}

bool ValidTarget(std::string_view s) {
  for (char c : s) {
    if (!TargetChar(c)) return false;
  }
  return true;
}

}  // namespace

Result<HttpsRequest> NewRequest(std::string_view method, const endpoint::URL& base,
                                std::string_view path, std::string_view query) {
  if ((base.scheme != "https" && base.scheme != "http") || base.hostname.empty()) {
    return Fail(Annotate(Error(endpoint::kErrBadURL), "须为含主机名的 http(s) 地址"));
  }
  RETURN_IF_ERROR(endpoint::RequireSecureOrLoopback(base));
  // TargetChar lets "?" through because a query may contain it, so the path needs its own test: a
  // "?" there would start the query too early.
  if (!ValidTarget(path) || !ValidTarget(query) || path.find('?') != std::string_view::npos) {
    return Fail(Annotate(Error(kErrBadTarget), Quote(path)));
  }
  // The path brings its own "/", so "/api//" and "/v1/x" join to "/api/v1/x".
  std::string_view prefix = base.path;
  while (prefix.ends_with('/')) prefix.remove_suffix(1);

  HttpsRequest req;
  req.method = std::string(method);
  req.tls = base.scheme == "https";
  req.hostname = base.hostname;
  req.port = base.EffectivePort();
  req.host_header = base.host;
  std::string target;
  target.reserve(prefix.size() + path.size() + 1 + query.size());
  target.append(prefix).append(path);
  // A request line needs a target, so an empty path on a bare host becomes "/".
  if (target.empty()) target.push_back('/');
  if (!query.empty()) target.append(1, '?').append(query);
  req.target = std::move(target);
  return req;
}

}  // namespace norvalet::transport

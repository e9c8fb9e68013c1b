// Server URLs: the configured base URL of the messaging server and the base URLs of its
// endpoints. The parser accepts the absolute forms a server address takes and refuses anything
// that would change what is sent on the wire (control characters, spaces, malformed escapes or
// hosts), so a URL that parses can be put into a request line as it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace norvalet::endpoint {

inline const ErrorKind kErrBadURL{"endpoint: 地址无法解析"};
// Plain HTTP (and so plain WebSocket) would carry bearer tokens in the clear, so it is only
// allowed where nothing leaves the machine.
inline const ErrorKind kErrPlainTextRemote{"endpoint: 明文 http 或 ws 只允许用于本机回环地址"};

struct URL {
  std::string scheme;  // lower-cased; empty for a reference without one
  bool has_user_info = false;
  std::string host;      // host and port as written: "example.com:8443", "[::1]:80"
  std::string hostname;  // host without port or IPv6 brackets
  std::string port;      // decimal digits, or empty
  std::string path;      // escaped form, as written
  bool has_query = false;
  std::string query;
  bool has_fragment = false;
  std::string fragment;

  // The port to dial: the explicit one, else the scheme's default (443 for https and wss, 80
  // for http and ws, 0 when unknown).
  uint16_t EffectivePort() const;
  // The URL without user information, query and fragment.
  std::string String() const;
};

Result<URL> ParseURL(std::string_view text);

// "localhost", any 127.0.0.0/8 address and ::1 (also written as an IPv4-mapped address).
bool IsLoopbackHost(std::string_view hostname);
bool IsIPLiteral(std::string_view hostname);

// Refuses "http" and "ws" URLs whose host is not a loopback host; every other scheme passes.
Status RequireSecureOrLoopback(const URL& url);

}  // namespace norvalet::endpoint

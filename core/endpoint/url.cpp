/*
 * Splits a server URL into parts by hand and checks them against the characters each may hold.
 * ParseURL cuts the fragment and query off the end, takes the scheme off the front, hands the
 * authority to ParseAuthority and keeps the rest as path. The remaining functions work on those
 * parts: EffectivePort relies on ValidPort having passed the digits, and the loopback check on a
 * hostname without port or brackets.
 */
#include "core/endpoint/url.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>

#include <cstring>

#include "core/base/text.h"

namespace norvalet::endpoint {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsUnreserved(char c) {
  return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
// strchr also finds the terminating NUL, so without the first test '\0' would count as a
// delimiter.
bool IsSubDelim(char c) { return c != '\0' && std::strchr("!$&'()*+,;=", c) != nullptr; }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

Error Bad(std::string_view why) { return Annotate(Error(kErrBadURL), why); }

// Checks that s consists of characters allowed by `allowed` and well-formed %XX escapes.
template <class Pred>
bool ValidEscaped(std::string_view s, Pred allowed) {
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      // Both digits must lie inside s: "%4" has size 2 and fails at i = 0 (2 >= 2), while "%20"
      // has size 3 and goes on.
      if (i + 2 >= s.size()) return false;
      if (!IsHexDigit(s[i + 1]) || !IsHexDigit(s[i + 2])) return false;
      i += 2;
      continue;
    }
    if (!allowed(c)) return false;
  }
  return true;
}

bool PathChar(char c) {
  return IsUnreserved(c) || IsSubDelim(c) || c == ':' || c == '@' || c == '/';
}
bool QueryChar(char c) { return PathChar(c) || c == '?'; }

bool ValidPort(std::string_view p) {
  if (p.empty()) return true;
  // Five digits keep v at 99999 or less, so it cannot overflow. Leading zeros count: "00080"
  // passes, "000080" does not.
  if (p.size() > 5) return false;
  unsigned v = 0;
  for (char c : p) {
    if (!IsDigit(c)) return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v <= 65535;
}

// '%' is in neither set, so escapes are refused here, unlike in a path. An empty name passes.
bool ValidRegName(std::string_view h) {
  for (char c : h) {
    if (!IsUnreserved(c) && !IsSubDelim(c)) return false;
  }
  return true;
}

Status ParseAuthority(std::string_view authority, URL& u) {
  // The last '@' ends the user information, so "a@b@host" has the host "host". The text before it
  // is dropped and only the flag remains.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    u.has_user_info = true;
    authority.remove_prefix(at + 1);
  }
  u.host = std::string(authority);
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return Fail(Bad("IPv6 地址缺少 ]"));
    // For "[::1]:80" the bracket closes at 4, so substr(1, 3) gives "::1" and the rest, ":80",
    // gives port "80".
    u.hostname = std::string(authority.substr(1, close - 1));
    in6_addr addr{};
    if (inet_pton(AF_INET6, u.hostname.c_str(), &addr) != 1) return Fail(Bad("IPv6 地址无效"));
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return Fail(Bad("主机后有多余字符"));
      u.port = std::string(rest.substr(1));
    }
  } else {
    // Splitting at the last colon leaves any other in name: "::1" gives name ":" and port "1",
    // which the check below refuses. Without a colon, npos makes name the whole authority.
    const size_t colon = authority.rfind(':');
    std::string_view name = authority.substr(0, colon);
    if (colon != std::string_view::npos) u.port = std::string(authority.substr(colon + 1));
    if (name.find(':') != std::string_view::npos) return Fail(Bad("IPv6 地址须放在方括号中"));
    if (!ValidRegName(name)) return Fail(Bad("主机名含无效字符"));
    u.hostname = std::string(name);
  }
  if (!ValidPort(u.port)) return Fail(Bad("端口无效"));
  return Ok();
}

}  // namespace

uint16_t URL::EffectivePort() const {
  // stoul throws on text that is not a number and the cast would cut larger values, so a port set
  // by hand must meet ValidPort's limits too.
  if (!port.empty()) return static_cast<uint16_t>(std::stoul(port));
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "http" || scheme == "ws") return 80;
  return 0;
}

std::string URL::String() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  // An empty authority is written too when the path opens with "//", or the path's first
  // segment would read back as the host.
  if (!host.empty() || has_user_info || path.starts_with("//")) out += "//" + host;
  out += path;
  return out;
}

Result<URL> ParseURL(std::string_view text) {
  // Read as unsigned, because a byte above 0x7f in a signed char is negative and would pass for a
  // control character.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return Fail(Bad("含控制字符"));
    if (c == ' ') return Fail(Bad("含空格"));
  }
  URL u;
  std::string_view rest = text;

  // The fragment goes first because a '?' after '#' belongs to it: "a#b?c" has the fragment "b?c"
  // and no query.
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    u.has_fragment = true;
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    u.has_query = true;
    u.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
    if (!ValidEscaped(u.query, QueryChar)) return Fail(Bad("查询含无效字符"));
  }

  // A scheme is letters, digits, "+", "-" and "." after a first letter, ended by ":".
  if (!rest.empty() && IsAlpha(rest.front())) {
    size_t i = 1;
    while (i < rest.size() && (IsAlpha(rest[i]) || IsDigit(rest[i]) || rest[i] == '+' ||
                               rest[i] == '-' || rest[i] == '.')) {
      ++i;
    }
    // Without the colon the letters scanned belong to the path, as in "chat.example.com/x".
    // "host:80" does have one, so it reads as scheme "host" and path "80".
    if (i < rest.size() && rest[i] == ':') {
      u.scheme = ToLower(rest.substr(0, i));
      rest.remove_prefix(i + 1);
    }
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    RETURN_IF_ERROR(ParseAuthority(rest.substr(0, slash), u));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  if (!ValidEscaped(rest, PathChar)) return Fail(Bad("路径含无效字符"));
  u.path = std::string(rest);
  return u;
}

bool IsIPLiteral(std::string_view hostname) {
  const std::string h(hostname);
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, h.c_str(), &v4) == 1 || inet_pton(AF_INET6, h.c_str(), &v6) == 1;
}

bool IsLoopbackHost(std::string_view hostname) {
  if (ToLower(hostname) == "localhost") return true;
  // inet_pton needs a NUL-terminated string, which a string_view does not promise.
  const std::string h(hostname);
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // A mapped address keeps its IPv4 octets in bytes 12 to 15, so byte 12 is the first octet.
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

Status RequireSecureOrLoopback(const URL& url) {
  // hostname is needed here, as host may carry a port or brackets and would then match no loopback
  // form.
  if ((url.scheme == "http" || url.scheme == "ws") && !IsLoopbackHost(url.hostname)) {
    return Fail(Annotate(Error(kErrPlainTextRemote), Quote(url.hostname)));
  }
  return Ok();
}

}  // namespace norvalet::endpoint

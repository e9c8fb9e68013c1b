/*
 * Checks how a base URL, path and query become a request's target, host and port, and which inputs
 * are refused.
 */
#include "core/transport/request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norvalet::transport {
namespace {

TEST(NewRequest, TargetAndEndpoint) {
  struct Case {
    std::string base, path, query;
    std::string target, hostname, host_header;
    uint16_t port;
    bool tls;
  };
  // The rows cover a base path with one or two trailing slashes, default and explicit ports, and
  // plain http to a loopback address. For IPv6 the brackets stay in the Host header but not in the
  // hostname.
  const std::vector<Case> cases = {
      {"https://h.example", "/v1/register", "", "/v1/register", "h.example", "h.example", 443,
       true},
      {"https://h.example/api/", "/v1/register", "", "/api/v1/register", "h.example", "h.example",
       443, true},
      {"https://h.example:8443/api//", "/v1/x", "a=1&b=2", "/api/v1/x?a=1&b=2", "h.example",
       "h.example:8443", 8443, true},
      {"http://127.0.0.1:7/", "/healthz", "", "/healthz", "127.0.0.1", "127.0.0.1:7", 7, false},
      {"https://[::1]:9", "/v1/y", "", "/v1/y", "::1", "[::1]:9", 9, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    auto req = NewRequest("POST", *endpoint::ParseURL(c.base), c.path, c.query);
    ASSERT_TRUE(req.has_value()) << req.error().Text();
    EXPECT_EQ(req->method, "POST");
    EXPECT_EQ(req->target, c.target);
    EXPECT_EQ(req->hostname, c.hostname);
    EXPECT_EQ(req->host_header, c.host_header);
    EXPECT_EQ(req->port, c.port);
    EXPECT_EQ(req->tls, c.tls);
  }

  const endpoint::URL base = *endpoint::ParseURL("https://h.example");
  // A blank, a line break and quotes are not allowed characters at all; "?" is refused only
  // because it stands in the path.
  for (const char* path : {"/v1/a b", "/v1/a\nb", "/v1/a?b", "/v1/\"x\""}) {
    SCOPED_TRACE(path);
    auto req = NewRequest("GET", base, path);
    ASSERT_FALSE(req.has_value());
    EXPECT_TRUE(req.error().Is(kErrBadTarget));
  }
  auto plain = NewRequest("GET", *endpoint::ParseURL("http://example.com"), "/healthz");
  ASSERT_FALSE(plain.has_value());
  EXPECT_TRUE(plain.error().Is(endpoint::kErrPlainTextRemote));
  // The ftp URL has to parse for this line to work, so it is NewRequest's scheme test that refuses
  // it.
  EXPECT_FALSE(NewRequest("GET", *endpoint::ParseURL("ftp://h.example"), "/x").has_value());
}

}  // namespace
}  // namespace norvalet::transport

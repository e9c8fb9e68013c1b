/*
 * Pins down the URL parser, the loopback rule, the choice of server URL and the candidate list,
 * with no network, probe or change to the environment. Most tests loop over a table, and
 * SCOPED_TRACE names the row in a failure message. The ASSERT lines protect the dereferences after
 * them and end the whole test, so rows after such a failure do not run; an EXPECT failure lets the
 * loop go on.
 */
#include "core/endpoint/url.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/endpoint/deployment.h"
#include "core/endpoint/selector.h"

namespace norvalet::endpoint {
namespace {

using ::testing::ElementsAre;

TEST(ParseURL, AcceptedForms) {
  // Rows are filled by position, so two swapped strings still compile and show up only as a failed
  // comparison.
  struct Case {
    std::string text;
    std::string scheme, host, hostname, port, path;
    bool user, query, fragment;
    uint16_t effective_port;
  };
  const std::vector<Case> cases = {
      {"https://chat.example.com", "https", "chat.example.com", "chat.example.com", "", "", false,
       false, false, 443},
      {"HTTPS://Chat.Example.com:8443/api/", "https", "Chat.Example.com:8443", "Chat.Example.com",
       "8443", "/api/", false, false, false, 8443},
      {"http://127.0.0.1:8080", "http", "127.0.0.1:8080", "127.0.0.1", "8080", "", false, false,
       false, 8080},
      {"http://[::1]:9/x%20y", "http", "[::1]:9", "::1", "9", "/x%20y", false, false, false, 9},
      {"wss://[::1]", "wss", "[::1]", "::1", "", "", false, false, false, 443},
      {"https://u:p@host/p?q=1#f", "https", "host", "host", "", "/p", true, true, true, 443},
      {"https://host?", "https", "host", "host", "", "", false, true, false, 443},
      {"https://host#", "https", "host", "host", "", "", false, false, true, 443},
      {"chat.example.com/x", "", "", "", "", "chat.example.com/x", false, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto u = ParseURL(c.text);
    ASSERT_TRUE(u.has_value()) << u.error().Text();
    EXPECT_EQ(u->scheme, c.scheme);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->hostname, c.hostname);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->path, c.path);
    EXPECT_EQ(u->has_user_info, c.user);
    EXPECT_EQ(u->has_query, c.query);
    EXPECT_EQ(u->has_fragment, c.fragment);
    // The last row has neither scheme nor port, so it expects 0.
    EXPECT_EQ(u->EffectivePort(), c.effective_port);
  }
  // User information, query and fragment are dropped, while the explicit port stays because it is
  // part of host.
  EXPECT_EQ(ParseURL("https://u:secret@h:1/a?b#c")->String(), "https://h:1/a");
}

TEST(ParseURL, StringParsesBackToTheSameURL) {
  for (const char* text : {"https://h:1/a?b#c", "https:////x", "https://@//x", "//h//y", "a:b//c",
                           "http://[::1]:80//", "/p"}) {
    SCOPED_TRACE(text);
    auto u = ParseURL(text);
    ASSERT_TRUE(u.has_value()) << u.error().Text();
    auto again = ParseURL(u->String());
    ASSERT_TRUE(again.has_value()) << again.error().Text();
    // Query, fragment and user information are left out of the comparison, since String() does not
    // write them.
    EXPECT_EQ(again->scheme, u->scheme);
    EXPECT_EQ(again->host, u->host);
    EXPECT_EQ(again->port, u->port);
    EXPECT_EQ(again->path, u->path);
  }
}

TEST(ParseURL, RefusedForms) {
  // Rows are refused at different stages: the first three by the scan for blanks and control
  // characters, the others by the checks of port, host, path or query.
  for (const char* text : {
           "https://host/a b",           // a blank would split the request line
           "https://host/a\r\nX: y",     // header injection
           "https://ho st",              //
           "https://host:99999",         // port out of range
           "https://host:8a",            //
           "https://::1/",               // IPv6 without brackets
           "https://[::1",               //
           "https://[not-v6]/",          //
           "https://host/%zz",           // malformed escape
           "https://host/%4",            //
           "https://host/\xe4\xb8\xad",  // raw non-ASCII in the path
           "https://ho%2fst/",           // escapes in a host name
           "https://host/?a=<b>",        //
       }) {
    SCOPED_TRACE(text);
    auto u = ParseURL(text);
    ASSERT_FALSE(u.has_value());
    // The parser builds its refusals through Bad, so one error kind fits the whole table although
    // the messages differ.
    EXPECT_TRUE(u.error().Is(kErrBadURL));
  }
}

TEST(URL, LoopbackAndPlainText) {
  struct Case {
    std::string host;
    bool loopback;
  };
  for (const Case& c : std::vector<Case>{{"localhost", true},
                                         {"LocalHost", true},
                                         {"127.0.0.1", true},
                                         {"127.255.3.4", true},
                                         {"::1", true},
                                         {"::ffff:127.0.0.1", true},
                                         {"128.0.0.1", false},
                                         {"10.0.0.1", false},
                                         {"::2", false},
                                         {"localhost.example.com", false},
                                         {"127.0.0.1.example.com", false},
                                         {"", false}}) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(IsLoopbackHost(c.host), c.loopback);
  }

  struct SchemeCase {
    std::string url;
    bool allowed;
  };
  // These go through ParseURL first, so "[::1]:80" reaches the check as the hostname "::1". The
  // https and wss rows pass with a remote host because only plain schemes are restricted.
  for (const SchemeCase& c : std::vector<SchemeCase>{{"http://127.0.0.1:8080", true},
                                                     {"ws://localhost/v1/ws", true},
                                                     {"http://[::1]:80", true},
                                                     {"https://example.com", true},
                                                     {"wss://example.com", true},
                                                     {"http://example.com", false},
                                                     {"ws://10.1.2.3", false}}) {
    SCOPED_TRACE(c.url);
    auto u = ParseURL(c.url);
    ASSERT_TRUE(u.has_value());
    auto st = RequireSecureOrLoopback(*u);
    EXPECT_EQ(st.has_value(), c.allowed);
    // st holds an error only in the refused rows, so the kind is looked at only there.
    if (!c.allowed) {
      EXPECT_TRUE(st.error().Is(kErrPlainTextRemote));
    }
  }
}

TEST(Deployment, ServerURLFromTheEnvironment) {
  // Null stands for an unset variable; an empty or blank value must give the same default.
  EXPECT_EQ(ResolveServerURL(nullptr), kDefaultServerURL);
  EXPECT_EQ(ResolveServerURL(""), kDefaultServerURL);
  EXPECT_EQ(ResolveServerURL(" \t"), kDefaultServerURL);
  EXPECT_EQ(ResolveServerURL(" https://chat.example.com \n"), "https://chat.example.com");
  // The built-in names can never reach a real host.
  for (std::string_view host : {kPrimaryHost, kFallbackAddress, kAlternateHost}) {
    // Parsing takes the port off first: kFallbackAddress ends in ":8443", so the raw constant
    // would fail this check.
    EXPECT_TRUE(ParseURL("https://" + std::string(host))->hostname.ends_with(".invalid")) << host;
  }
}

// Each accepted spelling gives the same two URLs in the same order. The alternate host is
// recognised as input but is never a candidate itself.
TEST(Candidates, BuiltInServerFormsGiveBothEndpoints) {
  const std::string primary = "https://" + std::string(kPrimaryHost);
  const std::string fallback = "https://" + std::string(kFallbackAddress);
  const std::string alternate =
      "https://" + std::string(kAlternateHost) + ":" + std::string(kFallbackPort);
  // The upper-case row is a literal, so it has to change together with kPrimaryHost. ParseURL
  // lowers its scheme and IsBuiltInHost its host.
  for (const std::string& url : std::vector<std::string>{primary, primary + "/", primary + ":443",
                                                         "HTTPS://CHAT.NORVALET.INVALID", fallback,
                                                         fallback + "/", alternate}) {
    SCOPED_TRACE(url);
    EXPECT_THAT(Candidates(url), ElementsAre(primary, fallback));
  }
  // One departure is enough to lose the fallback: a path, a query, a fragment, plain http, user
  // information or another port. The alternate host without its port does not count as built in.
  // "not a url" fails to parse, while the empty string parses but has no scheme.
  for (const std::string& url : std::vector<std::string>{
           primary + "/api", primary + "?x=1", primary + "#top",
           "http://" + std::string(kPrimaryHost), "https://user@" + std::string(kPrimaryHost),
           primary + ":8443", "https://" + std::string(kAlternateHost), "https://chat.example.com",
           "not a url", std::string()}) {
    SCOPED_TRACE(url);
    EXPECT_THAT(Candidates(url), ElementsAre(url));
  }
}

}  // namespace
}  // namespace norvalet::endpoint

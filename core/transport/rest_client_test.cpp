// The REST client against the loopback messaging server over real TLS.
#include "core/transport/rest_client.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/endpoint/deployment.h"
#include "core/transport/health_probe.h"
#include "core/transport/routes_test_util.h"
#include "testing/server/test_server.h"
#include "testing/tls/test_authority.h"

namespace norvalet::transport {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testserver::Fault;
using testserver::LoggedRequest;
using testserver::TestServer;

using routes_test::Detail;
using routes_test::Probes;
using routes_test::StartServer;

// Unwraps the Result of RestClient::New for the tests. A refused URL records a failure and gives a
// null pointer, so tests check the pointer with ASSERT_TRUE before they use it. The error text is
// evaluated only when the expectation fails, since a successful Result has no error to read.
// Platform 0 is passed through as it is and becomes 3 in New.
std::shared_ptr<RestClient> NewClient(const std::string& url, ClientOptions options = {},
                                      int platform = 0,
                                      std::chrono::nanoseconds timeout = std::chrono::seconds(10)) {
  auto c = RestClient::New(url, timeout, platform, std::move(options));
  EXPECT_TRUE(c.has_value()) << c.error().Text();
  return c.has_value() ? *c : nullptr;
}

// Copies the logged requests whose path equals the given one, in log order. The query is a
// separate field of a log entry, so requests that differ only in their parameters are counted
// together.
std::vector<LoggedRequest> Sent(const TestServer& s, std::string_view path) {
  std::vector<LoggedRequest> out;
  for (auto& r : s.Requests()) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}


TEST(RestHelpers, QueriesAndIdentifiers) {
  // A limit of 0 means no limit parameter at all, not "limit=0".
  EXPECT_EQ(EncodeQuery(PageQuery("since", 42, 0)), "since=42");
  EXPECT_EQ(EncodeQuery(PageQuery("before", -7, 50)), "before=-7&limit=50");
  // The map sorts the keys, so "a" comes before "z" whatever the order written here, and "m" has
  // no values and leaves no trace. A space becomes "+", "é" is percent-encoded as its two UTF-8
  // bytes C3 A9, and "&", "=" and "/" inside a value are escaped so that they cannot be read as
  // separators.
  EXPECT_EQ(EncodeQuery({{"z", {"1"}}, {"a", {"x y", "é&=/"}}, {"m", {}}}),
            "a=x+y&a=%C3%A9%26%3D%2F&z=1");
  ID16 a{}, b{};
  // One byte is set at each end of the two identifiers: byte 0 must give the first two hex digits
  // and byte 15 the last two, with zero bytes written as "00".
  a[0] = 0xAB;
  b[15] = 0x01;
  EXPECT_EQ(IDHex(a), "ab000000000000000000000000000000");
  const std::vector<ID16> ids{b, a};
  EXPECT_THAT(HexIDs(ids), ElementsAre("00000000000000000000000000000001", IDHex(a)));
}

TEST(RestClient, NewChecksTheServerURL) {
  struct Case {
    std::string url;
    // The specific kind expected somewhere in the error's chain, below the "transport" kind that
    // each refusal has.
    const ErrorKind* cause;  // null: accepted
  };
  const std::vector<Case> cases = {
      {"https://chat.example.com", nullptr},
      {"https://chat.example.com/api/", nullptr},
      {"http://127.0.0.1:8080", nullptr},
      {"http://localhost", nullptr},
      {"https://chat.example.com/?x=1", &kErrBadServerURL},
      {"https://chat.example.com/#frag", &kErrBadServerURL},
      {"https://user:pw@chat.example.com", &kErrBadServerURL},
      {"ftp://chat.example.com", &kErrBadServerURL},
      {"wss://chat.example.com", &kErrBadServerURL},
      {"https://", &kErrBadServerURL},
      {"chat.example.com", &kErrBadServerURL},
      {"http://chat.example.com", &endpoint::kErrPlainTextRemote},
      {"http://10.0.0.1:80", &endpoint::kErrPlainTextRemote},
      {"https://chat.example.com/a b", &endpoint::kErrBadURL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto client = RestClient::New(c.url, {}, 0);
    if (c.cause == nullptr) {
      ASSERT_TRUE(client.has_value()) << client.error().Text();
      continue;
    }
    ASSERT_FALSE(client.has_value());
    const ServerError& se = Detail(client.error());
    EXPECT_EQ(se.Kind(), "transport");
    // The cause and the outer kind must both be found in the same error, so a caller can test for
    // either one.
    EXPECT_TRUE(client.error().Is(*c.cause)) << client.error().Text();
    EXPECT_TRUE(client.error().Is(kErrTransport));
  }
  // Comparing the whole text also shows that the refused URL, with its user name and password, is
  // not repeated in the message.
  EXPECT_EQ(RestClient::New("https://user:pw@chat.example.com", {}, 0).error().Text(),
            "transport: 服务器地址必须为无凭据、查询或片段的 HTTP(S) 地址");

  auto defaults = RestClient::New("", {}, 0);
  ASSERT_TRUE(defaults.has_value());
  EXPECT_EQ((*defaults)->BaseURL(), endpoint::kDefaultServerURL);
  EXPECT_EQ((*defaults)->Timeout(), kDefaultTimeout);
  EXPECT_EQ((*defaults)->Platform(), 3);
  // With no selector in the options, New builds one itself; for the built-in server it has two
  // candidates.
  EXPECT_EQ((*defaults)->Routes().candidates().size(), 2u);
  // A negative timeout is replaced by the default just as zero is, so it does not make a client
  // whose requests have expired before they start.
  auto negative = RestClient::New("https://h.example", -std::chrono::seconds(1), 4);
  ASSERT_TRUE(negative.has_value());
  EXPECT_EQ((*negative)->Timeout(), kDefaultTimeout);
  EXPECT_EQ((*negative)->ClientPlatform(), "android");
}

TEST(RestClient, SendsTheClientHeadersAndTheRoutePrefix) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  struct Case {
    int platform;
    std::string want_platform;
  };
  // Platform 1 shows that a number other than 4 is not rejected but reported as "windows".
  for (const Case& c : std::vector<Case>{{0, "windows"}, {1, "windows"}, {4, "android"}}) {
    SCOPED_TRACE(c.platform);
    // One server is used for all three cases, and the checks below read log entries 0 and 1, so
    // the entries of the case before must go first.
    server->ClearLogs();
    // The base URL ends in a slash and the route begins with one. The join must give
    // "/api/v1/client-policy", without a double slash and without losing the prefix.
    auto client = NewClient(server->BaseUrl() + "/api/", {}, c.platform);
    ASSERT_TRUE(client);
    // No build text yet: the header is still sent, empty.
    auto r =
        client->RawRequest(Context::Background(), "GET", "/v1/client-policy", {}, {}, false, {404});
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(r->status, 404);  // the server knows no "/api" prefix: it answers 404
    client->SetToken("tok-1");
    client->SetClientBuild("2025.1");
    const nlohmann::json body = {{"inviteCode", "abc"}};
    // The parameters are written with "b" first, and the log must show "a=1+2&b=2". Accepting 404
    // turns the server's answer to the unknown prefix into a value, so the test can go on to look
    // at what was sent.
    auto reg = client->RawRequest(Context::Background(), "POST", "/v1/register", body,
                                  {{"b", {"2"}}, {"a", {"1 2"}}}, true, {404});
    ASSERT_TRUE(reg.has_value()) << reg.error().Text();

    auto log = server->Requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].path, "/api/v1/client-policy");
    EXPECT_EQ(log[0].Header("X-NRVL-Platform"), c.want_platform);
    EXPECT_EQ(log[0].Header("X-NRVL-Build"), "");
    // nullopt means that the header was absent, unlike the empty build header above, which was
    // sent without a value. A request without a body must announce neither a type nor a length.
    EXPECT_EQ(log[0].Header("Authorization"), std::nullopt);
    EXPECT_EQ(log[0].Header("Content-Type"), std::nullopt);
    EXPECT_EQ(log[0].Header("Content-Length"), std::nullopt);

    EXPECT_EQ(log[1].method, "POST");
    EXPECT_EQ(log[1].path, "/api/v1/register");
    EXPECT_EQ(log[1].query, "a=1+2&b=2");
    EXPECT_EQ(log[1].Header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(log[1].Header("X-NRVL-Build"), "2025.1");
    EXPECT_EQ(log[1].Header("Content-Type"), "application/json");
    EXPECT_EQ(log[1].body, R"({"inviteCode":"abc"})");
  }
}

TEST(RestClient, ErrorReplies) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  auto client = NewClient(server->BaseUrl());
  ASSERT_TRUE(client);
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string kind, code, message;
  };
  // The code is read from a nested "error" object or from a flat "error" string. A body that fits
  // neither shape, has an empty code or has a message that is not text counts as naming no code:
  // the code becomes "unknown" and the message is dropped too, even where one could be read, as
  // with "m" in the nested case. A missing message alone does no harm: the last case keeps
  // "user_quota".
  const std::vector<Case> cases = {
      {"nested", 409, R"({"error":{"code":"rev_stale","message":"旧版本"},"current":{}})", "http",
       "rev_stale", "旧版本"},
      {"flat", 409, R"({"error":"epoch_gap","message":"ahead"})", "http", "epoch_gap", "ahead"},
      {"revoked", 401, R"({"error":{"code":"device_revoked","message":"gone"}})", "unauthorized",
       "device_revoked", "gone"},
      {"not JSON", 400, "<html>oops</html>", "http", "unknown", ""},
      {"nested, empty code", 400, R"({"error":{"code":"","message":"m"},"message":"x"})", "http",
       "unknown", ""},
      {"empty flat code", 400, R"({"error":"","message":"m"})", "http", "unknown", ""},
      {"message not text", 400, R"({"error":"quota","message":5})", "http", "unknown", ""},
      {"array", 507, R"(["user_quota"])", "http", "unknown", ""},
      {"flat quota", 507, R"({"error":"user_quota"})", "http", "user_quota", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The faults share one path, so each is removed after its request; otherwise an earlier case
    // could answer for a later one.
    const int id = server->AddFault(Fault::Status("/v1/client-policy", c.status, c.body));
    auto r = client->RawRequest(Context::Background(), "GET", "/v1/client-policy", {}, {}, false);
    server->RemoveFault(id);
    ASSERT_FALSE(r.has_value());
    const ServerError& se = Detail(r.error());
    EXPECT_EQ(se.Kind(), c.kind);
    EXPECT_EQ(se.status, c.status);
    EXPECT_EQ(se.code, c.code);
    EXPECT_EQ(se.message, c.message);
    EXPECT_EQ(ToString(se.body), c.body);  // what RawRequest hands back as the reply bytes
    EXPECT_FALSE(se.tls);
    // Empty parts keep their separators: the "not JSON" case reads "http: 400 unknown " with a
    // space at the end.
    EXPECT_EQ(r.error().Text(), fmt::format("{}: {} {} {}", c.kind, c.status, c.code, c.message));
    // The extra Wrap stands for a caller's own context and shows that the check searches the
    // chain. Only the "revoked" case has both the 401 and the code; neither is enough alone.
    EXPECT_EQ(IsDeviceRevoked(Wrap("session: login", r.error())), c.name == "revoked");
  }
}

TEST(RestClient, AcceptedStatusReturnsTheBody) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  auto client = NewClient(server->BaseUrl());
  ASSERT_TRUE(client);
  // A 409 would normally become a ServerError. Listed as accepted, it comes back as a value with
  // its body untouched, so the caller can read fields such as "current" from it.
  server->AddFault(Fault::Status("/v1/sync/items", 409, R"({"error":"rev_stale","current":1})"));
  auto r = client->RawRequest(Context::Background(), "PUT", "/v1/sync/items", {}, {}, false, {409});
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->status, 409);
  EXPECT_EQ(ToString(r->body), R"({"error":"rev_stale","current":1})");
}

TEST(RestClient, UpgradeRequiredCallsTheHandlerOnce) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  auto client = NewClient(server->BaseUrl());
  ASSERT_TRUE(client);
  // Two counters tell replacing a handler from adding one: after one 426 the first must still be 0
  // and the second 1.
  std::atomic<int> first{0}, second{0};
  client->SetUpgradeRequiredHandler([&] { ++first; });
  client->SetUpgradeRequiredHandler([&] { ++second; });  // replaces the first
  server->AddFault(Fault::Status("/v1/client-policy", 426,
                                 R"({"error":{"code":"upgrade_required","message":"请升级"}})"));
  auto r = client->Request(Context::Background(), "GET", "/v1/client-policy", {}, {}, false);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(Detail(r.error()).Kind(), "http");
  EXPECT_EQ(Detail(r.error()).status, 426);
  EXPECT_EQ(Detail(r.error()).code, "upgrade_required");

  // A null handler switches the callback off. The fault is still in place, so the next request
  // meets 426 again and must fail as before, with no empty function called and the count left at
  // 1.
  client->SetUpgradeRequiredHandler(nullptr);
  EXPECT_FALSE(client->Request(Context::Background(), "GET", "/v1/client-policy", {}, {}, false));
  EXPECT_EQ(second, 1);
}

TEST(RestClient, RedirectIsNotFollowed) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  auto client = NewClient(server->BaseUrl());
  ASSERT_TRUE(client);
  Fault moved = Fault::Status("/v1/client-policy", 302, "moved");
  // The target is on the same server, so a client that followed the redirect would leave a second
  // entry in this log.
  moved.headers = {{"Location", server->BaseUrl() + "/v1/elsewhere"}};
  server->AddFault(moved);
  auto r = client->Request(Context::Background(), "GET", "/v1/client-policy", {}, {}, false);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(Detail(r.error()).Kind(), "http");
  EXPECT_EQ(Detail(r.error()).status, 302);
  EXPECT_TRUE(Sent(*server, "/v1/elsewhere").empty());
  EXPECT_EQ(server->Requests().size(), 1u);
}

TEST(RestClient, ReplyDecoding) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  auto client = NewClient(server->BaseUrl());
  ASSERT_TRUE(client);
  server->SetClientPolicy(R"({"minBuild":"7","extra":true})");
  auto j = client->RequestJSON(Context::Background(), "GET", "/v1/client-policy", {}, {}, false);
  ASSERT_TRUE(j.has_value()) << j.error().Text();
  EXPECT_EQ((*j)["minBuild"], "7");

  // ASSIGN_OR_RETURN returns the error from the function around it, which a test body returning
  // void cannot do, so the steps are put in a lambda that returns a Result.
  auto get_policy = [&]() -> Result<std::string> {
    ASSIGN_OR_RETURN(auto v, client->RequestJSON(Context::Background(), "GET", "/v1/client-policy",
                                                 {}, {}, false));
    return v.at("minBuild").get<std::string>();
  };
  EXPECT_EQ(get_policy().value_or(""), "7");
  // The text is valid JSON, so the failure comes from the conversion to T. Request<T> catches the
  // JSON library's exception and returns it as a "decoding" error, so callers need no try block.
  auto typed = client->Request<std::map<std::string, int>>(Context::Background(), "GET",
                                                           "/v1/client-policy", {}, {}, false);
  ASSERT_FALSE(typed.has_value());  // "7" is not a number
  EXPECT_EQ(Detail(typed.error()).Kind(), "decoding");

  // The reply is still a success by its status; only the parsing of its body fails, and that must
  // give the same kind as the failed conversion above.
  server->SetClientPolicy("not json");
  auto bad = client->RequestJSON(Context::Background(), "GET", "/v1/client-policy", {}, {}, false);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(Detail(bad.error()).Kind(), "decoding");
  EXPECT_TRUE(bad.error().Is(kErrDecoding));

  // A body that cannot be serialised is a decoding error, and nothing is sent.
  server->ClearLogs();
  // The bytes FF and FE do not occur in valid UTF-8. The json value stores them unchecked, and the
  // failure appears only when the value is turned into text, which therefore has to happen before
  // the request goes out.
  const nlohmann::json not_utf8 = {{"name", std::string("\xff\xfe")}};
  auto unsent =
      client->RawRequest(Context::Background(), "POST", "/v1/register", not_utf8, {}, false);
  ASSERT_FALSE(unsent.has_value());
  EXPECT_EQ(Detail(unsent.error()).Kind(), "decoding");
  EXPECT_TRUE(server->Requests().empty());
}

// Two servers behind one selector, so that endpoint marks are observable.
struct TwoEndpoints {
  // Member order matters here. The servers are started by their initialisers, so their URLs exist
  // when the constructor body runs. Members are destroyed in reverse, so the client and the
  // selector go before the clock whose address the selector was given, and before the servers.
  std::unique_ptr<TestServer> primary = StartServer();
  std::unique_ptr<TestServer> fallback = StartServer();
  FakeClock clock;
  std::shared_ptr<endpoint::Selector> selector;
  std::shared_ptr<RestClient> client;

  TwoEndpoints(std::chrono::nanoseconds timeout = std::chrono::seconds(10)) {
    // The primary comes first in the list, which makes it the endpoint chosen while both servers
    // are healthy.
    selector = std::make_shared<endpoint::Selector>(
        std::vector<std::string>{primary->BaseUrl(), fallback->BaseUrl()},
        endpoint::SelectorOptions{.clock = &clock, .probe = HttpsHealthProbe()});
    client = NewClient(primary->BaseUrl(), {.selector = selector}, 0, timeout);
  }
  // After the endpoint the last exchange used was marked failed, the next Select probes the
  // fallback; after it was not, the cached primary comes back without a probe.
  void ExpectPrimaryMarked(bool marked) {
    // The exchange under test has already probed the primary while choosing it, so the count is
    // compared with this snapshot and not with zero.
    const size_t primary_probes = Probes(*primary);
    auto next = selector->Select(Context::Background());
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(*next, marked ? fallback->BaseUrl() : primary->BaseUrl());
    EXPECT_EQ(Probes(*primary), primary_probes);
    // This count is absolute: it relies on the fallback not having been probed earlier in the same
    // fixture. Call this once per fixture when a mark is expected.
    EXPECT_EQ(Probes(*fallback), marked ? 1u : 0u);
  }
};

TEST(RestClient, ServerFailuresMarkTheEndpoint) {
  struct Case {
    std::string name;
    Fault fault;
    std::string kind;
    int status;
    bool marked;
  };
  // A mark means that the server itself seems to be failing: a 5xx reply or a broken connection. A
  // 404 or 401 is an answer from a working server, and moving to the other endpoint would not
  // change it. A dropped connection has no HTTP status, hence 0.
  const std::vector<Case> cases = {
      {"503", Fault::Status("/v1/client-policy", 503), "http", 503, true},
      {"500", Fault::Status("/v1/client-policy", 500), "http", 500, true},
      {"dropped connection", Fault::Drop("/v1/client-policy"), "transport", 0, true},
      {"404", Fault::Status("/v1/client-policy", 404), "http", 404, false},
      {"401", Fault::Status("/v1/client-policy", 401), "unauthorized", 401, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A mark stays in the selector, so each case gets a new pair of servers and a new selector.
    TwoEndpoints two;
    ASSERT_TRUE(two.client);
    two.primary->AddFault(c.fault);
    auto r = two.client->Request(Context::Background(), "GET", "/v1/client-policy", {}, {}, false);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(Detail(r.error()).Kind(), c.kind) << r.error().Text();
    EXPECT_EQ(Detail(r.error()).status, c.status);
    EXPECT_EQ(Sent(*two.primary, "/v1/client-policy").size(), 1u);  // never retried
    two.ExpectPrimaryMarked(c.marked);
  }
}

TEST(RestClient, MissingTokenSendsNothing) {
  TwoEndpoints two;
  ASSERT_TRUE(two.client);
  auto r = two.client->Request(Context::Background(), "GET", "/v1/turn/credentials", {}, {}, true);
  ASSERT_FALSE(r.has_value());
  const ServerError& se = Detail(r.error());
  EXPECT_EQ(se.Kind(), "unauthorized");
  EXPECT_EQ(se.status, 401);
  // The empty code tells this local 401 from one sent by the server, where a reply that names no
  // code gives "unknown".
  EXPECT_EQ(se.code, "");
  EXPECT_FALSE(se.cause.has_value());
  // The two spaces at the end are the separators before the empty code and the empty message.
  EXPECT_EQ(r.error().Text(), "unauthorized: 401  ");
  // The endpoint was chosen (probed) first, the request itself never went out.
  EXPECT_EQ(Probes(*two.primary), 1u);
  EXPECT_TRUE(Sent(*two.primary, "/v1/turn/credentials").empty());
  two.ExpectPrimaryMarked(false);

  // The same client must work as soon as it has a token; the local refusal leaves nothing behind
  // that has to be reset.
  const std::string token = two.primary->IssueToken(ID16{1}, ID16{2});
  two.client->SetToken(token);
  EXPECT_EQ(two.client->CurrentToken(), token);
  auto ok =
      two.client->RequestJSON(Context::Background(), "GET", "/v1/turn/credentials", {}, {}, true);
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  EXPECT_TRUE(ok->contains("credential"));
}

TEST(RestClient, HeaderValuesCannotAddHeaders) {
  TwoEndpoints two;
  ASSERT_TRUE(two.client);
  struct Case {
    std::string name;
    std::string build, token;
  };
  // Each case spoils one value and leaves the other valid. Written out as it stands,
  // "1.0\r\nX-Evil: 1" would end the build header and start another one. The second case has a
  // bare line feed, so refusing only the full CR LF pair would not be enough.
  for (const Case& c : std::vector<Case>{{"build", "1.0\r\nX-Evil: 1", "tok"},
                                         {"token", "1.0", "tok\nX-Evil: 1"}}) {
    SCOPED_TRACE(c.name);
    two.client->SetClientBuild(c.build);
    two.client->SetToken(c.token);
    auto r =
        two.client->Request(Context::Background(), "GET", "/v1/turn/credentials", {}, {}, true);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(Detail(r.error()).Kind(), "transport");
    EXPECT_TRUE(r.error().Is(kErrBadRequestField)) << r.error().Text();
    // The request is refused as a whole: the value is not cut short or cleaned up and then sent.
    EXPECT_TRUE(Sent(*two.primary, "/v1/turn/credentials").empty());
  }
  two.ExpectPrimaryMarked(false);  // a request that could not be built says nothing of the server
}

TEST(RestClient, CancellationAndDeadlines) {
  {
    SCOPED_TRACE("the caller cancels: not marked");
    TwoEndpoints two;
    ASSERT_TRUE(two.client);
    two.primary->AddFault(Fault::Stall("/v1/client-policy"));
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::thread canceller([&, cancel = cancel] {
      // Waits until the stalled request is in the server's log, so the cancellation hits an
      // exchange under way. Cancelling earlier would test the path of the last block, where
      // nothing is sent.
      two.primary->AwaitRequests([](const auto& log) {
        for (const auto& r : log) {
          if (r.path == "/v1/client-policy") return true;
        }
        return false;
      });
      cancel();
    });
    auto r = two.client->Request(ctx, "GET", "/v1/client-policy", {}, {}, false);
    // The join comes before the assertions because a failed ASSERT returns from the test, and
    // destroying a thread that is still joinable ends the whole program.
    canceller.join();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(Detail(r.error()).Kind(), "transport");
    EXPECT_TRUE(r.error().Is(kErrCanceled)) << r.error().Text();
    two.primary->ReleaseStalled();
    two.ExpectPrimaryMarked(false);
  }
  {
    SCOPED_TRACE("the request time-out passes: marked");
    // The caller's context has no deadline here, so the 300 ms given to the client are what ends
    // the request. In contrast to a cancellation, which is the caller's choice, a server that does
    // not answer in time is marked.
    TwoEndpoints two(std::chrono::milliseconds(300));
    ASSERT_TRUE(two.client);
    two.primary->AddFault(Fault::Stall("/v1/client-policy"));
    auto r = two.client->Request(Context::Background(), "GET", "/v1/client-policy", {}, {}, false);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(Detail(r.error()).Kind(), "transport");
    EXPECT_TRUE(r.error().Is(kErrDeadlineExceeded)) << r.error().Text();
    two.primary->ReleaseStalled();
    two.ExpectPrimaryMarked(true);
  }
  {
    SCOPED_TRACE("cancelled before the exchange");
    auto server = StartServer();
    auto client = NewClient(server->BaseUrl());
    auto [ctx, cancel] = WithCancel(Context::Background());
    // Cancelled before the call, so the error is the bare context error behind the kind, and the
    // server's log stays empty.
    cancel();
    auto r = client->Request(ctx, "GET", "/v1/client-policy", {}, {}, false);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "transport: context canceled");
    EXPECT_TRUE(server->Requests().empty());
  }
}

TEST(RestClient, UnknownAuthoritySetsTls) {
  auto stranger = testtls::TestAuthority::Create();
  ASSERT_TRUE(stranger.has_value());
  testserver::Options options;
  // This server's certificate comes from an authority created just for this test, which the client
  // does not know.
  options.authority = *stranger;
  auto server = StartServer(options);
  ASSERT_TRUE(server);
  auto client = NewClient(server->BaseUrl());
  ASSERT_TRUE(client);
  auto r = client->Request(Context::Background(), "GET", "/v1/client-policy", {}, {}, false);
  ASSERT_FALSE(r.has_value());
  const ServerError& se = Detail(r.error());
  EXPECT_EQ(se.Kind(), "transport");
  // The flag lets a caller tell a failed certificate check from an ordinary network failure, as
  // both have the kind "transport". It also adds the TLS phrase between the kind and the cause in
  // the text below.
  EXPECT_TRUE(se.tls);
  ASSERT_TRUE(se.cause.has_value());
  EXPECT_TRUE(se.cause->Is(kErrCertUnknownAuthority));
  EXPECT_TRUE(r.error().Is(kErrCertUnknownAuthority));  // the cause is reachable through it
  EXPECT_EQ(r.error().Text(), "transport: TLS 握手或证书校验失败: " + se.cause->Text());
  EXPECT_EQ(se.cause->Text(),
            "GET \"" + server->BaseUrl() +
                "/v1/client-policy\": https: 证书由未知的证书机构签发: unable to get local issuer "
                "certificate");
  // The handshake fails before any HTTP is sent, so neither the path nor the headers reach the
  // server.
  EXPECT_TRUE(server->Requests().empty());
}

TEST(RestClient, NoEndpointIsATransportError) {
  auto a = StartServer();
  auto b = StartServer();
  ASSERT_TRUE(a && b);
  // Both servers are running but report bad health, so choosing an endpoint fails and the request
  // has nowhere to go. The error must still be a ServerError of kind "transport", with the
  // selector's own kind inside it.
  a->SetHealth(testserver::Health::kNotOk);
  b->SetHealth(testserver::Health::kNotOk);
  auto selector =
      std::make_shared<endpoint::Selector>(std::vector<std::string>{a->BaseUrl(), b->BaseUrl()},
                                           endpoint::SelectorOptions{.probe = HttpsHealthProbe()});
  auto client = NewClient(a->BaseUrl(), {.selector = selector});
  ASSERT_TRUE(client);
  auto r = client->Request(Context::Background(), "GET", "/v1/client-policy", {}, {}, false);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "transport: 主备服务器均不可达");
  EXPECT_TRUE(r.error().Is(endpoint::kErrNoEndpoint));
}

TEST(RestClient, ExchangeStreamsIntoTheSink) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  auto client = NewClient(server->BaseUrl());
  ASSERT_TRUE(client);
  std::string data(300'000, '\0');
  // The value wraps at 256: i = 36 gives 252 and i = 37 gives 259, stored as 3. Since 7 is odd,
  // each run of 256 bytes holds every byte value once, zero included, so a body treated as text
  // anywhere on the way would not compare equal.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  Fault bulk = Fault::Status("/v1/bulk", 200, data);
  bulk.content_type = "application/octet-stream";
  server->AddFault(bulk);
  client->SetToken(server->IssueToken(ID16{3}, ID16{4}));

  Bytes got;
  size_t chunks = 0;
  ExchangeRequest req;
  req.method = "GET";
  req.path = "/v1/bulk";
  req.authenticated = true;
  req.timeout = std::chrono::seconds(30);
  // The sink works on local variables by reference, which is sound because Exchange has returned
  // before they go out of scope. A ByteView does not own its bytes, so they are appended to got
  // before the sink returns.
  req.sink = [&](ByteView v) {
    Append(got, v);
    ++chunks;
    return Ok();
  };
  auto status = client->Exchange(Context::Background(), req);
  ASSERT_TRUE(status.has_value()) << status.error().Text();
  EXPECT_EQ(*status, 200);
  EXPECT_EQ(ToString(got), data);
  EXPECT_EQ(server->Requests().at(0).Header("Authorization"), "Bearer " + client->Token());
  // More than one call shows that the body was passed on in pieces and not collected first and
  // delivered at the end.
  EXPECT_GT(chunks, 1u);

  // A sink that refuses ends the exchange with a transport error around its own error.
  req.sink = [](ByteView) -> Status { return Fail(Error("disk full")); };
  // The request is reused with only its sink replaced. The server again answers 200, so the
  // failure can come only from the sink, and its text must follow the kind unchanged.
  auto refused = client->Exchange(Context::Background(), req);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "transport: disk full");
}

}  // namespace
}  // namespace norvalet::transport

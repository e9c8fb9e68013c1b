/*
 * Exercises the reconnecting connection, first through its pure helpers for names, back-off and
 * URLs, then against a server on the loopback interface. A fake clock drives the back-off and ping
 * waits, so a test first waits until the loop or the writer sleeps and then advances the time by
 * hand. A random source that fails makes the jitter exactly 1.0 and the expected waits whole
 * seconds. Tests follow the connection through its event queue, popping events in order, and
 * through the frames and requests the server has logged.
 */
#include "core/transport/websocket.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/base/codec.h"
#include "core/endpoint/url.h"
#include "core/transport/https_client.h"
#include "core/transport/websocket_stream.h"
#include "core/transport/websocket_test_util.h"
#include "testing/server/test_server.h"
#include "testing/support/wait.h"
#include "testing/tls/test_authority.h"

namespace norvalet::transport {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testserver::Fault;
using testserver::TestServer;
using testsupport::Eventually;

// The failure is deliberate: Jitter then falls back to 1.0, which makes the back-off exact.
class FailingRandom final : public Random {
 public:
  Status Fill(std::span<uint8_t>) override { return Fail(kErrRandom); }
};

// Always draws the same big-endian 64-bit value.
class FixedRandom final : public Random {
 public:
  explicit FixedRandom(uint64_t u) : u_(u) {}
  Status Fill(std::span<uint8_t> out) override {
    uint8_t b[8];
    PutU64BE(b, u_);
    // The eight bytes repeat for longer requests. An eight-byte request for 2^63 yields 0x80
    // followed by seven zero bytes.
    for (size_t i = 0; i < out.size(); ++i) out[i] = b[i % 8];
    return Ok();
  }

 private:
  uint64_t u_;
};

// total includes the type byte and must be at least 1, since f[0] is written without a check.
Bytes Frame(uint8_t type, size_t total) {
  Bytes f(total, 0x5a);
  f[0] = type;
  return f;
}

// One type byte and an eight-byte big-endian count: 7 becomes the type, seven zero bytes and 0x07.
Bytes BacklogFrame(int64_t pending) {
  Bytes f(9);
  f[0] = wire::kFrameBacklog;
  PutU64BE(f.data() + 1, static_cast<uint64_t>(pending));
  return f;
}

// --- pure pieces ------------------------------------------------------------------------------

TEST(ConnState, Names) {
  // 5 and -1 match no state, and must still give a name rather than run off the end of a table.
  const std::pair<int, std::string_view> cases[] = {
      {0, "idle"},    {1, "connecting"}, {2, "connected"}, {3, "waitingToReconnect"},
      {4, "stopped"}, {5, "unknown"},    {-1, "unknown"},
  };
  for (const auto& [value, name] : cases) {
    EXPECT_EQ(String(static_cast<ConnState>(value)), name) << value;
  }
}

TEST(Backoff, ExactTableWithFailingRandom) {
  FailingRandom failing;
  EXPECT_EQ(Jitter(failing), 1.0);
  // The wait doubles from one second and is capped at 60: attempt 6 gives 32, and attempt 7 would
  // give 64 but gets 60. Attempts below 1 count as the first, and 1000 checks that the doubling
  // does not overflow.
  const std::pair<int, int> cases[] = {{-1, 1}, {0, 1},  {1, 1},  {2, 2},  {3, 4},   {4, 8},
                                       {5, 16}, {6, 32}, {7, 60}, {8, 60}, {17, 60}, {1000, 60}};
  for (const auto& [n, secs] : cases) {
    EXPECT_EQ(BackoffFor(n, failing), seconds(secs)) << n;
  }
}

TEST(Backoff, JitterSpansPointEightToOnePointTwo) {
  // The drawn value maps linearly onto 0.8 to 1.2: zero gives the lower end, 2^63 the middle, and
  // the largest value the upper end.
  FixedRandom lowest(0);
  EXPECT_EQ(Jitter(lowest), 0.8);
  EXPECT_EQ(BackoffFor(1, lowest), milliseconds(800));

  FixedRandom middle(uint64_t{1} << 63);
  EXPECT_EQ(Jitter(middle), 1.0);
  EXPECT_EQ(BackoffFor(7, middle), seconds(60));

  FixedRandom highest(~uint64_t{0});
  EXPECT_DOUBLE_EQ(Jitter(highest), 1.2);
  // Jitter is applied after the cap, so a wait can exceed 60 s: 60 × 1.2 = 72. Rounding to
  // milliseconds absorbs the floating-point error.
  EXPECT_EQ(std::chrono::round<milliseconds>(BackoffFor(8, highest)), seconds(72));

  // A quarter of the range: 0.9, and the product is cut to whole nanoseconds.
  FixedRandom quarter(uint64_t{1} << 62);
  EXPECT_DOUBLE_EQ(Jitter(quarter), 0.9);
  EXPECT_EQ(BackoffFor(3, quarter), Clock::Duration(static_cast<int64_t>(4e9 * Jitter(quarter))));

  SecureRandom secure;
  // Real random values cannot be predicted, so only the bounds are checked.
  for (int i = 0; i < 100; ++i) {
    const double j = Jitter(secure);
    EXPECT_GE(j, 0.8);
    EXPECT_LE(j, 1.2);
  }
}

TEST(ConnURLs, SelectorAndDialURLs) {
  // wss becomes https and the other schemes here become http, whatever their case, while the host
  // keeps its spelling. The path is dropped only when it is exactly /v1/ws with no query or
  // fragment; "/api/v1/ws" stays whole. A URL that does not parse gives nullopt.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"wss://chat.example.com/v1/ws", "https://chat.example.com"},
      {"ws://127.0.0.1:8080/v1/ws", "http://127.0.0.1:8080"},
      {"WSS://Chat.Example.com/v1/ws", "https://Chat.Example.com"},
      {"wss://h/api/v1/ws", "https://h/api/v1/ws"},
      {"wss://h/v1/ws?x=1", "https://h/v1/ws?x=1"},
      {"wss://h/v1/ws#f", "https://h/v1/ws#f"},
      {"ftp://h/v1/ws", "http://h"},
      {"wss://h w/v1/ws", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(SelectorURLFor(in), want) << in;

  EXPECT_EQ(DialURLFor("https://chat.example.com"), "wss://chat.example.com/v1/ws");
  // The trailing slash must not lead to a doubled one before v1.
  EXPECT_EQ(DialURLFor("https://fallback.example.com:8443/"),
            "wss://fallback.example.com:8443/v1/ws");
}

TEST(ConnIdle, NothingIsSentBeforeStart) {
  ConnConfig cfg;
  cfg.URL = "wss://127.0.0.1:1/v1/ws";
  auto conn = NewConn(cfg);
  EXPECT_EQ(conn->State(), ConnState::kIdle);
  // Before Start, frames are refused and not queued for a later connection.
  EXPECT_TRUE(conn->Send(Bytes{1}).error().Is(kErrNotConnected));
  EXPECT_TRUE(conn->Ack(1).error().Is(kErrNotConnected));
  conn->Stop();  // never started: returns at once
  EXPECT_EQ(conn->Events().size(), 0u);
}

// --- against the loopback server ----------------------------------------------------------------

class ConnTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(testtls::SharedAuthority().has_value()); }

  void SetUp() override {
    auto started = TestServer::Start();
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    server_ = std::move(*started);
    user_[0] = 0x11;
    device_[0] = 0x22;
    token_ = server_->IssueToken(user_, device_);
  }

  ConnConfig Config() const {
    ConnConfig cfg;
    cfg.Platform = "windows";
    cfg.Build = "9.8.7";
    cfg.URL = server_->WsUrl();
    cfg.Token = token_;
    cfg.OnUpgradeRequired = [this] { upgrades_.fetch_add(1); };
    return cfg;
  }
  // The connection gets pointers to the fixture's clock and random source, so these must outlive
  // it.
  ConnOptions Options() { return ConnOptions{.clock = &clock_, .random = &failing_}; }

  std::shared_ptr<WsConnection> Started(ConnConfig cfg, ConnOptions opts) {
    auto conn = NewConn(std::move(cfg), opts);
    conn->Start(Context::Background());
    return conn;
  }
  std::shared_ptr<WsConnection> Started() { return Started(Config(), Options()); }

  // The 20 s are real time, not the fake clock's, and keep a missing event from hanging the test.
  // An empty result means that the queue has ended or that the time ran out.
  static std::optional<ConnEvent> Next(WsConnection& c) {
    auto [ctx, cancel] = WithTimeout(Context::Background(), seconds(20));
    auto ev = c.Events().Pop(ctx);
    cancel();
    return ev;
  }

  // Pops events up to the state event for state (and attempt, when not negative) and returns
  // those before it.
  static std::vector<ConnEvent> Until(WsConnection& c, ConnState state, int attempt = -1) {
    // The matching event is consumed but not returned, so an empty result means it came first. On
    // a timeout the test is marked failed and the events so far are returned.
    std::vector<ConnEvent> before;
    for (;;) {
      auto ev = Next(c);
      if (!ev) {
        ADD_FAILURE() << "no state event " << String(state) << " " << attempt;
        return before;
      }
      if (ev->Kind == ConnEventKind::kState && ev->State == state &&
          (attempt < 0 || ev->Attempt == attempt)) {
        return before;
      }
      before.push_back(std::move(*ev));
    }
  }

  // Waits for the connected state and then until the server serves the new connection (it
  // has read a frame sent on it), so its switches reach that connection. Returns the events
  // before the state event.
  std::vector<ConnEvent> Connected(WsConnection& c) {
    auto before = Until(c, ConnState::kConnected);
    // Each call uses a new number, because ServerGot searches all logged frames and a repeated one
    // could match a frame from an earlier connection. Starting from a million keeps clear of the
    // small numbers the tests acknowledge themselves.
    const int64_t marker = ++marker_;
    EXPECT_TRUE(c.Ack(marker).has_value());
    EXPECT_TRUE(ServerGot(wire::AckFrame(marker)));
    return before;
  }

  static std::vector<std::string> Errors(const std::vector<ConnEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
      if (e.Kind == ConnEventKind::kError) out.push_back(e.Err);
    }
    return out;
  }

  // The loop's back-off waits, without the writer's waits for the next ping.
  std::vector<Clock::Duration> LoopSleeps() const {
    std::vector<Clock::Duration> out;
    // Telling the waits apart by length works because no back-off in these tests equals the ping
    // interval.
    for (auto d : clock_.SleepLog()) {
      if (d != kPingInterval) out.push_back(d);
    }
    return out;
  }

  // Ends the back-off wait that the loop is in.
  void EndWait(Clock::Duration d) {
    // The loop must already be asleep: time advanced earlier would not count towards its wait. A
    // failed assertion here returns from this helper only, not from the calling test.
    ASSERT_TRUE(clock_.AwaitSleepers(1));
    clock_.Advance(d);
  }

  size_t WsRequests() const {
    size_t n = 0;
    for (const auto& r : server_->Requests()) n += r.path == "/v1/ws";
    return n;
  }

  bool ServerGot(const Bytes& frame) const {
    // Waits for the frame to arrive, and compares whole frames byte for byte.
    return server_->AwaitFrames([&](const std::vector<testserver::LoggedFrame>& frames) {
      for (const auto& f : frames) {
        if (f.bytes == frame) return true;
      }
      return false;
    });
  }

  // Leaves the writer blocked on a write the link cannot take: the server reads no more after
  // the small frame that a read it may have pending takes, and then one frame larger than
  // every socket buffer on the way is written.
  void BlockWriter(WsConnection& c) {
    // The stall has to come first, or the server would go on draining the link. 64 << 20 is 64
    // MiB, and an empty queue afterwards shows that the writer has taken the large frame in hand.
    server_->StallWebSocketReads(true);
    ASSERT_TRUE(c.Ack(1).has_value());
    ASSERT_TRUE(c.Send(Bytes(64 << 20, 0x33)).has_value());
    ASSERT_TRUE(Eventually([&] { return ConnTestPeer::Queued(c) == 0; }));
  }

  FakeClock clock_;
  FailingRandom failing_;
  // Mutable because Config is const yet its callback counts here, and atomic so that the callback
  // may run on a different thread from the test.
  mutable std::atomic<int> upgrades_{0};
  std::unique_ptr<TestServer> server_;
  ID16 user_{};
  ID16 device_{};
  std::string token_;
  int64_t marker_ = 1'000'000;
};

TEST_F(ConnTest, HandshakeHeadersFramesBothWaysAndStop) {
  auto conn = Started();
  auto before = Until(*conn, ConnState::kConnected);
  // Connecting is the sole event before connected; an error or a wait would show up here.
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].State, ConnState::kConnecting);
  EXPECT_EQ(conn->State(), ConnState::kConnected);

  ASSERT_EQ(WsRequests(), 1u);
  for (const auto& r : server_->Requests()) {
    if (r.path != "/v1/ws") continue;
    EXPECT_EQ(r.Header("X-NRVL-Platform"), "windows");
    EXPECT_EQ(r.Header("X-NRVL-Build"), "9.8.7");
    EXPECT_EQ(r.Header("Authorization"), "Bearer " + token_);
    EXPECT_EQ(r.Header("Sec-WebSocket-Extensions"), std::nullopt);
    EXPECT_EQ(r.Header("Sec-WebSocket-Protocol"), std::nullopt);
  }

  // Client frames, in queue order and byte for byte.
  ASSERT_TRUE(conn->Ack(1).has_value());
  // A negative number checks the two's complement encoding: -2 goes out as seven 0xff bytes and
  // 0xfe.
  ASSERT_TRUE(conn->Ack(-2).has_value());
  ASSERT_TRUE(conn->Send(Bytes{0xaa, 0xbb}).has_value());
  ASSERT_TRUE(conn->SendVoIP(Bytes{0xcc}).has_value());
  ASSERT_TRUE(server_->AwaitFrames([](const auto& f) { return f.size() == 4; }));
  const auto frames = server_->Frames();
  EXPECT_EQ(frames[0].bytes, (Bytes{0x02, 0, 0, 0, 0, 0, 0, 0, 0x01}));
  EXPECT_EQ(frames[1].bytes, (Bytes{0x02, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe}));
  EXPECT_EQ(frames[2].bytes, (Bytes{0x01, 0xaa, 0xbb}));
  EXPECT_EQ(frames[3].bytes, (Bytes{0x07, 0xcc}));
  // Neither is an envelope, so the server answers each with an Error frame.
  for (int i = 0; i < 2; ++i) {
    auto ev = Next(*conn);
    ASSERT_TRUE(ev && ev->Inbound);
    EXPECT_EQ(ev->Kind, ConnEventKind::kInbound);
    EXPECT_EQ(ev->Inbound->Type, wire::kFrameError);
    EXPECT_EQ(ev->Inbound->Code, 400);
  }

  // Server frames: a pong is dropped, an unknown type is an error and reading goes on.
  server_->SendFrame(BacklogFrame(7));
  // The pong leaves no event, so the error for 0x85 must directly follow the backlog event. The
  // last frame then proves that the unknown type did not end the connection.
  server_->SendFrame(Bytes{wire::kFramePong});
  server_->SendFrame(Bytes{0x85});
  server_->SendFrame(Bytes{wire::kFrameMomentsChanged});
  auto backlog = Next(*conn);
  ASSERT_TRUE(backlog && backlog->Inbound);
  EXPECT_EQ(backlog->Inbound->Type, wire::kFrameBacklog);
  EXPECT_EQ(backlog->Inbound->Pending, 7);
  auto bad = Next(*conn);
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->Kind, ConnEventKind::kError);
  EXPECT_EQ(bad->Err, "wire: 帧结构损坏: 未知帧类型 0x85");
  auto moments = Next(*conn);
  ASSERT_TRUE(moments && moments->Inbound);
  EXPECT_EQ(moments->Inbound->Type, wire::kFrameMomentsChanged);

  conn->Stop();
  auto stopped = Next(*conn);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->Kind, ConnEventKind::kState) << stopped->Err;
  EXPECT_EQ(stopped->State, ConnState::kStopped);
  EXPECT_FALSE(Next(*conn).has_value());  // the queue ends
  EXPECT_EQ(conn->State(), ConnState::kStopped);
  // Once stopped, the connection refuses frames with the same error as before Start.
  EXPECT_TRUE(conn->Ack(3).error().Is(kErrNotConnected));
  EXPECT_TRUE(server_->AwaitLiveWebSockets(0));
}

TEST_F(ConnTest, BackoffTableWithFailingRandom) {
  // The fault stays in force for every dial of this test, so the attempt number keeps rising.
  server_->AddFault(Fault::Status("/v1/ws", 503));
  auto conn = Started();
  const std::vector<Clock::Duration> table = {seconds(1),  seconds(2),  seconds(4),  seconds(8),
                                              seconds(16), seconds(32), seconds(60), seconds(60)};
  for (int i = 1; i <= 8; ++i) {
    // The attempt number in the waiting event is the count of failures in a row; attempt i waits
    // table[i - 1], so the fourth waits 8 s.
    auto before = Until(*conn, ConnState::kWaitingToReconnect, i);
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(before[0].State, ConnState::kConnecting);
    EXPECT_EQ(before[1].Kind, ConnEventKind::kError);
    EXPECT_THAT(before[1].Err, StartsWith("建立长连接失败（HTTP 503）: "));
    EXPECT_TRUE(conn->Send(Bytes{1}).error().Is(kErrNotConnected));
    EndWait(table[i - 1]);
  }
  // The ninth wait is entered but never run out, so Stop has to break it off. It is in the log as
  // well, hence nine sleeps of which eight are compared.
  Until(*conn, ConnState::kWaitingToReconnect, 9);
  conn->Stop();
  auto sleeps = LoopSleeps();
  ASSERT_EQ(sleeps.size(), 9u);
  EXPECT_EQ(std::vector<Clock::Duration>(sleeps.begin(), sleeps.begin() + 8), table);
}

TEST_F(ConnTest, WakeEndsTheWaitAndResetsTheCount) {
  server_->AddFault(Fault::Status("/v1/ws", 503));
  auto conn = Started();
  Until(*conn, ConnState::kWaitingToReconnect, 1);
  EndWait(seconds(1));
  Until(*conn, ConnState::kWaitingToReconnect, 2);
  EndWait(seconds(2));
  Until(*conn, ConnState::kWaitingToReconnect, 3);
  // Makes sure the wake-up reaches a loop that is really waiting, not one still on its way there.
  ASSERT_TRUE(clock_.AwaitSleepers(1));
  conn->Wake();
  // No time passes: the wake-up alone ends the wait, and the next failure counts from one.
  Until(*conn, ConnState::kConnecting);
  Until(*conn, ConnState::kWaitingToReconnect, 1);
  ASSERT_TRUE(clock_.AwaitSleepers(1));
  // The third wait is logged with its full 4 s although the wake-up cut it short. The final 1 s
  // shows the count starting over.
  EXPECT_EQ(LoopSleeps(),
            (std::vector<Clock::Duration>{seconds(1), seconds(2), seconds(4), seconds(1)}));
}

TEST_F(ConnTest, WakeBeforeHandshakeIsDroppedAndWakeWhileConnectedStaysPending) {
  auto conn = NewConn(Config(), Options());
  conn->Wake();
  conn->Start(Context::Background());
  Connected(*conn);
  server_->DropWebSockets();
  Until(*conn, ConnState::kWaitingToReconnect, 1);
  // The wake-up from before the handshake is gone: the loop really waits.
  EndWait(seconds(1));
  Connected(*conn);

  // Nothing is waiting while the link is up, so this wake-up is kept for the next back-off.
  conn->Wake();
  server_->DropWebSockets();
  // The handshake did not reset the count, so this is the second failure.
  Until(*conn, ConnState::kWaitingToReconnect, 2);
  // The pending wake-up ends this wait without the clock moving.
  Connected(*conn);
  EXPECT_EQ(LoopSleeps(), (std::vector<Clock::Duration>{seconds(1), seconds(2)}));
  // And it reset the count: the next failure waits one second again.
  server_->DropWebSockets();
  Until(*conn, ConnState::kWaitingToReconnect, 1);
}

TEST_F(ConnTest, NormalCloseReconnectsAtOnce) {
  for (uint16_t code : {1000, 1001}) {
    SCOPED_TRACE(code);
    // A clock for each round keeps the waits of the first code out of the log of the second.
    FakeClock clock;
    auto conn = Started(Config(), ConnOptions{.clock = &clock, .random = &failing_});
    Connected(*conn);
    server_->CloseWebSockets(code);
    auto before = Connected(*conn);
    ASSERT_EQ(before.size(), 1u);  // straight to connecting: no error, no wait
    EXPECT_EQ(before[0].State, ConnState::kConnecting);

    // The count was reset: the next failure waits one second.
    server_->DropWebSockets();
    Until(*conn, ConnState::kWaitingToReconnect, 1);
    ASSERT_TRUE(clock.AwaitSleepers(1));
    EXPECT_EQ(clock.SleepLog().back(), seconds(1));
    conn->Stop();
    // The old link must be gone before the next round, whose server calls act on whatever
    // connections are live.
    ASSERT_TRUE(server_->AwaitLiveWebSockets(0));
  }
}

TEST_F(ConnTest, BrokenConnectionsKeepCountingAfterHandshakes) {
  auto conn = Started();
  const Clock::Duration waits[] = {seconds(1), seconds(2), seconds(4)};
  for (int i = 1; i <= 3; ++i) {
    Connected(*conn);
    server_->DropWebSockets();
    // A successful handshake alone does not reset the count: the third drop is attempt 3 and waits
    // 4 s, not 1 s.
    auto before = Until(*conn, ConnState::kWaitingToReconnect, i);
    EXPECT_FALSE(Errors(before).empty());
    EndWait(waits[i - 1]);
  }
  Connected(*conn);
  EXPECT_EQ(LoopSleeps(), (std::vector<Clock::Duration>(std::begin(waits), std::end(waits))));
}

TEST_F(ConnTest, UnauthorizedHandshakeStopsTheLoop) {
  // Both ways to a 401 are tried: the server rejecting an unknown token, and a fault that answers
  // a good one with the same status.
  for (bool fault : {false, true}) {
    SCOPED_TRACE(fault);
    // WsRequests counts the logged requests, so the previous round's dial has to be cleared first.
    server_->ClearLogs();
    ConnConfig cfg = Config();
    int fault_id = 0;
    if (fault) {
      fault_id = server_->AddFault(Fault::Status("/v1/ws", 401));
    } else {
      cfg.Token = "not-a-token";
    }
    auto conn = Started(cfg, Options());
    auto first = Next(*conn);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->State, ConnState::kConnecting);
    auto auth = Next(*conn);
    ASSERT_TRUE(auth);
    EXPECT_EQ(auth->Kind, ConnEventKind::kAuthFailed);
    EXPECT_THAT(auth->Err, StartsWith("长连接鉴权被拒绝（HTTP 401）: "));
    auto stopped = Next(*conn);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->Kind, ConnEventKind::kState);
    EXPECT_EQ(stopped->State, ConnState::kStopped);
    EXPECT_FALSE(Next(*conn).has_value());
    // The loop has already ended by itself, and Stop must still return.
    conn->Stop();
    EXPECT_EQ(WsRequests(), 1u);  // no further dial
    EXPECT_EQ(upgrades_.load(), 0);
    if (fault) server_->RemoveFault(fault_id);
  }
}

TEST_F(ConnTest, UpgradeRequiredBy426AndByClose4006) {
  Fault refuse = Fault::Status("/v1/ws", 426);
  // Only the first dial is refused; the retry after one second must get through.
  refuse.times = 1;
  server_->AddFault(refuse);
  auto conn = Started();
  auto before = Until(*conn, ConnState::kWaitingToReconnect, 1);
  ASSERT_EQ(Errors(before).size(), 1u);
  EXPECT_THAT(Errors(before)[0], StartsWith("建立长连接失败（HTTP 426）: "));
  EXPECT_EQ(upgrades_.load(), 1);

  EndWait(seconds(1));
  Connected(*conn);
  server_->CloseWebSockets(4006);
  // Close code 4006 has the same effect as HTTP 426, and the handshake in between did not reset
  // the count, so this is attempt 2.
  before = Until(*conn, ConnState::kWaitingToReconnect, 2);
  ASSERT_EQ(Errors(before).size(), 1u);
  EXPECT_THAT(Errors(before)[0], HasSubstr("4006"));
  EXPECT_EQ(upgrades_.load(), 2);
  // It still retries after the back-off.
  EndWait(seconds(2));
  Connected(*conn);
}

TEST_F(ConnTest, ReadLimitIs524304Bytes) {
  auto conn = Started();
  Connected(*conn);
  Bytes largest = Frame(wire::kFrameDeliver, kMaxInboundMessage);
  PutU64BE(largest.data() + 1, 42);
  server_->SendFrame(largest);
  auto ev = Next(*conn);
  ASSERT_TRUE(ev && ev->Inbound);
  EXPECT_EQ(ev->Inbound->EnvID, 42);
  // The type byte and the eight-byte envelope number take 9 bytes of the message; the rest is the
  // envelope.
  EXPECT_EQ(ev->Inbound->Envelope.size(), kMaxInboundMessage - 9);

  server_->SendFrame(Frame(wire::kFrameDeliver, kMaxInboundMessage + 1));
  auto before = Until(*conn, ConnState::kWaitingToReconnect, 1);
  // One byte over the limit ends the connection. The single event is the error, so no truncated
  // frame was passed on.
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].Kind, ConnEventKind::kError);
  EXPECT_FALSE(before[0].Inbound.has_value());
}

TEST_F(ConnTest, AFullEventQueueHoldsTheReaderBackAndLosesNoFrame) {
  auto conn = Started();
  Connected(*conn);
  for (int i = 1; i <= 300; ++i) server_->SendFrame(BacklogFrame(i));
  // The queue holds 256 events, so 44 of the 300 frames have to wait outside it.
  ASSERT_TRUE(Eventually([&] { return conn->Events().size() == 256u; }));
  // The link stays up while the reader waits: a frame still goes out.
  ASSERT_TRUE(conn->Ack(77).has_value());
  EXPECT_TRUE(ServerGot(wire::AckFrame(77)));
  EXPECT_EQ(conn->Events().size(), 256u);
  // Popping frees room and lets the reader go on; the counts 1 to 300 arrive without a gap and in
  // order.
  for (int i = 1; i <= 300; ++i) {
    auto ev = Next(*conn);
    ASSERT_TRUE(ev && ev->Inbound) << i;
    EXPECT_EQ(ev->Inbound->Pending, i);
  }
  EXPECT_EQ(conn->Events().dropped(), 0u);
  EXPECT_EQ(conn->State(), ConnState::kConnected);
}

TEST_F(ConnTest, SixtyFifthQueuedFrameIsRefused) {
  auto conn = Started();
  Connected(*conn);
  BlockWriter(*conn);
  // The writer holds the large frame and the queue is empty, so all 64 places are free. Acks and
  // sends share them, and a frame beyond that is refused at once instead of blocking the caller.
  for (int i = 1; i <= 64; ++i) ASSERT_TRUE(conn->Ack(i).has_value()) << i;
  EXPECT_TRUE(conn->Ack(65).error().Is(kErrQueueFull));
  EXPECT_TRUE(conn->Send(Bytes{1}).error().Is(kErrQueueFull));
  // The writer is stuck in a write and the server never answers the close: Stop still ends.
  conn->Stop();
  EXPECT_EQ(conn->State(), ConnState::kStopped);
}

TEST_F(ConnTest, FrameQueuedBeforeADropIsWrittenAfterTheNextHandshake) {
  auto conn = Started();
  Connected(*conn);
  BlockWriter(*conn);
  const Bytes later = wire::AckFrame(777);
  ASSERT_TRUE(conn->Ack(777).has_value());
  // The drop has to come before the stall is lifted; otherwise the old connection could read on
  // and receive the queued frame itself.
  server_->DropWebSockets();
  server_->StallWebSocketReads(false);
  Until(*conn, ConnState::kWaitingToReconnect, 1);
  EndWait(seconds(1));
  Connected(*conn);
  EXPECT_TRUE(ServerGot(later));
}

TEST_F(ConnTest, WriterFailureOnAHalfOpenLinkLeadsToARedial) {
  ConnOptions opts = Options();
  // The write deadline runs in real time, not on the fake clock, so it is kept short here.
  opts.write_timeout = milliseconds(200);
  auto conn = Started(Config(), opts);
  Connected(*conn);
  // The server stays connected and silent: only the writer can notice.
  BlockWriter(*conn);
  auto before = Until(*conn, ConnState::kWaitingToReconnect, 1);
  EXPECT_THAT(Errors(before), ::testing::Contains(std::string(kErrWsWriteTimeout.text)));
  // Lifted before the redial, because Connected needs the server to read the marker frame.
  server_->StallWebSocketReads(false);
  EndWait(seconds(1));
  Connected(*conn);
  ASSERT_TRUE(conn->Ack(5).has_value());
  EXPECT_TRUE(ServerGot(wire::AckFrame(5)));
}

TEST_F(ConnTest, StopEndsWhenTheServerNeverAnswersTheClose) {
  auto conn = Started();
  Connected(*conn);
  // The server's read that may be pending already takes this frame, and then it reads no
  // more: the close message after it is never answered.
  server_->StallWebSocketReads(true);
  ASSERT_TRUE(conn->Ack(1).has_value());
  ASSERT_TRUE(Eventually([&] { return ConnTestPeer::Queued(*conn) == 0; }));
  // With no answer to the close message, Stop can end only by giving up on it.
  conn->Stop();
  Until(*conn, ConnState::kStopped);
  EXPECT_FALSE(Next(*conn).has_value());
}

TEST_F(ConnTest, PingEveryTwentyFiveSecondsAndPongIsDropped) {
  auto conn = Started();
  Connected(*conn);
  for (int round = 1; round <= 2; ++round) {
    ASSERT_TRUE(clock_.AwaitSleepers(1));  // the writer, waiting for its tick
    clock_.Advance(kPingInterval);
    ASSERT_TRUE(server_->AwaitFrames([&](const auto& frames) {
      // The count covers the whole log, so equality with round means exactly one ping for each
      // interval advanced.
      return std::count_if(frames.begin(), frames.end(),
                           [](const auto& f) { return f.bytes == wire::PingFrame(); }) == round;
    }));
  }
  // Both pongs were dropped: the next event is the frame sent after them.
  server_->SendFrame(Bytes{wire::kFrameMomentsChanged});
  auto ev = Next(*conn);
  ASSERT_TRUE(ev && ev->Inbound);
  EXPECT_EQ(ev->Inbound->Type, wire::kFrameMomentsChanged);
}

TEST_F(ConnTest, DialFailuresAreReportedAndRetried) {
  // A second authority signs this server's certificate, so the handshake fails although the server
  // itself works.
  auto foreign = testtls::TestAuthority::Create();
  ASSERT_TRUE(foreign.has_value());
  testserver::Options untrusted_opts;
  untrusted_opts.authority = *foreign;
  auto untrusted = TestServer::Start(untrusted_opts);
  ASSERT_TRUE(untrusted.has_value());

  ConnConfig bad_header = Config();
  // The line break would end the header and start another one, so the dial has to be refused
  // before anything is sent.
  bad_header.Build = "1.0\r\nX-Injected: 1";
  struct Case {
    std::string name;
    ConnConfig cfg;
    std::string_view want;
    bool tls = false;  // the failure is the server's certificate
  };
  auto with_url = [&](std::string url) {
    ConnConfig c = Config();
    c.URL = std::move(url);
    return c;
  };
  const Case cases[] = {
      {"plain ws to a remote host", with_url("ws://example.com/v1/ws"),
       endpoint::kErrPlainTextRemote.text},
      {"untrusted certificate", with_url((*untrusted)->WsUrl()), kErrCertUnknownAuthority.text,
       true},
      {"line break in a header", bad_header, kErrWsBadHeader.text},
      {"not a WebSocket URL", with_url("https://127.0.0.1:1/v1/ws"), kErrWsBadURL.text},
      {"unparsable URL", with_url("wss://a b/v1/ws"), endpoint::kErrBadURL.text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    auto conn = Started(c.cfg, ConnOptions{.clock = &clock, .random = &failing_});
    auto before = Until(*conn, ConnState::kWaitingToReconnect, 1);
    ASSERT_EQ(Errors(before).size(), 1u);
    // No HTTP status appears in the prefix, unlike after a 503, because none of these dials
    // received a reply to an upgrade.
    EXPECT_THAT(Errors(before)[0], StartsWith("建立长连接失败: "));
    EXPECT_THAT(Errors(before)[0], HasSubstr(c.want));
    for (const ConnEvent& e : before) {
      // The flag must be set for the certificate failure and stay clear for the other cases.
      if (e.Kind == ConnEventKind::kError) EXPECT_EQ(e.TLS, c.tls);
    }
    conn->Stop();
  }
  // Each case failed before an upgrade request could reach the fixture's server.
  EXPECT_EQ(WsRequests(), 0u);

  // Plain ws is allowed to a loopback host: the dial gets as far as the TLS-only server.
  FakeClock clock;
  auto conn = Started(with_url("ws://127.0.0.1:" + std::to_string(server_->Port()) + "/v1/ws"),
                      ConnOptions{.clock = &clock, .random = &failing_});
  auto before = Until(*conn, ConnState::kWaitingToReconnect, 1);
  ASSERT_EQ(Errors(before).size(), 1u);
  // Some error is expected, as the server speaks only TLS, but not the one that refuses plain text
  // to remote hosts.
  EXPECT_THAT(Errors(before)[0], ::testing::Not(HasSubstr(endpoint::kErrPlainTextRemote.text)));
}

}  // namespace
}  // namespace norvalet::transport

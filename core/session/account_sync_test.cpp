/*
 * Checks when account-sync rounds start, how requests are joined, how rounds are ended, and what a
 * device sends to wake the account's other devices. Most tests put HeldRounds in place of the real
 * round, so that they can act at a known point while a round is running. They wait for the round
 * to begin, act, let it go or cancel it, and then wait for the task to end before they count. The
 * tests that ring other devices look at the requests and frames logged by the test server instead.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/clock.h"
#include "core/base/context.h"
#include "core/base/log.h"
#include "core/base/random.h"
#include "core/e2ee/ids.h"
#include "core/session/account_sync.h"
#include "core/session/client.h"
#include "core/session/connection.h"
#include "core/session/send.h"
#include "core/session/session_test_util.h"
#include "core/session/test_seams.h"
#include "core/transport/websocket.h"
#include "core/wire/envelope.h"
#include "core/wire/frames.h"
#include "core/wire/header.h"
#include "testing/support/wait.h"

namespace norvalet::session {

namespace {

using namespace std::chrono_literals;
using testing::Device;
using testing::SessionEnv;
using testing::TestContext;

// Rounds that block until the test lets them go (or their context ends), counted as they begin.
class HeldRounds {
 public:
  // The function holds a pointer to this object, which therefore has to outlive every round that
  // the client runs with it.
  std::function<Status(const Context&)> Round() {
    return [this](const Context& ctx) { return Run(ctx); };
  }
  // The result of the rounds let go from now on (cancelled rounds always fail).
  void SetResult(Status st) {
    std::lock_guard lock(mu_);
    result_ = std::move(st);
  }
  // n counts all rounds since construction, so a round that began before the call counts too. The
  // ten seconds only limit how long a failing test hangs.
  bool AwaitStarted(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return started_ >= n; });
  }
  // Lets the round that runs now go (at most one runs at a time).
  void Release() {
    // Only rounds that have already begun are let go. With started_ at 1 this sets released_ to 1,
    // and a second round, numbered 2, still blocks. Call AwaitStarted first, or the release has no
    // effect on the round to come.
    std::lock_guard lock(mu_);
    released_ = started_;
    cv_.notify_all();
  }
  int started() {
    std::lock_guard lock(mu_);
    return started_;
  }
  // The index starts at 0, so context(1) belongs to the second round. That round must have begun,
  // or at() throws.
  Context context(size_t i) {
    std::lock_guard lock(mu_);
    return contexts_.at(i);
  }

 private:
  Status Run(const Context& ctx) {
    // Registered before mu_ is taken: an ended context calls back at once, on this thread.
    DoneRegistration reg = ctx.OnDone([this] {
      // The context ends without mu_ being held. Taking the lock before notifying keeps the
      // wake-up from falling between the waiter's check of ctx.Done() and its going to sleep,
      // where it would be lost.
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
    // Declared after reg, so it is released before reg is destroyed and a callback still running
    // at that moment can get mu_.
    std::unique_lock lock(mu_);
    const int me = ++started_;
    contexts_.push_back(ctx);
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_ >= me || ctx.Done(); });
    // Checked before the result, so a round that was both let go and cancelled reports the
    // cancellation.
    if (ctx.Done()) return ctx.Check();
    return result_;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  int started_ = 0;
  int released_ = 0;
  std::vector<Context> contexts_;
  Status result_ = Ok();
};

// Spins (never sleeps) until pred holds; false after the time-out.
using testsupport::Eventually;

using testing::RandomID;

// Three requests arrive while the first round is held, and they share one further round: two
// rounds in all, not four.
TEST(AccountSyncRun, RequestsDuringARoundGiveExactlyOneMoreRound) {
  SessionEnv env;
  auto dev = env.NewDevice("run");
  HeldRounds rounds;
  dev->client->account_sync().SetAccountSyncRoundForTest(rounds.Round());
  const Context ctx = TestContext();

  dev->client->account_sync().StartAccountSync(ctx);
  // Makes sure that the requests below fall inside the first round and not before it.
  ASSERT_TRUE(rounds.AwaitStarted(1));
  for (int i = 0; i < 3; ++i) dev->client->account_sync().StartAccountSync(ctx);
  rounds.Release();
  ASSERT_TRUE(rounds.AwaitStarted(2));
  rounds.Release();
  dev->client->account_sync().WaitAccountSync();
  // Read after the task has ended, when no further round can come from the earlier requests.
  EXPECT_EQ(rounds.started(), 2);
  // The task ends its own context (right after it signals its end), never the caller's.
  EXPECT_TRUE(rounds.context(1).WaitFor(10s));
  EXPECT_FALSE(ctx.Done());

  // A request after the task ended starts a new one.
  dev->client->account_sync().StartAccountSync(ctx);
  ASSERT_TRUE(rounds.AwaitStarted(3));
  rounds.Release();
  dev->client->account_sync().WaitAccountSync();
  EXPECT_EQ(rounds.started(), 3);
}

TEST(AccountSyncRun, WaitAndStopReturnAtOnceWhenNoRoundRuns) {
  SessionEnv env;
  auto dev = env.NewDevice("idle");
  HeldRounds rounds;
  dev->client->account_sync().SetAccountSyncRoundForTest(rounds.Round());

  // With no task there is nothing to wait for or cancel; neither call may block, and neither may
  // start a task.
  dev->client->account_sync().WaitAccountSync();
  dev->client->account_sync().StopAccountSync();
  EXPECT_FALSE(AccountSyncSeam::EverStarted(*dev->client));

  dev->client->account_sync().StartAccountSync(TestContext());
  ASSERT_TRUE(rounds.AwaitStarted(1));
  rounds.Release();
  dev->client->account_sync().WaitAccountSync();
  // Both again after the task ended: the old cancel function is harmless.
  dev->client->account_sync().StopAccountSync();
  dev->client->account_sync().WaitAccountSync();
  EXPECT_EQ(rounds.started(), 1);
}

TEST(AccountSyncRun, EndingTheRoundDropsThePendingOne) {
  // Stopping cancels the task's own context; ending the caller's context cancels it too.
  const std::vector<std::pair<std::string, bool>> cases = {{"stop", true}, {"caller", false}};
  for (const auto& [name, by_stop] : cases) {
    SCOPED_TRACE(name);
    SessionEnv env;
    auto dev = env.NewDevice(name);
    HeldRounds rounds;
    dev->client->account_sync().SetAccountSyncRoundForTest(rounds.Round());
    // Each case has its own cancellable context, so that ending it leaves the other case alone.
    auto [ctx, cancel] = WithCancel(TestContext());

    dev->client->account_sync().StartAccountSync(ctx);
    ASSERT_TRUE(rounds.AwaitStarted(1));
    // Leaves a second round pending, which must not run once the first is cancelled.
    dev->client->account_sync().StartAccountSync(ctx);
    if (by_stop) {
      dev->client->account_sync().StopAccountSync();
    } else {
      // Cancelling only ends the context, so the wait is needed to let the task finish before the
      // rounds are counted.
      cancel();
      dev->client->account_sync().WaitAccountSync();
    }
    // Release was not called, so the held round can only have ended through its context. A pending
    // round that was kept would make this 2.
    EXPECT_EQ(rounds.started(), 1);
    EXPECT_TRUE(rounds.context(0).Done());

    // The next request is a fresh task with a live context.
    auto [next_ctx, next_cancel] = WithCancel(TestContext());
    dev->client->account_sync().StartAccountSync(next_ctx);
    ASSERT_TRUE(rounds.AwaitStarted(2));
    EXPECT_FALSE(rounds.context(1).Done());
    rounds.Release();
    dev->client->account_sync().WaitAccountSync();
    EXPECT_EQ(rounds.started(), 2);
    next_cancel();
    cancel();
  }
}

// A round that fails by itself leaves one log line, while a round ended by StopAccountSync leaves
// none.
TEST(AccountSyncRun, AFailedRoundIsLoggedUnlessCancelled) {
  std::mutex mu;
  std::vector<std::string> records;
  log::SetDebug(true);
  log::SetSink([&](std::string_view line) {
    if (line.find("账号同步未完成，保留账本待重试") == std::string_view::npos) return;
    std::lock_guard lock(mu);
    records.emplace_back(line);
  });
  auto count = [&] {
    std::lock_guard lock(mu);
    return records.size();
  };

  {
    // The inner scope destroys the device before the sink is removed and before the captured mutex
    // and list go away.
    SessionEnv env;
    auto dev = env.NewDevice("fail");
    HeldRounds rounds;
    rounds.SetResult(Fail(Error("round-broke")));
    dev->client->account_sync().SetAccountSyncRoundForTest(rounds.Round());

    dev->client->account_sync().StartAccountSync(TestContext());
    ASSERT_TRUE(rounds.AwaitStarted(1));
    rounds.Release();
    dev->client->account_sync().WaitAccountSync();
    ASSERT_EQ(count(), 1u);
    EXPECT_NE(records[0].find("round-broke"), std::string::npos) << records[0];

    dev->client->account_sync().StartAccountSync(TestContext());
    ASSERT_TRUE(rounds.AwaitStarted(2));
    dev->client->account_sync().StopAccountSync();
    // The stopped round returns its context's error instead of "round-broke", so the count stays
    // at the one line of the first round.
    EXPECT_EQ(count(), 1u);
  }
  log::SetSink({});
  log::SetDebug(false);
}

// Time comes from the fake clock, so the test steps through the five-minute intervals without
// waiting for them.
TEST(AccountSyncHeartbeat, StartsARoundEveryFiveMinutesOnlyWhileConnected) {
  SessionEnv env;
  FakeClock clock;
  auto dev = env.NewDevice("heartbeat", ClientOptions{.clock = &clock});
  HeldRounds rounds;
  dev->client->account_sync().SetAccountSyncRoundForTest(rounds.Round());

  auto [ctx, cancel] = WithCancel(TestContext());
  // AccountSyncHeartbeat keeps running until its context ends, so it needs a thread of its own.
  std::thread heartbeat(
      [&, hb_ctx = ctx] { dev->client->account_sync().AccountSyncHeartbeat(hb_ctx); });
  // One more entry in the sleep log, with one sleeper, means that the last tick has been dealt
  // with and the heartbeat is asleep again. Only then can a test say that the tick started
  // nothing, or advance the clock without getting ahead of the next sleep.
  auto asleep_after = [&](size_t sleeps) {
    return Eventually([&] { return clock.SleepLog().size() == sleeps && clock.Sleepers() == 1; });
  };

  // The first tick comes five minutes after the start; without a connection it does nothing.
  ASSERT_TRUE(asleep_after(1));
  clock.Advance(5min - 1ms);
  clock.Advance(1ms);
  ASSERT_TRUE(asleep_after(2));
  EXPECT_FALSE(AccountSyncSeam::EverStarted(*dev->client));

  // A connection that is not connected does not count either.
  auto idle = transport::NewConn(
      transport::ConnConfig{.Platform = "windows", .URL = env.server().WsUrl(), .Token = "unused"});
  ConnectionSeam::SetConnection(*dev->client, idle);
  clock.Advance(5min);
  ASSERT_TRUE(asleep_after(3));
  EXPECT_FALSE(AccountSyncSeam::EverStarted(*dev->client));

  // A connected one does.
  const std::string token = env.server().IssueToken(RandomID(), RandomID());
  auto conn = transport::NewConn(
      transport::ConnConfig{.Platform = "windows", .URL = env.server().WsUrl(), .Token = token});
  conn->Start(ctx);
  for (;;) {
    // Other events may come first, so they are read until the connected state shows up. An empty
    // result means that no event came before the context ended.
    std::optional<transport::ConnEvent> ev = conn->Events().Pop(ctx);
    ASSERT_TRUE(ev.has_value()) << "the connection never came up";
    if (ev->Kind == transport::ConnEventKind::kState &&
        ev->State == transport::ConnState::kConnected) {
      break;
    }
  }
  ConnectionSeam::SetConnection(*dev->client, conn);
  clock.Advance(5min);
  ASSERT_TRUE(rounds.AwaitStarted(1));
  // The heartbeat goes back to sleep while the first round is still held, so a slow round does not
  // delay the next tick.
  ASSERT_TRUE(asleep_after(4));
  rounds.Release();
  dev->client->account_sync().WaitAccountSync();

  clock.Advance(5min);
  ASSERT_TRUE(rounds.AwaitStarted(2));
  rounds.Release();
  dev->client->account_sync().WaitAccountSync();
  for (const Clock::Duration& d : clock.SleepLog()) EXPECT_LE(d, Clock::Duration(5min));

  // The thread has to be joined before it is destroyed. The connection is taken out of the client
  // before it is stopped, so the client is not left with a stopped one.
  cancel();
  heartbeat.join();
  ConnectionSeam::SetConnection(*dev->client, nullptr);
  conn->Stop();
  EXPECT_EQ(rounds.started(), 2);
}

// A bump counts only when its sender is the device's own user. The device without an identity is
// given a real user's ID, so that it is the lack of an identity that keeps the round from
// starting.
TEST(HandleSyncBump, StartsARoundOnlyForTheOwnUser) {
  SessionEnv env;
  auto account = env.NewAccount("bump");
  auto bare = env.NewDevice("bare");
  struct Case {
    std::string name;
    Device* device;
    std::function<ID16()> sender;
    bool starts;
  };
  // The two cases on the account's device keep this order: the check asks whether a task was ever
  // started on that client, so the case that starts one comes last.
  const std::vector<Case> cases = {
      {"another user", account.get(), [] { return RandomID(); }, false},
      {"no identity", bare.get(), [&] { return account->user(); }, false},
      {"own user", account.get(), [&] { return account->user(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldRounds rounds;
    c.device->client->account_sync().SetAccountSyncRoundForTest(rounds.Round());
    c.device->client->account_sync().HandleSyncBump(TestContext(), c.sender());
    EXPECT_EQ(AccountSyncSeam::EverStarted(*c.device->client), c.starts);
    if (c.starts) {
      ASSERT_TRUE(rounds.AwaitStarted(1));
      rounds.Release();
    }
    c.device->client->account_sync().WaitAccountSync();
    // rounds lives for one turn of the loop only, so the client must let go of the function that
    // points to it.
    c.device->client->account_sync().SetAccountSyncRoundForTest({});
  }
}

TEST(RingSyncBump, WithoutAConnectionNothingIsAskedOrSent) {
  SessionEnv env;
  auto first = env.NewAccount("quiet");
  // A second device gives the first one somebody to wake, so that the silence can only come from
  // the missing connection.
  auto second = env.AddDevice(*first, "quiet-2");
  // Setting up the two devices makes requests of its own, which would hide the result.
  env.server().ClearLogs();
  first->client->account_sync().RingSyncBump(TestContext());
  EXPECT_TRUE(env.server().Requests().empty());
  EXPECT_TRUE(env.server().Frames().empty());
}

TEST(RingSyncBump, WakesTheAccountsOtherDevicesInTheNoteToSelfConversation) {
  SessionEnv env;
  auto first = env.NewAccount("ring");
  auto second = env.AddDevice(*first, "ring-2");
  const Context ctx = TestContext();
  ASSERT_TRUE(first->client->connection().Connect(ctx).has_value());
  ASSERT_TRUE(first->AwaitEventOf<ConnStateChanged>(
      [](const ConnStateChanged& e) { return e.state == transport::ConnState::kConnected; }));

  first->client->account_sync().RingSyncBump(ctx);

  const ID16 own = first->user();
  std::optional<wire::Header> header;
  std::vector<ID16> wrapped;
  // The predicate gets the frames logged so far and passes over those from other devices, of other
  // kinds, or with a header of another class. The first match is copied out for the checks below.
  ASSERT_TRUE(env.server().AwaitFrames([&](const std::vector<testserver::LoggedFrame>& frames) {
    for (const testserver::LoggedFrame& f : frames) {
      if (f.device != first->device() || f.bytes.empty() || f.bytes[0] != wire::kFrameSend) {
        continue;
      }
      // The first byte is the frame's kind; the envelope starts after it.
      const ByteView body = ByteView(f.bytes).subspan(1);
      Result<wire::Envelope> env_parsed = wire::ParseEnvelope(body);
      if (!env_parsed) continue;
      Result<wire::Header> h = wire::ParseHeader(env_parsed->Hdr);
      if (!h || h->Class != wire::kClassTransient) continue;
      header = *h;
      wrapped.clear();
      for (const wire::Wrap& w : env_parsed->Wraps) wrapped.push_back(w.DeviceID);
      return true;
    }
    return false;
  }));
  // A conversation with oneself has the own user ID on both sides.
  EXPECT_EQ(header->ConversationID, e2ee::ConversationID(own, own));
  EXPECT_EQ(header->Flags & wire::kFlagHasPush, 0);
  // The key is wrapped for the other device alone; the sending device is not among the receivers.
  EXPECT_EQ(wrapped, std::vector<ID16>{second->device()});
  // Waits until this very message is accepted, so that disconnecting does not cut off the send.
  EXPECT_TRUE(first->AwaitEventOf<MessageAccepted>(
      [&](const MessageAccepted& e) { return e.msg_id == header->MessageID; }));
  first->client->connection().Disconnect();
}

}  // namespace
}  // namespace norvalet::session

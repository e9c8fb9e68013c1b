/*
 * Checks the translation of link errors, the conversion of the await timeout, and the link
 * handlers on a device that has no account yet. The waiting tests run the blocking call in its own
 * task while the test moves a fake clock, so minutes or years pass without real waiting. Each step
 * of the clock must come after the call has gone to sleep, or the step would be lost on it.
 */
#include "core/rpc/handlers_link.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <limits>
#include <optional>

#include "core/rpc/handlers_test_util.h"
#include "core/session/device_link.h"
#include "core/session/errors.h"
#include "core/session/link_authorization.h"
#include "testing/support/wait.h"

namespace norvalet::rpc::testing {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using session::LinkAuthorization;

TEST(TranslateLinkTest, LinkRefusalsAreBadRequestsAndTheTimeoutIsRetryable) {
  struct Case {
    const ErrorKind* kind;
    std::string_view code;
    bool retryable;
  };
  const Case cases[] = {
      {&session::kErrAccountPresent, kCodeBadRequest, false},
      {&session::kErrNoLinkInProgress, kCodeBadRequest, false},
      {&session::kErrLinkNotAuthorized, kCodeBadRequest, false},
      {&LinkAuthorization::kErrLinkOptionsChanged, kCodeBadRequest, false},
      {&LinkAuthorization::kErrLinkPending, kCodeBadRequest, false},
      {&LinkAuthorization::kErrLinkQRUnreadable, kCodeBadRequest, false},
      {&LinkAuthorization::kErrLinkPeerTooOld, kCodeBadRequest, false},
      {&LinkAuthorization::kErrLinkQRUsed, kCodeBadRequest, false},
      {&session::kErrLinkMismatch, kCodeBadRequest, false},
      {&session::kErrLinkTimeout, kCodeNetwork, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind->text);
    // The kind lies two levels deep, beside an unrelated error, so the translation has to search
    // the whole tree and still report the outermost text.
    const Error wrapped = Wrap("外层", Join(Error(*c.kind), Error("原因")));
    const RpcError got = TranslateLink(wrapped);
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(got.retryable, c.retryable);
    EXPECT_EQ(got.msg, wrapped.Text());
  }
  // A kind outside the link's own list must come out exactly as the general translation gives it.
  const Error other = Wrap("外层", Error(session::kErrNoIdentity));
  EXPECT_EQ(TranslateLink(other), Translate(other));
}

TEST(LinkAwaitTimeoutTest, SecondsSaturateAtTheLongestDuration) {
  // The largest whole number of seconds a duration can hold. It converts exactly, and kFits + 1 is
  // the first value to saturate.
  constexpr int64_t kFits = std::numeric_limits<Clock::Duration::rep>::max() / 1'000'000'000;
  struct Case {
    int64_t seconds;
    Clock::Duration want;
  };
  const Case cases[] = {
      {0, Clock::Duration::zero()},
      {-7, Clock::Duration::zero()},
      {5, 5s},
      {kFits, std::chrono::seconds(kFits)},
      {kFits + 1, Clock::Duration::max()},
      {std::numeric_limits<int64_t>::max(), Clock::Duration::max()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(LinkAwaitTimeout(c.seconds), c.want);
  }
}

// The clock is declared first and so destroyed last, since the device made in SetUp holds a
// pointer to it.
class LinkHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session::ClientOptions options;
    options.clock = &clock_;
    n_ = env_.NewDevice("newpc", options);
    host_ = std::make_unique<Host>(*n_);
    deps_.emplace(HostDeps{*n_->client, *n_->store, n_->dir, ""});
    RegisterLinkHandlers(host_->server(), *deps_);
  }

  // Calls method in a task of its own and moves the fake clock on by step each time the wait
  // sleeps, until the call answers.
  std::expected<Json, RpcError> CallWaiting(std::string_view method, const Json& params,
                                            Clock::Duration step) {
    // Counted before the task starts, so that its first sleep is seen as new.
    size_t sleeps = clock_.SleepLog().size();
    auto call = std::async(std::launch::async, [&] { return host_->Call(method, params); });
    auto ready = [&] { return call.wait_for(0ms) == std::future_status::ready; };
    while (!ready()) {
      // A longer log shows that a new sleep began, and a current sleeper shows that it has not
      // ended. Both are needed before the clock may move.
      const bool next = testsupport::Eventually(
          [&] { return ready() || (clock_.SleepLog().size() > sleeps && clock_.Sleepers() > 0); });
      if (!next || ready()) break;
      // Updated before the clock moves. Taken afterwards, the count could already include the next
      // sleep, and the loop would wait for one more that does not come.
      sleeps = clock_.SleepLog().size();
      clock_.Advance(step);
    }
    // Blocks until the call answers, also after the loop gave up.
    return call.get();
  }

  FakeClock clock_;
  session::testing::SessionEnv env_;
  std::unique_ptr<session::testing::Device> n_;
  std::unique_ptr<Host> host_;
  std::optional<HostDeps> deps_;
};

TEST_F(LinkHandlersTest, BeginAnswersTheOfferAndRefusalsAreBadRequests) {
  // Nothing has begun yet, and cancel still answers ok.
  EXPECT_EQ(host_->Call("device.link.cancel"), OkAnswer());

  const RpcError no_link = ErrorOf(host_->Call("device.link.await"));
  EXPECT_EQ(no_link.code, kCodeBadRequest);
  EXPECT_EQ(no_link.msg, session::kErrNoLinkInProgress.text);

  auto offer = host_->Call("device.link.begin");
  ASSERT_TRUE(offer.has_value()) << offer.error().Text();
  EXPECT_THAT((*offer)["qr"].get<std::string>(), ::testing::StartsWith("norvalet-link:1:"));
  EXPECT_THAT((*offer)["sessionId"].get<std::string>(), ::testing::MatchesRegex("[0-9a-f]{32}"));
  EXPECT_THAT((*offer)["deviceId"].get<std::string>(), ::testing::MatchesRegex("[0-9a-f]{32}"));
  EXPECT_EQ((*offer)["expiresIn"], 600);

  const RpcError early = ErrorOf(host_->Call("device.link.adopt"));
  EXPECT_EQ(early.code, kCodeBadRequest);
  EXPECT_EQ(early.msg, session::kErrLinkNotAuthorized.text);

  // An offer is open at this point, so the refusal is due to the timeout being a string instead of
  // a number.
  const RpcError bad = ErrorOf(host_->Call("device.link.await", Json{{"timeoutSeconds", "5"}}));
  EXPECT_EQ(bad.code, kCodeBadRequest);
}

TEST_F(LinkHandlersTest, AwaitTimesOutAsARetryableNetworkFailure) {
  ASSERT_TRUE(host_->Call("device.link.begin").has_value());
  const Clock::TimePoint started = clock_.Now();
  const RpcError timeout =
      ErrorOf(CallWaiting("device.link.await", Json{{"timeoutSeconds", 5}}, 2s));
  EXPECT_EQ(timeout.code, kCodeNetwork);
  EXPECT_TRUE(timeout.retryable);
  EXPECT_EQ(timeout.msg, session::kErrLinkTimeout.text);
  // The clock moves in steps of 2 seconds: at 4 the 5 seconds are not over, at 6 they are. The
  // call thus ends on the third step.
  EXPECT_EQ(clock_.Now() - started, 6s);
}

// The largest count of seconds becomes the longest duration. If adding it to the present time
// overflowed, the wait could end at once.
TEST_F(LinkHandlersTest, AnEnormousTimeoutWaitsUntilCancelled) {
  ASSERT_TRUE(host_->Call("device.link.begin").has_value());
  auto call = std::async(std::launch::async, [&] {
    return host_->Call("device.link.await",
                       Json{{"timeoutSeconds", std::numeric_limits<int64_t>::max()}});
  });
  ASSERT_TRUE(clock_.AwaitSleepers(1));
  // A hundred years go far beyond the offer's 600 seconds, yet the call goes on waiting because
  // the given timeout replaces the link window.
  clock_.Advance(24h * 365 * 100);
  // A second entry in the log proves that the call woke, looked again and went back to sleep, so
  // the check below is not made too early.
  ASSERT_TRUE(testsupport::Eventually([&] { return clock_.SleepLog().size() >= 2; }));
  EXPECT_NE(call.wait_for(0ms), std::future_status::ready);

  EXPECT_EQ(host_->Call("device.link.cancel"), OkAnswer());
  // The call is still asleep after the cancel. Moving the clock on ends that sleep, and the call
  // then finds no link in progress, which is a refusal and not a time-out.
  ASSERT_TRUE(clock_.AwaitSleepers(1));
  clock_.Advance(2s);
  const RpcError ended = ErrorOf(call.get());
  EXPECT_EQ(ended.code, kCodeBadRequest);
  EXPECT_EQ(ended.msg, session::kErrNoLinkInProgress.text);
}

}  // namespace
}  // namespace norvalet::rpc::testing

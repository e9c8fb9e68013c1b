// The selector probing two loopback messaging servers over real TLS with the HTTPS health probe,
// on a fake clock.
#include "core/transport/health_probe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "core/transport/routes_test_util.h"
#include "testing/server/test_server.h"
#include "testing/tls/test_authority.h"

namespace norvalet::transport {
namespace {

using endpoint::Candidates;
using endpoint::kChoiceLifetime;
using endpoint::kErrNoEndpoint;
using endpoint::kFailureMark;
using endpoint::Selector;
using endpoint::SelectorOptions;
using testserver::Fault;
using testserver::Health;
using testserver::TestServer;

using routes_test::Probes;
using routes_test::StartServer;

// Runs the endpoint selector against a primary and a fallback server on loopback, with real HTTPS
// probes but a clock that moves only when a test advances it. Tests change a server's health or
// faults, call Select, and check both the URL chosen and how many probes each server saw, which
// separates a cached choice from a fresh one. The probe counts are differences taken around one
// Select, so earlier probes in the same test do not disturb them.
class SelectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    primary_ = StartServer();
    fallback_ = StartServer();
    ASSERT_TRUE(primary_ && fallback_);
    selector_ = std::make_unique<Selector>(
        std::vector<std::string>{primary_->BaseUrl(), fallback_->BaseUrl() + "/"},
        SelectorOptions{.clock = &clock_, .probe = HttpsHealthProbe()});
  }
  std::string Primary() const { return primary_->BaseUrl(); }
  // The trailing slash is part of the expected value: the selector hands a listed candidate back
  // as it was given.
  std::string Fallback() const { return fallback_->BaseUrl() + "/"; }

  // Select, and the probes each server saw during it.
  struct Outcome {
    Result<std::string> chosen;
    size_t primary_probes, fallback_probes;
  };
  Outcome Select(const Context& ctx = Context::Background()) {
    const size_t p = Probes(*primary_), f = Probes(*fallback_);
    auto chosen = selector_->Select(ctx);
    return {std::move(chosen), Probes(*primary_) - p, Probes(*fallback_) - f};
  }
  // The ASSERT here ends only this helper, not the calling test, so later steps still run after a
  // failed selection.
  void ExpectChosen(const Outcome& o, const std::string& want, size_t primary_probes,
                    size_t fallback_probes) {
    ASSERT_TRUE(o.chosen.has_value()) << o.chosen.error().Text();
    EXPECT_EQ(*o.chosen, want);
    EXPECT_EQ(o.primary_probes, primary_probes);
    EXPECT_EQ(o.fallback_probes, fallback_probes);
  }

  // Declared before selector_, which keeps a pointer to it: members are destroyed in reverse
  // order, so the clock outlives the selector.
  FakeClock clock_;
  std::unique_ptr<TestServer> primary_, fallback_;
  std::unique_ptr<Selector> selector_;
};

TEST_F(SelectorTest, HealthyPrimaryIsKeptFor30Seconds) {
  ExpectChosen(Select(), Primary(), 1, 0);
  clock_.Advance(std::chrono::seconds(29));
  // This reuse does not extend the choice. If it did, the Select one second later would find it 1
  // s old and send no probe.
  ExpectChosen(Select(), Primary(), 0, 0);
  clock_.Advance(std::chrono::seconds(1));  // exactly 30 s: the choice has run out
  ExpectChosen(Select(), Primary(), 1, 0);
}

TEST_F(SelectorTest, UnhealthyAnswersMoveToTheFallback) {
  struct Case {
    std::string name;
    std::function<void(TestServer&)> spoil;
  };
  // Each entry fails a different check: the size case because the JSON value does not end within
  // the limit, the text case because "ok" must be a boolean, and the redirect because only status
  // 200 counts, even with a healthy body.
  const std::vector<Case> cases = {
      {"ok false", [](TestServer& s) { s.SetHealth(Health::kNotOk); }},
      {"body over 4096 bytes", [](TestServer& s) { s.SetHealth(Health::kOversized); }},
      {"status 503", [](TestServer& s) { s.AddFault(Fault::Status("/healthz", 503)); }},
      {"200 without JSON", [](TestServer& s) { s.AddFault(Fault::Status("/healthz", 200, "ok")); }},
      {"ok as text",
       [](TestServer& s) { s.AddFault(Fault::Status("/healthz", 200, R"({"ok":"true"})")); }},
      {"redirect",
       [](TestServer& s) { s.AddFault(Fault::Status("/healthz", 302, R"({"ok":true})")); }},
      {"dropped", [](TestServer& s) { s.AddFault(Fault::Drop("/healthz")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    primary_->SetHealth(Health::kOk);
    primary_->ClearFaults();
    // A new selector per case, since the previous round ends with the primary cached and would
    // answer without probing.
    selector_ =
        std::make_unique<Selector>(std::vector<std::string>{Primary(), Fallback()},
                                   SelectorOptions{.clock = &clock_, .probe = HttpsHealthProbe()});
    c.spoil(*primary_);
    ExpectChosen(Select(), Fallback(), 1, 1);
    // The fallback's choice is cached like any other; the failed probe left no mark.
    ExpectChosen(Select(), Fallback(), 0, 0);
    primary_->SetHealth(Health::kOk);
    primary_->ClearFaults();
    clock_.Advance(kChoiceLifetime);
    ExpectChosen(Select(), Primary(), 1, 0);
  }
}

TEST_F(SelectorTest, FailureMarksLast15Seconds) {
  ExpectChosen(Select(), Primary(), 1, 0);
  selector_->Failed(Primary());
  ExpectChosen(Select(), Fallback(), 0, 1);

  // 14.999 s later the primary is still skipped (the fallback's failure ends its choice).
  clock_.Advance(kFailureMark - std::chrono::milliseconds(1));
  // Marks the fallback at 14.999 s, while the primary's mark from 0 s still has 1 ms to run, so
  // for that moment both are marked.
  selector_->Failed(Fallback());
  auto both = Select();
  ASSERT_FALSE(both.chosen.has_value());
  EXPECT_TRUE(both.chosen.error().Is(kErrNoEndpoint));
  EXPECT_EQ(both.chosen.error().Text(), "主备服务器均不可达");
  EXPECT_EQ(both.primary_probes + both.fallback_probes, 0u);  // nothing probed

  clock_.Advance(std::chrono::milliseconds(1));
  ExpectChosen(Select(), Primary(), 1, 0);  // the primary's mark has run out; first again
}

TEST_F(SelectorTest, FailedEndsTheChoiceWhicheverURLItNames) {
  ExpectChosen(Select(), Primary(), 1, 0);
  // The cached choice is dropped but the primary gets no mark, so it is probed again and wins at
  // once.
  selector_->Failed("https://unrelated.example");
  ExpectChosen(Select(), Primary(), 1, 0);
}

// Same error as with both candidates marked, but reached after one probe of each instead of none.
TEST_F(SelectorTest, NoHealthyCandidate) {
  primary_->SetHealth(Health::kNotOk);
  fallback_->SetHealth(Health::kOversized);
  auto o = Select();
  ASSERT_FALSE(o.chosen.has_value());
  EXPECT_TRUE(o.chosen.error().Is(kErrNoEndpoint));
  EXPECT_EQ(o.primary_probes, 1u);
  EXPECT_EQ(o.fallback_probes, 1u);
}

TEST_F(SelectorTest, ContextEndsTheProbes) {
  {
    SCOPED_TRACE("already cancelled");
    auto [ctx, cancel] = WithCancel(Context::Background());
    cancel();
    auto o = Select(ctx);
    ASSERT_FALSE(o.chosen.has_value());
    // The context's own error is reported, not kErrNoEndpoint.
    EXPECT_TRUE(o.chosen.error().Is(kErrCanceled));
    EXPECT_EQ(o.primary_probes + o.fallback_probes, 0u);
  }
  {
    SCOPED_TRACE("cancelled during the primary's probe");
    primary_->AddFault(Fault::Stall("/healthz"));
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::thread canceller([this, cancel = cancel] {
      // Waits for the probe to reach the server before cancelling. A request already in the log
      // would let the cancel come too early.
      primary_->AwaitRequests([](const auto& log) { return !log.empty(); });
      cancel();
    });
    auto o = Select(ctx);
    // Joined before the assertions: a failing ASSERT returns from the test, and destroying a
    // joinable thread terminates the process.
    canceller.join();
    primary_->ClearFaults();
    ASSERT_FALSE(o.chosen.has_value());
    EXPECT_TRUE(o.chosen.error().Is(kErrCanceled)) << o.chosen.error().Text();
    EXPECT_EQ(o.fallback_probes, 0u);
  }
}

TEST_F(SelectorTest, StalledProbeTimesOutAfterThreeSeconds) {
  // Nothing advances clock_ here, so the probe's limit has to run out in real time.
  primary_->AddFault(Fault::Stall("/healthz"));
  ExpectChosen(Select(), Fallback(), 1, 1);
  primary_->ClearFaults();
}

TEST(Selector, SingleCandidateIsNeverProbed) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  server->SetHealth(Health::kNotOk);
  FakeClock clock;
  Selector s(server->BaseUrl(), SelectorOptions{.clock = &clock, .probe = HttpsHealthProbe()});
  ASSERT_EQ(s.candidates(), std::vector<std::string>{server->BaseUrl()});
  for (int i = 0; i < 3; ++i) {
    // Neither the failure mark nor the bad health matters with one candidate: there is nothing to
    // switch to, so it is returned unprobed.
    s.Failed(server->BaseUrl());
    auto chosen = s.Select(Context::Background());
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, server->BaseUrl());
  }
  EXPECT_EQ(Probes(*server), 0u);
}

TEST(Selector, BuiltInServerHasTwoCandidates) {
  // The upper-case host and the trailing slash must still match the built-in address. Only the
  // candidate list is read, so no probe is sent.
  Selector s(std::string("https://CHAT.norvalet.invalid/"));
  EXPECT_EQ(s.candidates(), Candidates("https://chat.norvalet.invalid"));
  EXPECT_EQ(s.candidates().size(), 2u);
}

}  // namespace
}  // namespace norvalet::transport

/*
 * Drives an UpdateController against a fake core link and a clock that moves only when a test
 * advances it. The link answers, fails or holds calls by name and records what was sent, while the
 * fixture collects every prompt the controller raises. The controller works in coroutines that go
 * on when the event loop turns, so the tests spin the loop through run() or waitUntil() before
 * they look at results. Where nothing is supposed to happen, settle() comes first, so that an
 * unwanted call has had its chance to show up. An answer has to be scripted before the call that
 * needs it.
 */
#include "ui/app/update_controller.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "testing/ui/fake_core_link.h"
#include "testing/ui/fake_scheduler.h"
#include "testing/ui/qt_wait.h"
#include "ui/app/preferences.h"
#include "ui/rpc/rpc_errors.h"

namespace norvalet::ui {
namespace {

using testing::FakeCoreLink;
using testing::FakeScheduler;

class UpdateControllerTest : public ::testing::Test {
 protected:
  // The initializers hand over other members, so this relies on the declaration order below: dir
  // before preferences, and link, clock and preferences before update.
  UpdateControllerTest()
      : preferences(dir.filePath("preferences.json"), false),
        update(link, preferences, clock) {
    // A fixed process id makes the uiPid sent with update.apply predictable.
    update.processId = [] { return qint64(4242); };
    QObject::connect(&update, &UpdateController::promptRequested,
                     [this](const RpcUpdateInfo& info) { prompts.push_back(info); });
  }

  // Only scripts the answer to update.check; the controller learns of the offer when a check runs.
  void offer(qint64 build, bool mandatory = false) {
    link.respondWith("update.check", QJsonObject{{"available", true},
                                                 {"mandatory", mandatory},
                                                 {"version", "2.1"},
                                                 {"build", build},
                                                 {"notes", "- faster"}});
  }
  // Spins the event loop until the task has ended. A task that throws leaves done false, so the
  // wait fails; a test that expects an exception has to catch it in its own coroutine. The
  // assertion returns from run() only, not from the test that called it.
  void run(QCoro::Task<void> task) {
    bool done = false;
    // The task and the flag are parameters, not captures: a coroutine keeps its parameters in its
    // frame, while the captures would die with this temporary lambda at its first suspension.
    [](QCoro::Task<void> t, bool* flag) -> QCoro::Task<void> {
      co_await std::move(t);
      *flag = true;
    }(std::move(task), &done);
    ASSERT_TRUE(testing::waitUntil([&] { return done; }));
  }

  QTemporaryDir dir;
  FakeCoreLink link;
  FakeScheduler clock;
  AppPreferences preferences;
  UpdateController update;
  std::vector<RpcUpdateInfo> prompts;
};

TEST_F(UpdateControllerTest, ChecksThirtySecondsAfterStartAndThenEverySixHours) {
  link.respondWith("update.check", QJsonObject{{"available", false}});
  update.start();
  // A second start must not set up a second timer; the count of exactly one call after 30 s would
  // show it.
  update.start();
  clock.advance(Millis(29'999));
  testing::settle();
  EXPECT_TRUE(link.callsTo("update.check").empty());
  // 29'999 + 1 = 30'000 ms, the moment the first check is due.
  clock.advance(Millis(1));
  ASSERT_TRUE(testing::waitUntil([&] { return link.callsTo("update.check").size() == 1; }));
  EXPECT_EQ(link.callsTo("update.check")[0].params, QJsonObject({{"currentBuild", 19}}));
  // The interval counts from the first check, so one millisecond short of it there is still one
  // call.
  clock.advance(UpdateController::kCheckInterval - Millis(1));
  testing::settle();
  EXPECT_EQ(link.callsTo("update.check").size(), 1u);
  clock.advance(Millis(1));
  ASSERT_TRUE(testing::waitUntil([&] { return link.callsTo("update.check").size() == 2; }));
  update.dispose();
  // Two whole intervals would bring further checks if dispose() had left the timer running.
  clock.advance(UpdateController::kCheckInterval * 2);
  testing::settle();
  EXPECT_EQ(link.callsTo("update.check").size(), 2u);
}

TEST_F(UpdateControllerTest, PromptsByDismissedBuildMandatoryAndManual) {
  struct Case {
    const char* name;
    bool available;
    bool mandatory;
    // The build stored as dismissed before the check; nullopt stores none.
    std::optional<qint64> dismissed;
    bool manual;
    bool prompts;
  } cases[] = {
      {"timed, dismissed build", true, false, 20, false, false},
      {"manual, dismissed build", true, false, 20, true, true},
      {"mandatory, dismissed build", true, true, 20, false, true},
      {"timed, another build dismissed", true, false, 18, false, true},
      {"nothing available, manual", false, false, std::nullopt, true, false},
  };
  for (const Case& c : cases) {
    // All cases share one fixture, so prompts of the case before would be counted again.
    prompts.clear();
    preferences.update([&](PreferenceValues& v) { v.dismissedBuild = c.dismissed; });
    link.respondWith("update.check", QJsonObject{{"available", c.available},
                                                 {"mandatory", c.mandatory},
                                                 {"version", "2.1"},
                                                 {"build", 20}});
    run(update.checkForUpdate(c.manual));
    // Build 20 is on offer. A dismissed 20 silences only the timed, optional check; a manual or a
    // mandatory one prompts all the same, and a dismissed 18 does not match 20.
    EXPECT_EQ(prompts.size(), c.prompts ? 1u : 0u) << c.name;
    // The info is kept even when no prompt is raised. This has to be an ASSERT because the next
    // line dereferences it.
    ASSERT_TRUE(update.latestInfo()) << c.name;
    EXPECT_EQ(update.latestInfo()->available, c.available) << c.name;
  }
}

TEST_F(UpdateControllerTest, AFailedManualCheckSaysWhyAndATimedOneOnlySetsTheStatus) {
  link.failWithRpcError("update.check", "network", "down");
  run(update.checkForUpdate(false));
  EXPECT_EQ(update.checkStatus(), UpdateCheckStatus::error);
  EXPECT_EQ(update.checkErrorMessage(), std::nullopt);
  // The scripted failure still stands, so the same error now comes from a manual check, and only
  // this one leaves a message.
  run(update.checkForUpdate(true));
  EXPECT_EQ(update.checkErrorMessage(),
            QStringLiteral("检查更新失败：网络连接失败，请检查网络后重试。"));
  link.respondWith("update.check", QJsonObject{{"available", false}});
  // A timed check that succeeds clears both the error status and the message the manual check left
  // behind.
  run(update.checkForUpdate(false));
  EXPECT_EQ(update.checkStatus(), UpdateCheckStatus::idle);
  EXPECT_EQ(update.checkErrorMessage(), std::nullopt);
}

TEST_F(UpdateControllerTest, DescribesUpdateErrors) {
  const auto rpc = [](const char* code, const char* msg) {
    return std::make_exception_ptr(RpcException(RpcError{code, msg, std::nullopt}));
  };
  // The first two codes have fixed texts, and the core's own "x" is dropped. For "internal" the
  // core's message is shown, or the code itself when that message is empty.
  EXPECT_EQ(describeUpdateError(rpc("update_invalid", "x")),
            QStringLiteral("更新包校验失败，已丢弃。可能有人篡改了更新，请稍后再试或联系管理员。"));
  EXPECT_EQ(describeUpdateError(rpc("bad_request", "x")),
            QStringLiteral("请求参数有误，请重新检查更新。"));
  EXPECT_EQ(describeUpdateError(rpc("internal", "磁盘已满")), QStringLiteral("磁盘已满"));
  EXPECT_EQ(describeUpdateError(rpc("internal", "")), QStringLiteral("未知错误（internal）"));
  EXPECT_EQ(describeUpdateError(std::make_exception_ptr(UpdateStateError("请重新检查更新。"))),
            QStringLiteral("Bad state: 请重新检查更新。"));
}

TEST_F(UpdateControllerTest, ApplyWithoutACheckSendsNothing) {
  bool threw = false;
  // Catches the exception itself, since run() would wait in vain for a task that throws.
  [](UpdateController& u, bool* flag) -> QCoro::Task<void> {
    try {
      co_await u.applyAndRestart();
    } catch (const UpdateStateError&) {
      *flag = true;
    }
  }(update, &threw);
  ASSERT_TRUE(testing::waitUntil([&] { return threw; }));
  EXPECT_TRUE(link.callsTo("update.apply").empty());
  EXPECT_EQ(update.applyErrorMessage(), QStringLiteral("Bad state: 请重新检查更新。"));
  // The refused attempt must not leave the controller marked as applying.
  EXPECT_FALSE(update.applying());
}

TEST_F(UpdateControllerTest, ApplyStoresWhatIsNewFirstAndNamesThisProcess) {
  offer(20);
  // Applying needs the result of an earlier check; without it the call is refused, as in the test
  // above.
  run(update.checkForUpdate(true));
  link.respondWith("update.apply", QJsonObject{});
  run(update.applyAndRestart());
  const auto applied = link.callsTo("update.apply");
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0].params, QJsonObject({{"uiPid", 4242}}));
  // Version, build and notes are those of the offer, kept in the preferences for the time after
  // the restart.
  EXPECT_EQ(preferences.values().pendingWhatsNew, (PendingWhatsNew{"2.1", 20, "- faster"}));
}

TEST_F(UpdateControllerTest, DownloadIsOneRequestAndFollowsProgress) {
  // Holding the answer keeps the first request in flight while the second download() is called.
  link.hold("update.download");
  update.download();
  update.download();
  ASSERT_TRUE(testing::waitUntil([&] { return link.heldCount() == 1; }));
  EXPECT_EQ(update.downloadStatus(), UpdateDownloadStatus::downloading);
  // Each state gives a status other than the one before it (downloading, waiting, downloading,
  // verifying, downloading), so no wait below can pass on a stale status. "resuming" has no status
  // of its own and counts as downloading.
  struct Step {
    const char* state;
    UpdateDownloadStatus status;
  } steps[] = {{"waiting", UpdateDownloadStatus::waiting},
               {"downloading", UpdateDownloadStatus::downloading},
               {"verifying", UpdateDownloadStatus::verifying},
               {"resuming", UpdateDownloadStatus::downloading}};
  update.start();
  for (const Step& step : steps) {
    link.emitEvent("update.progress", QJsonObject{{"state", step.state}, {"received", 5}, {"total", 10}});
    ASSERT_TRUE(testing::waitUntil([&] { return update.downloadStatus() == step.status; }))
        << step.state;
  }
  EXPECT_EQ(update.progress()->received, 5);
  link.answerHeld(0, QJsonObject{{"path", "/tmp/pkg"}});
  ASSERT_TRUE(testing::waitUntil([&] { return update.downloadStatus() == UpdateDownloadStatus::done; }));
  // Counted at the end, so a late request from the second download() would show as well.
  EXPECT_EQ(link.callsTo("update.download").size(), 1u);
}

TEST_F(UpdateControllerTest, AClientTimeOutOfTheDownloadAsksAgainUntilTheCoreAnswers) {
  link.hold("update.download");
  update.download();
  ASSERT_TRUE(testing::waitUntil([&] { return link.heldCount() == 1; }));
  link.failHeld(0, std::make_exception_ptr(RpcTimeoutError("update.download", Millis(30'000))));
  // The failed call is no longer held, so a count of one means that a new request has arrived.
  ASSERT_TRUE(testing::waitUntil([&] { return link.heldCount() == 1; }));
  EXPECT_EQ(update.downloadStatus(), UpdateDownloadStatus::downloading);
  EXPECT_EQ(update.downloadErrorMessage(), std::nullopt);
  // An error answered by the core, unlike a timeout of the client, ends the download; the total
  // stays at two requests.
  link.failHeld(0, std::make_exception_ptr(RpcException(RpcError{"network", "x", std::nullopt})));
  ASSERT_TRUE(testing::waitUntil([&] { return update.downloadStatus() == UpdateDownloadStatus::error; }));
  EXPECT_EQ(update.downloadErrorMessage(), QStringLiteral("网络连接失败，请检查网络后重试。"));
  EXPECT_EQ(link.callsTo("update.download").size(), 2u);
}

}  // namespace
}  // namespace norvalet::ui

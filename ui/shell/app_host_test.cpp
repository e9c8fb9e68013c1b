/*
 * Runs AppHost against a fake core link, scheduler, window and channel host, and checks how it
 * starts, pushes settings snapshots, exits from the tray and closes. Most tests share a fixture
 * whose host has a hub; two build their own host without one, and another checks only a path. The
 * host's work goes on in coroutines after its calls return, so a test starts the host, waits until
 * startsCompleted() reaches 1, acts, and then waits for a condition or settles before it counts
 * calls.
 */
#include "ui/shell/app_host.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "testing/ui/fake_channel_host.h"
#include "testing/ui/fake_core_link.h"
#include "testing/ui/fake_scheduler.h"
#include "testing/ui/fake_window_controller.h"
#include "testing/ui/qt_wait.h"
#include "ui/shell/settings_bridge.h"

namespace norvalet::ui {
namespace {

const QString kSettings = QString::fromLatin1(kSettingsWindowChannel);
const QString kAlerts = QString::fromLatin1(kMessageAlertsChannel);

// The path is computed from the text alone: the folder of an absolute preferences path is taken
// and the log's relative path joined to it, so neither file has to exist.
TEST(AppHostTest, PerformanceLogSitsInDiagnosticsBesideThePreferences) {
  EXPECT_EQ(AppHost::performanceLogFile("/home/u/.local/share/Norvalet/preferences.json"),
            "/home/u/.local/share/Norvalet/Diagnostics/ui-performance.jsonl");
}

// The host is never started here, so the close also has to work while there are no message alerts
// to dispose.
TEST(AppHostTest, TwoClosesFlushOnceAndDestroyTheWindowOnce) {
  QTemporaryDir dir;
  testing::FakeScheduler clock;
  testing::FakeWindowController window;
  AppPreferences preferences(dir.filePath("preferences.json"), false);
  auto link = std::make_unique<testing::FakeCoreLink>();
  AppHost host(preferences, &window, clock, std::move(link));
  emit window.closeRequested();
  // Sent before the event loop runs again: the first request has already set m_closing, or
  // m_closed if it ran straight through, and either one drops the second.
  emit window.closeRequested();
  EXPECT_TRUE(testing::waitUntil([&] { return window.destroyed; }));
  testing::settle();
  EXPECT_EQ(window.log.filter("destroy").size(), 1);
  emit window.closeRequested();  // the window is gone: nothing more happens
  testing::settle();
  EXPECT_EQ(window.log.filter("destroy").size(), 1);
  // m_closing is cleared once the close has ended; from then on it is m_closed that turns further
  // requests away.
  EXPECT_FALSE(host.closing());
  // The close has already disposed the host, so this call returns at m_disposed.
  host.dispose();
  testing::settle();
}

// Members are built in declaration order and destroyed in reverse. The folder must exist before
// the preferences take a path in it, the hub before the fake channel host, and the host comes last
// so that it goes first, while the preferences, clock, window and hub it refers to are still
// alive.
class AppHostPlacesTest : public ::testing::Test {
 protected:
  AppHostPlacesTest() : preferences(dir.filePath("preferences.json"), false), channels(hub) {
    auto fake = std::make_unique<testing::FakeCoreLink>();
    // Taken before the move below empties the unique_ptr.
    link = fake.get();
    // A fresh install: no account, so the start ends in onboarding.
    link->respondWith("session.restore", QJsonObject{{"registered", false}});
    host = std::make_unique<AppHost>(preferences, &window, clock, std::move(fake), nullptr, &hub);
    channels.answer(kSettings, "stateChanged", ChannelReply::success());
    // exitFromTray() awaits the call to "quit", so it gets a reply here.
    channels.answer(kAlerts, "quit", ChannelReply::success());
  }
  ~AppHostPlacesTest() override {
    // Harmless after a test that has already disposed the host, since a second disposal returns at
    // once. Settling lets the coroutine finish while the host and the fakes still exist.
    host->dispose();
    testing::settle();
  }

  QTemporaryDir dir;
  testing::FakeScheduler clock;
  testing::FakeWindowController window;
  AppPreferences preferences;
  ChannelHub hub;
  testing::FakeChannelHost channels;
  // Borrowed: the fake itself is handed to the host, so this pointer must not be used once the
  // host is destroyed.
  testing::FakeCoreLink* link = nullptr;
  std::unique_ptr<AppHost> host;
};

TEST_F(AppHostPlacesTest, StartCreatesAndStartsThePlacesAndAnswersTheSettingsWindow) {
  EXPECT_EQ(host->messageAlerts(), nullptr);
  // Constructing the host does not yet answer the settings window; start() creates the bridge that
  // does.
  EXPECT_FALSE(hub.channel(kSettings)->hasHandler(ChannelSide::Interface));
  host->start();
  ASSERT_NE(host->messageAlerts(), nullptr);
  EXPECT_TRUE(host->messageAlerts()->started());
  EXPECT_TRUE(host->updateController().started());
  EXPECT_TRUE(hub.channel(kSettings)->hasHandler(ChannelSide::Interface));
  // start() returns while the session controller may still be starting; the count rises only after
  // that start has been awaited.
  ASSERT_TRUE(testing::waitUntil([&] { return host->startsCompleted() == 1; }));
  // The start made the account settings controller; it is listened to from then on.
  ASSERT_NE(host->state().accountSettings(), nullptr);
  auto reply = channels.invokeInterface(kSettings, "getSnapshot");
  ASSERT_TRUE(testing::waitUntil([&] { return reply->has_value(); }));
  EXPECT_EQ((*reply)->value().value("phase"), ChannelValue("onboarding"));
  EXPECT_EQ((*reply)->value().value("update").value("checkStatus"), ChannelValue("idle"));
}

TEST_F(AppHostPlacesTest, EveryListenedObjectPushesTheSnapshotOncePerBurst) {
  host->start();
  ASSERT_TRUE(testing::waitUntil([&] { return host->startsCompleted() == 1; }));
  testing::settle();
  // Starting may push snapshots of its own, so the test counts from here and not from zero.
  const auto before = channels.callsTo(kSettings, "stateChanged").size();
  preferences.update([](PreferenceValues& v) { v.fontStep = 4; });
  testing::settle();
  auto pushes = channels.callsTo(kSettings, "stateChanged");
  ASSERT_EQ(pushes.size(), before + 1);
  EXPECT_EQ(pushes.back().arguments.value("preferences").value("fontStep"),
            ChannelValue(qint32(4)));
  emit host->state().accountSettings()->changed();
  // Settling between the two signals keeps them in separate bursts. With the preference change
  // above that makes three pushes: before + 1, + 2 and + 3.
  testing::settle();
  emit host->updateController().changed();
  testing::settle();
  EXPECT_EQ(channels.callsTo(kSettings, "stateChanged").size(), before + 3);

  // Changes that come together reach the settings window as one snapshot of the last state.
  for (int step = 1; step <= 6; ++step) {
    preferences.update([step](PreferenceValues& v) { v.fontStep = step; });
    emit host->state().accountSettings()->changed();
    emit host->updateController().changed();
  }
  testing::settle();
  pushes = channels.callsTo(kSettings, "stateChanged");
  ASSERT_EQ(pushes.size(), before + 4);
  EXPECT_EQ(pushes.back().arguments.value("preferences").value("fontStep"),
            ChannelValue(qint32(6)));
}

TEST_F(AppHostPlacesTest, TrayExitRunsOnceAndDisposalDoesNotRepeatIt) {
  host->start();
  ASSERT_TRUE(testing::waitUntil([&] { return host->startsCompleted() == 1; }));
  host->exitFromTray();
  // Returns at m_exiting, which the first call set before it first waited.
  host->exitFromTray();
  // "quit" is the last step of the exit, after the alerts, the update controller and the session
  // controller are disposed, so the checks below need no further wait.
  ASSERT_TRUE(testing::waitUntil([&] { return channels.callsTo(kAlerts, "quit").size() == 1; }));
  EXPECT_TRUE(host->messageAlerts()->disposed());
  EXPECT_TRUE(host->updateController().disposed());
  EXPECT_TRUE(link->isClosed());
  // With m_exiting set, disposal skips those three and only stops listening and disposes the
  // state.
  host->dispose();
  testing::settle();
  EXPECT_EQ(channels.callsTo(kAlerts, "quit").size(), 1u);
  // No snapshot is pushed once the host is gone.
  const auto pushes = channels.callsTo(kSettings, "stateChanged").size();
  // Disposal has disconnected the preferences listener, so this change no longer reaches
  // settingsChanged().
  preferences.update([](PreferenceValues& v) { v.fontStep = 5; });
  testing::settle();
  EXPECT_EQ(channels.callsTo(kSettings, "stateChanged").size(), pushes);
}

TEST_F(AppHostPlacesTest, DisposalEndsEveryPlace) {
  host->start();
  ASSERT_TRUE(testing::waitUntil([&] { return host->startsCompleted() == 1; }));
  host->dispose();
  ASSERT_TRUE(testing::waitUntil([&] { return link->isClosed(); }));
  EXPECT_TRUE(host->messageAlerts()->disposed());
  EXPECT_TRUE(host->updateController().disposed());
  // Only the tray exit asks the desktop program to quit; plain disposal never does.
  EXPECT_TRUE(channels.callsTo(kAlerts, "quit").empty());
}

TEST_F(AppHostPlacesTest, ACloseEndsTheCoreBeforeTheWindowGoes) {
  host->start();
  ASSERT_TRUE(testing::waitUntil([&] { return host->startsCompleted() == 1; }));
  bool closedFirst = false;
  // Samples the window at the moment the link closes. The flag stays false both when the link
  // closes too late and when it never closes.
  QObject::connect(link, &CoreLink::closed, [&] { closedFirst = !window.destroyed; });
  emit window.closeRequested();
  ASSERT_TRUE(testing::waitUntil([&] { return window.destroyed; }));
  EXPECT_TRUE(link->isClosed());
  EXPECT_TRUE(closedFirst);
  EXPECT_TRUE(host->messageAlerts()->disposed());
}

// A failed start is reported through the phase and not thrown to the host, so runController()
// still counts it and attaches the account settings listener.
TEST_F(AppHostPlacesTest, AFailedStartStillListensToTheAccountSettings) {
  link->setStartFailure(std::make_exception_ptr(std::runtime_error("no core")));
  host->start();
  ASSERT_TRUE(testing::waitUntil([&] { return host->startsCompleted() == 1; }));
  EXPECT_EQ(host->state().phase(), AppPhase::failed);
  testing::settle();
  const auto before = channels.callsTo(kSettings, "stateChanged").size();
  emit host->state().accountSettings()->changed();
  testing::settle();
  EXPECT_EQ(channels.callsTo(kSettings, "stateChanged").size(), before + 1);
}

TEST(AppHostTest, AWindowWithoutItsCoreProgramSaysSoAndCloses) {
  QTemporaryDir dir;
  // Without a link the host starts the real core process, and this path names a program that does
  // not exist in the fresh folder. The variable holds for the whole process, so it is removed at
  // the end for the tests that follow.
  qputenv("NORVALET_CORE_BIN", dir.filePath("no-such-core").toUtf8());
  testing::FakeScheduler clock;
  testing::FakeWindowController window;
  AppPreferences preferences(dir.filePath("preferences.json"), false);
  AppHost host(preferences, &window, clock, nullptr);
  host.start();
  ASSERT_TRUE(testing::waitUntil([&] { return host.startsCompleted() == 1; }));
  EXPECT_EQ(host.state().phase(), AppPhase::failed);
  // Only the beginning of the message is fixed; the text after it may vary.
  EXPECT_TRUE(host.state().failure()->startsWith(QString::fromUtf8("启动核心失败")))
      << host.state().failure()->toStdString();
  emit window.closeRequested();
  EXPECT_TRUE(testing::waitUntil([&] { return window.destroyed; }, 5000));
  qunsetenv("NORVALET_CORE_BIN");
}

// The close still goes through the draft flush and the core's disposal, and neither may hold the
// window when no core ever ran.
TEST_F(AppHostPlacesTest, AWindowWhoseCoreNeverStartedStillCloses) {
  link->setStartFailure(std::make_exception_ptr(std::runtime_error("no core")));
  host->start();
  ASSERT_TRUE(testing::waitUntil([&] { return host->startsCompleted() == 1; }));
  ASSERT_EQ(host->state().phase(), AppPhase::failed);
  emit window.closeRequested();
  EXPECT_TRUE(testing::waitUntil([&] { return window.destroyed; }));
}

}  // namespace
}  // namespace norvalet::ui

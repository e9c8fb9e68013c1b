/*
 * Tests the settings window's root against a fake channel host that supplies the snapshots and the
 * action replies. The fixture prepares a readable snapshot, and each test then sets the replies it
 * needs before it starts the app. Since the replies arrive asynchronously, the tests start small
 * coroutines that write into local variables and wait until those change.
 */
#include "ui/shell/settings_window_main.h"

#include <gtest/gtest.h>

#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include "testing/ui/fake_channel_host.h"
#include "testing/ui/qt_wait.h"
#include "ui/icons/app_icon.h"
#include "ui/shell/settings_bridge.h"

namespace norvalet::ui {
namespace {

using testing::FakeChannelHost;
using testing::waitUntil;

const QString kRootChannel = QString::fromLatin1(kSettingsWindowChannel);

// The parameters are the two preferences that the tests vary; the rest is a fixed, signed-in
// state.
ChannelValue rootSnapshot(const char* appearance, qint64 fontStep) {
  return ChannelValue::Map{
      {"phase", "ready"},
      {"identity", ChannelValue::Map{{"userID", "0123456789"}, {"username", "alice"}}},
      {"preferences", ChannelValue::Map{{"appearance", appearance}, {"fontStep", fontStep}}},
      {"account", ChannelValue::Map{{"active", true}, {"loaded", true}, {"sessionGeneration", 1}}},
      {"update", ChannelValue::Map{{"isDevBuild", false}, {"checkStatus", "idle"}}},
  };
}

class SettingsWindowRootTest : public ::testing::Test {
 protected:
  SettingsWindowRootTest() : host(hub) {
    EXPECT_TRUE(AppIconGlyphs::load());
    // A default that a test may replace before starting the app, as the unreadable snapshot test
    // does.
    host.answer(kRootChannel, "getSnapshot", ChannelReply::success(rootSnapshot("light", 1)));
  }
  bool start(SettingsWindowApp& app) {
    bool started = false;
    // The lambda takes its values as parameters and captures nothing, because the coroutine can
    // outlive the temporary lambda.
    [](SettingsWindowApp& a, bool* out) -> QCoro::Task<> { *out = co_await a.start(); }(app,
                                                                                     &started);
    // Waits for true, so a start that fails ends here as a timeout and gives false.
    return waitUntil([&] { return started; });
  }

  QTemporaryDir dir;
  // The host is built on the hub, so the hub must be declared first.
  ChannelHub hub;
  FakeChannelHost host;
};

TEST_F(SettingsWindowRootTest, AChangeShowsHereAtOnceIsForwardedAndNeverSaved) {
  host.answer(kRootChannel, "action", ChannelReply::success());
  SettingsWindowApp app(hub.channel(kRootChannel), dir.filePath("preferences.json"));
  ASSERT_TRUE(start(app));
  ASSERT_NE(app.root(), nullptr);
  EXPECT_EQ(app.state().identity()->username, "alice");
  const int before = app.root()->font().pixelSize();
  app.view()->selectTab(SettingsTab::general);
  app.root()->resize(552, 681);
  app.root()->show();
  testing::settle();
  QSlider* slider = nullptr;
  for (QSlider* found : app.root()->findChildren<QSlider*>()) {
    if (found->isVisible() && found->accessibleName() == "字体大小") slider = found;
  }
  ASSERT_NE(slider, nullptr);
  // A click on the last pixel at the right sends the slider to its top step, which is 7.
  QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() - 1, slider->height() / 2));
  // Before the main window answers, this window already shows the larger text.
  EXPECT_EQ(app.preferences().values().fontStep, 7);
  EXPECT_GT(app.root()->font().pixelSize(), before);
  // The base of 13 pixels times the text scale of step 7, rounded to whole pixels.
  EXPECT_EQ(app.root()->font().pixelSize(), 20);
  ChannelValue forwarded;
  ASSERT_TRUE(waitUntil([&] {
    for (const auto& call : host.callsTo(kRootChannel, "action")) {
      // Different actions share one channel method, so the call is picked out by the name in its
      // arguments.
      if (call.arguments.value("name") == ChannelValue("preference")) forwarded = call.arguments;
    }
    return !forwarded.isNull();
  }));
  EXPECT_EQ(forwarded.value("arguments").value("key"), ChannelValue("fontStep"));
  EXPECT_EQ(forwarded.value("arguments").value("value").asInt64(), 7);

  // The main window's next snapshot is what holds.
  host.invokeInterface(kRootChannel, "stateChanged", rootSnapshot("dark", 2));
  // The pushed step 2 replaces the local 7, which shows that the snapshot overrides a change made
  // here.
  ASSERT_TRUE(waitUntil([&] { return app.preferences().values().fontStep == 2; }));
  EXPECT_EQ(app.preferences().values().appearance, AppAppearance::dark);
  EXPECT_LT(app.root()->palette().color(QPalette::Window).lightness(), 128);
  // Lets pending events run first, so that a delayed save would have had its chance to create the
  // file.
  testing::settle();
  EXPECT_FALSE(QFile::exists(dir.filePath("preferences.json")));
}

TEST_F(SettingsWindowRootTest, ChannelFailuresBecomeEachActionsOwnFailure) {
  host.answer(kRootChannel, "action", ChannelReply::error("window_closed", "设置窗口已关闭"));
  SettingsWindowApp app(hub.channel(kRootChannel), dir.filePath("preferences.json"));
  ASSERT_TRUE(start(app));
  SettingsView* view = app.view();

  view->runSignOut(false, true, "alice");
  ASSERT_TRUE(waitUntil([&] { return view->error() == QString("设置窗口已关闭"); }));
  EXPECT_FALSE(view->signingOut());

  app.update().checkForUpdate(true);
  ASSERT_TRUE(waitUntil([&] { return app.update().checkStatus() == UpdateCheckStatus::error; }));
  EXPECT_EQ(app.update().checkErrorMessage(), QString("检查更新失败：设置窗口已关闭"));

  bool loaded = false;
  // Starts with one element, so an empty list afterwards proves that the action's result was
  // written.
  std::vector<DeviceSummary> devices{DeviceSummary{}};
  [](AppState& state, bool* done, std::vector<DeviceSummary>* out) -> QCoro::Task<> {
    *out = co_await state.actions().loadDevices();
    *done = true;
  }(app.state(), &loaded, &devices);
  ASSERT_TRUE(waitUntil([&] { return loaded; }));
  EXPECT_TRUE(devices.empty());
  ASSERT_TRUE(app.state().banner());
  EXPECT_EQ(app.state().banner()->text, "设置窗口已关闭");

  // A sign-out that worked could leave this empty, so waiting for a value waits for the failure
  // text itself.
  std::optional<QString> signedOut;
  [](AppState& state, std::optional<QString>* out) -> QCoro::Task<> {
    *out = co_await state.actions().signOutDevice("d2");
  }(app.state(), &signedOut);
  ASSERT_TRUE(waitUntil([&] { return signedOut.has_value(); }));
  EXPECT_EQ(signedOut, QString("设置窗口已关闭"));
}

TEST_F(SettingsWindowRootTest, AnUnreadableSnapshotLeavesTheWindowEmpty) {
  // The call itself succeeds, but its value is a text where a map is needed.
  host.answer(kRootChannel, "getSnapshot", ChannelReply::success(ChannelValue("x")));
  SettingsWindowApp app(hub.channel(kRootChannel), dir.filePath("preferences.json"));
  bool done = false;
  // Starts as true so that the false checked below must come from start(). The separate `done`
  // flag marks the end, which the fixture's helper cannot do for a failed start.
  bool started = true;
  [](SettingsWindowApp& a, bool* s, bool* d) -> QCoro::Task<> {
    *s = co_await a.start();
    *d = true;
  }(app, &started, &done);
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_FALSE(started);
  EXPECT_EQ(app.root(), nullptr);
}

}  // namespace
}  // namespace norvalet::ui

/*
 * Tests the settings window from its plain text functions up to the assembled view, section and
 * storage dialog. Two fake ports take the place of the update and account services: one is steered
 * through public fields, the other holds storage requests open so that a test decides when they
 * are answered. Widget tests find controls by accessible name, act on them as a user would, then
 * let the event loop run with settle() or waitUntil() before checking preferences, texts or
 * recorded calls. Leaving out that wait would check the widgets before queued work has reached
 * them.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include "testing/ui/accessibility_walk.h"
#include "testing/ui/qt_wait.h"
#include "ui/app/app_state.h"
#include "ui/app/preferences.h"
#include "ui/async/shared_future.h"
#include "ui/settings/account_settings_section.h"
#include "ui/settings/settings_controls.h"
#include "ui/settings/settings_mirrors.h"
#include "ui/settings/settings_view.h"

namespace norvalet::ui {
namespace {

using testing::settle;
using testing::waitUntil;

// Tests set the public fields directly. That does not notify anyone, so a view already on screen
// needs an emitted changed() before it can show the new values.
class FakeUpdate : public UpdatePort {
 public:
  bool isDevBuild() const override { return dev; }
  UpdateCheckStatus checkStatus() const override { return status; }
  std::optional<QString> checkErrorMessage() const override { return error; }
  const std::optional<RpcUpdateInfo>& latestInfo() const override { return latest; }
  QCoro::Task<void> checkForUpdate(bool manual) override {
    // One counter tells both kinds of check apart: a manual one adds 1 and an automatic one 100,
    // so a total of 1 proves exactly one manual check and no automatic one.
    checks += manual ? 1 : 100;
    co_return;
  }
  bool dev = false;
  UpdateCheckStatus status = UpdateCheckStatus::idle;
  std::optional<QString> error;
  std::optional<RpcUpdateInfo> latest;
  int checks = 0;
};

// An account port whose storage calls wait until the test answers them.
class HeldAccount : public AccountSettingsPort {
 public:
  bool active() const override { return isActive; }
  bool loaded() const override { return true; }
  bool saving() const override { return false; }
  quint64 sessionGeneration() const override { return generation; }
  std::optional<QString> failure() const override { return std::nullopt; }
  std::optional<QString> downloadFailure() const override { return std::nullopt; }
  std::optional<bool> momentsReminders() const override { return true; }
  std::optional<bool> momentsOnlyDirectInteractions() const override { return false; }
  QCoro::Task<void> sync() override { co_return; }
  QCoro::Task<void> configureDownloads() override { co_return; }
  QCoro::Task<void> updateReminder(std::optional<bool>, std::optional<bool>) override { co_return; }
  // The counter goes up before the coroutine suspends, so a test can see that a request was made
  // while its answer is still outstanding.
  QCoro::Task<QJsonObject> storageUsage() override {
    ++usageCalls;
    co_return co_await held();
  }
  QCoro::Task<QJsonObject> cleanAttachments() override {
    ++cleanCalls;
    co_return co_await held();
  }
  // The copy stored in pending shares its state with the local promise; completing that copy later
  // is what resumes the coroutine waiting here.
  QCoro::Task<QJsonObject> held() {
    SharedPromise<QJsonObject> promise;
    pending.push_back(promise);
    co_return co_await promise.future();
  }
  // Answers the oldest request, and needs at least one pending. The entry is copied and erased
  // before it is completed, because a resumed waiter may ask again and push to the same vector.
  void answer(QJsonObject value) {
    SharedPromise<QJsonObject> first = pending.front();
    pending.erase(pending.begin());
    first.complete(std::move(value));
  }
  bool isActive = true;
  quint64 generation = 1;
  int usageCalls = 0;
  int cleanCalls = 0;
  std::vector<SharedPromise<QJsonObject>> pending;
};

// The parts add up to the total, 2048 + 0 + 10 = 2058, and 2058 / 1024 is shown as "2.0 KB" in the
// tests below.
const QJsonObject kFigures{{"databaseBytes", 2048}, {"attachmentBytes", 0}, {"otherBytes", 10},
                           {"total", 2058}};

// The unit is chosen from the byte count before rounding, so 1048575, one byte short of a
// megabyte, reads "1024.0 KB" and not "1.0 MB". Null and text count as zero, even text that looks
// like a number.
TEST(SettingsFormat, StorageBytes) {
  struct Case {
    QJsonValue value;
    const char* text;
  } cases[] = {
      {1023, "1023 B"},          {1024, "1.0 KB"},          {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},       {1073741823, "1024.0 MB"}, {1073741824, "1.00 GB"},
      {QJsonValue(), "0 B"},     {1536.9, "1.5 KB"},        {QJsonValue("12"), "0 B"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatStorageBytes(c.value), c.text) << c.text;
}

// The limit is valid from 1 to 1024 inclusive; 0, 1025 and empty text give no value. An id of
// eight characters is shown whole, a longer one is cut to eight plus an ellipsis.
TEST(SettingsFormat, DownloadLimitAndShortIdAndPreview) {
  EXPECT_EQ(downloadLimitOf("0"), std::nullopt);
  EXPECT_EQ(downloadLimitOf("1025"), std::nullopt);
  EXPECT_EQ(downloadLimitOf(""), std::nullopt);
  EXPECT_EQ(downloadLimitOf("512"), 512);
  EXPECT_EQ(downloadLimitOf("1024"), 1024);
  EXPECT_EQ(shortSettingsId("12345678"), "12345678");
  EXPECT_EQ(shortSettingsId(QString(32, 'a')), "aaaaaaaa…");
  EXPECT_EQ(fontPreviewText(1.0), "字体预览：你好，Norvalet。当前缩放 1.00 倍。");
}

// The steps build on one object to show what takes precedence: the release found earlier stays set
// while the status changes, yet checking and error decide the text. An error without a message of
// its own gets the general sentence.
TEST(SettingsFormat, UpdateRowDetail) {
  FakeUpdate update;
  EXPECT_EQ(updateRowDetail(update), "点击检查是否有新版本");
  update.latest = RpcUpdateInfo{};
  EXPECT_EQ(updateRowDetail(update), "当前已是最新版本");
  update.latest->available = true;
  update.latest->version = "2.1";
  EXPECT_EQ(updateRowDetail(update), "发现新版本 2.1");
  // An available release without a version still reads as a new version; the text then ends in the
  // space that comes before the number.
  update.latest->version.reset();
  EXPECT_EQ(updateRowDetail(update), "发现新版本 ");
  update.status = UpdateCheckStatus::checking;
  EXPECT_EQ(updateRowDetail(update), "正在检查…");
  update.status = UpdateCheckStatus::error;
  EXPECT_EQ(updateRowDetail(update), "检查更新失败");
  update.error = "检查更新失败：网络连接失败，请检查网络后重试。";
  EXPECT_EQ(updateRowDetail(update), *update.error);
}

// Feeds the readers null, unknown names and values of the wrong kind. They must give defaults and
// not throw, because the window has to stay usable whatever the channel delivers.
TEST(SettingsSnapshot, ReadersDefaultAndIgnoreWrongKinds) {
  EXPECT_EQ(phaseFromSnapshot(ChannelValue("onboarding")), AppPhase::onboarding);
  EXPECT_EQ(phaseFromSnapshot(ChannelValue("nonsense")), AppPhase::ready);
  EXPECT_EQ(phaseFromSnapshot(ChannelValue()), AppPhase::ready);
  EXPECT_EQ(identityFromSnapshot(ChannelValue()), std::nullopt);
  const auto identity =
      identityFromSnapshot(ChannelValue::Map{{"userID", "u1"}, {"username", ChannelValue()}});
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->userId, "u1");
  EXPECT_EQ(identity->username, "");
  EXPECT_TRUE(devicesFromAnswer(ChannelValue("x")).empty());
  // The first list entry is a number and must be skipped without costing the valid device after
  // it, whose absent lastSeenAt reads as 0.
  const auto devices = devicesFromAnswer(ChannelValue::List{
      ChannelValue(1), ChannelValue::Map{{"deviceID", "d"}, {"isCurrent", true}}});
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_TRUE(devices[0].current);
  EXPECT_EQ(devices[0].lastSeenAt, 0);

  // The action is an empty std::function, which is enough here because apply never calls it;
  // sync() on this object would fail.
  BridgeAccountSettings account({});
  account.apply(ChannelValue::Map{{"active", true}, {"sessionGeneration", 4},
                                  {"momentsReminders", false}, {"failure", "x"}});
  EXPECT_TRUE(account.active());
  EXPECT_EQ(account.sessionGeneration(), 4u);
  EXPECT_EQ(account.momentsReminders(), false);
  // The second state proves that apply replaces and does not merge: the text "yes" is no boolean,
  // so active turns false, the reminders return from false to their default true, and the failure
  // "x" is gone.
  account.apply(ChannelValue::Map{{"active", "yes"}});
  EXPECT_FALSE(account.active());
  EXPECT_EQ(account.momentsReminders(), true);
  EXPECT_EQ(account.failure(), std::nullopt);

  BridgeUpdateController update({});
  update.apply(ChannelValue::Map{});
  EXPECT_TRUE(update.isDevBuild());
  // A status name that is not known reads as idle, and a release map holding only "available" is
  // enough for fromJson to accept it.
  update.apply(ChannelValue::Map{{"isDevBuild", false}, {"checkStatus", "odd"},
                                 {"latestInfo", ChannelValue::Map{{"available", true}}}});
  EXPECT_FALSE(update.isDevBuild());
  EXPECT_EQ(update.checkStatus(), UpdateCheckStatus::idle);
  ASSERT_TRUE(update.latestInfo());
  EXPECT_TRUE(update.latestInfo()->available);
}

// Covers an answer that is no map, a null kind as success, two known kinds and an unknown one. A
// null or missing message must give the general failure text, so that a failure never appears
// without words.
TEST(SettingsSnapshot, SignOutOutcomes) {
  struct Case {
    ChannelValue answer;
    std::optional<SignOutFailureKind> failure;
    QString message;
    bool deregistered;
  } cases[] = {
      {ChannelValue("x"), SignOutFailureKind::other, "设置窗口无法收到退出结果", false},
      {ChannelValue::Map{{"kind", ChannelValue()}, {"deregistered", true}}, std::nullopt, "", true},
      {ChannelValue::Map{{"kind", "lastDevice"}, {"message", ChannelValue()}},
       SignOutFailureKind::lastDevice, "退出登录失败", false},
      {ChannelValue::Map{{"kind", "network"}, {"message", "断网"}}, SignOutFailureKind::network,
       "断网", false},
      {ChannelValue::Map{{"kind", "weird"}}, SignOutFailureKind::other, "退出登录失败", false},
  };
  for (const Case& c : cases) {
    const SignOutOutcome outcome = signOutOutcomeOf(c.answer);
    // The streamed text names the answer under test, since the cases share one assertion line.
    EXPECT_EQ(outcome.failure, c.failure) << c.answer.debugText().toStdString();
    EXPECT_EQ(outcome.message.value_or(QString()), c.message);
    EXPECT_EQ(outcome.deregistered, c.deregistered);
  }
}

// Mixes good and bad values in one snapshot to show that a bad one does not hold up the others.
TEST(SettingsSnapshot, PreferencesOfTheSnapshotApplyByKindAndNeverSave) {
  QTemporaryDir dir;
  AppPreferences preferences(dir.filePath("preferences.json"), false);
  applySnapshotPreferences(preferences,
                           ChannelValue::Map{{"appearance", "dark"}, {"fontStep", 6},
                                             {"sendKey", "bogus"}, {"notificationSound", "no"},
                                             {"downloadLimitMB", 2.5}});
  EXPECT_EQ(preferences.values().appearance, AppAppearance::dark);
  EXPECT_EQ(preferences.values().fontStep, 6);
  // The unknown name "bogus" falls back to enterKey. The next two values are of the wrong kind,
  // text for a boolean and 2.5 for an integer, so those preferences keep their defaults, true and
  // 1.
  EXPECT_EQ(preferences.values().sendKey, MessageSendKey::enterKey);
  EXPECT_TRUE(preferences.values().notificationSound);
  EXPECT_EQ(preferences.values().downloadLimitMB, 1);
  applySnapshotPreference(preferences, "appearance", ChannelValue("nonsense"));
  EXPECT_EQ(preferences.values().appearance, AppAppearance::system);
  // "listWidth" is a real preference but not in the table of snapshot keys, so 400 is ignored and
  // the width stays at 295.
  applySnapshotPreference(preferences, "listWidth", ChannelValue(400));
  EXPECT_EQ(preferences.values().listWidth, 295);
  settle();
  // Checked after settle(), so that a write put off to the event loop would be noticed too.
  EXPECT_FALSE(QFile::exists(dir.filePath("preferences.json")));
}

class SettingsViewTest : public ::testing::Test {
 protected:
  SettingsViewTest() : preferences(dir.filePath("preferences.json"), false) {}

  // Preferences and update port always come from the fixture, while a state passed in by the test
  // is kept. The confirmations answer without opening a dialog, which would block the test waiting
  // for a user; they read yes when asked, not when the view is built.
  SettingsView* makeView(SettingsViewOptions options = {}) {
    options.preferences = &preferences;
    options.update = &update;
    if (!options.state) options.state = &state;
    options.confirmations.signOut = [this](QWidget*, bool) -> QCoro::Task<bool> {
      co_return yes;
    };
    options.confirmations.deregister = [this](QWidget*, const QString& name) -> QCoro::Task<bool> {
      deregisterAsked = name;
      co_return yes;
    };
    options.confirmations.clearHistory = [this](QWidget*) -> QCoro::Task<bool> { co_return yes; };
    auto* view = new SettingsView(std::move(options));
    view->resize(552, 681);
    view->show();
    // The fixture owns the view, so the returned pointer stays valid to the end of the test and
    // must not be deleted there.
    views.emplace_back(view);
    return view;
  }
  // Looks at visible widgets only, so a control on a hidden tab is not found. Returns null when
  // nothing matches; look the widget up again after a change that rebuilds the tab, as an older
  // pointer may be gone.
  template <typename T>
  T* named(QWidget* root, const QString& name) {
    for (T* widget : root->findChildren<T*>()) {
      if (widget->isVisible() && widget->accessibleName() == name) return widget;
    }
    return nullptr;
  }
  QStringList texts(QWidget* root) {
    QStringList out;
    for (QLabel* label : root->findChildren<QLabel*>()) {
      if (label->isVisible()) out << label->text();
    }
    return out;
  }

  // The order of these members matters. The directory comes before the preferences, whose
  // constructor takes a path from it, and the views come last, so they are destroyed first, while
  // the preferences, update port and state they point to still exist.
  QTemporaryDir dir;
  AppPreferences preferences;
  FakeUpdate update;
  AppState state;
  bool yes = true;
  QString deregisterAsked;
  std::vector<std::unique_ptr<SettingsView>> views;
};

TEST_F(SettingsViewTest, GeneralTabWritesPreferences) {
  SettingsView* view = makeView();
  EXPECT_EQ(view->tab(), SettingsTab::account);
  view->selectTab(SettingsTab::general);
  settle();
  auto* slider = named<QSlider>(view, "字体大小");
  ASSERT_NE(slider, nullptr);
  // A click at the right edge must select the largest step, 7, which the preview then shows as a
  // scale of 1.55.
  QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() - 1, slider->height() / 2));
  EXPECT_EQ(preferences.values().fontStep, 7);
  settle();
  EXPECT_TRUE(texts(view).contains("字体预览：你好，Norvalet。当前缩放 1.55 倍。")) << texts(view).join("|").toStdString();
  EXPECT_TRUE(texts(view).contains("Ctrl + Enter 换行。"));
  auto* sendKey = named<SettingsPicker>(view, "发送键");
  ASSERT_NE(sendKey, nullptr);
  // The index is set before the signal is emitted by hand, so a handler that reads either the
  // argument or the current index finds 1.
  sendKey->setCurrentIndex(1);
  emit sendKey->activated(1);
  EXPECT_EQ(preferences.values().sendKey, MessageSendKey::modEnter);
  settle();
  EXPECT_TRUE(texts(view).contains("Enter 换行。"));
  EXPECT_EQ(testing::accessibilityFaults(view), QStringList());
}

// The text-size slider changes what the tab is made of, so the tab is built again at every step:
// the keyboard stays on the slider, step after step, and Escape closes the frame.
TEST_F(SettingsViewTest, TheTextSizeSliderKeepsTheKeysAndEscapeCloses) {
  int closes = 0;
  SettingsViewOptions options;
  options.onClose = [&] { ++closes; };
  SettingsView* view = makeView(options);
  // Qt reports a focus widget only for the active window, so without this the checks on
  // focusWidget() could find null.
  QApplication::setActiveWindow(view);
  view->selectTab(SettingsTab::general);
  settle();
  auto* slider = named<QSlider>(view, "字体大小");
  ASSERT_NE(slider, nullptr);
  slider->setFocus(Qt::TabFocusReason);
  const int start = static_cast<int>(preferences.values().fontStep);
  for (int step = 1; step <= 3; ++step) {
    // Asks for the focus afresh at every step: the slider of the step before may have been
    // replaced, and the key has to go wherever the keyboard really is.
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    QTest::keyClick(focused, Qt::Key_Right);
    settle();
    EXPECT_EQ(preferences.values().fontStep, start + step);
    auto* now = named<QSlider>(view, "字体大小");
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), now) << "step " << step;
    EXPECT_EQ(now->value(), start + step);
  }
  // The arrow keys must not have closed anything, so the Escape that follows accounts for the
  // single close.
  EXPECT_EQ(closes, 0);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_EQ(closes, 1);

  // The sidebar's tabs read as tabs, the shown one selected.
  for (QAbstractButton* tab : view->findChildren<QAbstractButton*>()) {
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(tab);
    // Other buttons of the view are passed over; among the tabs, only the general one may read as
    // selected.
    if (node->role() != QAccessible::PageTab) continue;
    EXPECT_EQ(node->state().selected, tab->accessibleName() == QStringLiteral("通用"))
        << tab->accessibleName().toStdString();
  }
  view->focusCurrentTab();
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  EXPECT_EQ(QApplication::focusWidget()->accessibleName(), QStringLiteral("通用"));
}

// Each tab is selected and settled before the walk, as the walk can judge only what has been
// built; the streamed number tells which tab failed.
TEST_F(SettingsViewTest, EveryTabReadsWithoutFaults) {
  SettingsView* view = makeView();
  for (SettingsTab tab : {SettingsTab::account, SettingsTab::general, SettingsTab::about}) {
    view->selectTab(tab);
    settle();
    EXPECT_EQ(testing::accessibilityFaults(view), QStringList()) << static_cast<int>(tab);
  }
}

// Three typed blanks must be forwarded as an empty address, not as spaces. With a callback set,
// the change goes to the callback, which is how a window without its own preference file passes it
// on.
TEST_F(SettingsViewTest, ServerAddressOfBlanksWritesEmptyAndThePreferenceCallbackWinsOverTheFile) {
  std::vector<std::pair<QString, QJsonValue>> forwarded;
  SettingsViewOptions options;
  options.onPreferenceChanged = [&](const QString& key, const QJsonValue& value) {
    forwarded.emplace_back(key, value);
  };
  SettingsView* view = makeView(options);
  view->selectTab(SettingsTab::about);
  settle();
  auto* server = named<QLineEdit>(view, "服务器地址");
  ASSERT_NE(server, nullptr);
  QTest::keyClicks(server, "   ");
  // Asserted, not just expected, because back() on an empty vector is undefined. Only the last
  // entry is compared, since each keystroke may forward one.
  ASSERT_FALSE(forwarded.empty());
  EXPECT_EQ(forwarded.back().first, "serverURL");
  EXPECT_EQ(forwarded.back().second, QJsonValue(""));
  EXPECT_EQ(preferences.values().serverURL, "");
}

TEST_F(SettingsViewTest, UpdateRowInDevBuildHasNoButton) {
  update.dev = true;
  SettingsView* view = makeView();
  view->selectTab(SettingsTab::about);
  settle();
  EXPECT_TRUE(texts(view).contains("开发版本，不检查更新"));
  EXPECT_EQ(named<QAbstractButton>(view, "检查更新"), nullptr);
  update.dev = false;
  // The fake does not announce a changed field by itself; this signal is what makes the view
  // replace the development text with the button.
  emit update.changed();
  settle();
  auto* check = named<QAbstractButton>(view, "检查更新");
  ASSERT_NE(check, nullptr);
  QTest::mouseClick(check, Qt::LeftButton);
  EXPECT_EQ(update.checks, 1);
}

// The first sign-out is refused as the last device, the view asks whether to deregister, and the
// second attempt carries that answer. The wish to keep the history must be true in both calls,
// giving (true, false) and then (true, true), before the view closes.
TEST_F(SettingsViewTest, LastDeviceSignOutAsksToDeregisterAndKeepsTheHistoryChoice) {
  state.setIdentity(std::make_shared<const Identity>(Identity{"0123456789abcdef", "alice"}));
  preferences.update([](PreferenceValues& v) { v.preserveHistoryOnLogout = true; });
  std::vector<std::pair<bool, bool>> calls;
  bool closed = false;
  SettingsViewOptions options;
  options.onSignOut = [&](bool preserve, bool deregister) -> QCoro::Task<SignOutOutcome> {
    calls.emplace_back(preserve, deregister);
    SignOutOutcome outcome;
    // Only an attempt without deregistering fails, so the second call ends the exchange and the
    // view does not ask forever.
    if (!deregister) outcome.failure = SignOutFailureKind::lastDevice;
    co_return outcome;
  };
  options.onClose = [&] { closed = true; };
  SettingsView* view = makeView(options);
  settle();
  EXPECT_TRUE(texts(view).contains("01234567…"));
  auto* signOut = named<QAbstractButton>(view, "退出登录");
  ASSERT_NE(signOut, nullptr);
  QTest::mouseClick(signOut, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return closed; }));
  EXPECT_EQ(deregisterAsked, "alice");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], std::make_pair(true, false));
  EXPECT_EQ(calls[1], std::make_pair(true, true));
}

// Two outcomes in one view: a failed sign-out shows the port's own message and frees the controls
// again, and a later successful clearing removes that message and puts up a banner.
TEST_F(SettingsViewTest, FailedSignOutShowsItsMessageAndClearingShowsTheBanner) {
  state.setIdentity(std::make_shared<const Identity>(Identity{"u", "alice"}));
  SettingsViewOptions options;
  options.onSignOut = [](bool, bool) -> QCoro::Task<SignOutOutcome> {
    SignOutOutcome outcome;
    outcome.failure = SignOutFailureKind::network;
    outcome.message = "网络不通";
    co_return outcome;
  };
  // No text means that clearing succeeded; a text would be the reason it failed.
  options.onClearHistory = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
  SettingsView* view = makeView(options);
  QTest::mouseClick(named<QAbstractButton>(view, "退出登录"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return view->error() == QString("网络不通"); }));
  EXPECT_FALSE(view->signingOut());
  QTest::mouseClick(named<QAbstractButton>(view, "清空全部聊天记录"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !view->error(); }));
  ASSERT_TRUE(state.banner());
  EXPECT_EQ(state.banner()->text, "已清空本机全部聊天记录");
}

// With no identity set, the account controls must still be there but disabled; a lookup that
// returned null would crash the test here.
TEST_F(SettingsViewTest, WithoutIdentityEverythingAccountBoundIsOff) {
  SettingsView* view = makeView();
  settle();
  EXPECT_TRUE(texts(view).contains("未登录"));
  EXPECT_FALSE(named<QAbstractButton>(view, "退出登录")->isEnabled());
  EXPECT_FALSE(named<QAbstractButton>(view, "清空全部聊天记录")->isEnabled());
  EXPECT_TRUE(texts(view).contains("登录后可查看本机存储。"));
  EXPECT_FALSE(named<QLineEdit>(view, "大小")->isEnabled());
}

TEST(AccountSettingsSection, DownloadLimitFieldWritesOnlyValidNumbers) {
  QTemporaryDir dir;
  AppPreferences preferences(dir.filePath("preferences.json"), false);
  HeldAccount account;
  AccountSettingsSection section(preferences, &account, {}, 1, {});
  section.show();
  QLineEdit* field = section.limitField();
  ASSERT_TRUE(field->isEnabled());
  // One edit each, as a paste makes it.
  const auto type = [&](const char* text) {
    QGuiApplication::clipboard()->setText(QString::fromLatin1(text));
    field->selectAll();
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(field->text(), text);
  };
  // 0 lies just below the range and 1025 just above it; both must leave the stored limit at its
  // default of 1, while 512 is written.
  type("0");
  EXPECT_EQ(preferences.values().downloadLimitMB, 1);
  type("1025");
  EXPECT_EQ(preferences.values().downloadLimitMB, 1);
  bool errorShown = false;
  // The hint has no accessor, so the labels are searched for its text; one visible match is
  // enough.
  for (QLabel* label : section.findChildren<QLabel*>()) {
    errorShown |= label->isVisible() && label->text() == "1–1024";
  }
  EXPECT_TRUE(errorShown);
  type("512");
  EXPECT_EQ(preferences.values().downloadLimitMB, 512);
  // The limit applies to automatic downloads, so switching those off must disable the field.
  preferences.update([](PreferenceValues& v) { v.automaticFileDownloads = false; });
  settle();
  section.refresh();
  EXPECT_FALSE(field->isEnabled());
}

// Building the section already asks for figures, under generation 1. Changing the generation
// before answering imitates a new session that began while the request was under way.
TEST(AccountSettingsSection, FiguresOfAnOlderSessionAreDropped) {
  QTemporaryDir dir;
  AppPreferences preferences(dir.filePath("preferences.json"), false);
  HeldAccount account;
  AccountSettingsSection section(preferences, &account, {}, 1, {});
  ASSERT_EQ(account.pending.size(), 1u);
  EXPECT_EQ(section.storageDetail(), "正在统计…");
  account.generation = 2;
  account.answer(kFigures);
  // The answer belongs to the first session: dropped, and the new session's figures are asked for.
  ASSERT_TRUE(waitUntil([&] { return account.usageCalls == 2; }));
  // The late answer must not have been stored even for a moment; only the second request, made
  // under generation 2, may fill in the figures.
  EXPECT_FALSE(section.figures());
  account.answer(kFigures);
  ASSERT_TRUE(waitUntil([&] { return section.storageDetail() == "2.0 KB"; }))
      << section.storageDetail().toStdString();
}

// Follows the dialog through a load, a cleaning and a change of session. The number of usage calls
// marks the stages: 1 on opening, 2 after the cleaning, 3 for the request during which the session
// changes.
TEST(StorageDialog, CleanUpReportsAndASignOutFreezesTheDialog) {
  QTemporaryDir dir;
  HeldAccount account;
  SettingsConfirmations confirm;
  confirm.cleanAttachments = [](QWidget*) -> QCoro::Task<bool> { co_return true; };
  auto* dialog = new StorageDialog(&account, confirm);
  // Turns null if the dialog deletes itself, so the delete at the end is harmless in that case
  // too.
  QPointer<StorageDialog> guard(dialog);
  ASSERT_EQ(account.usageCalls, 1);
  account.answer(kFigures);
  ASSERT_TRUE(waitUntil([&] { return !dialog->busy(); }));
  dialog->confirmClean();
  ASSERT_TRUE(waitUntil([&] { return account.cleanCalls == 1; }));
  account.answer(QJsonObject{{"removedFiles", 3}, {"removedBytes", 2048}});
  // Cleaning changes the figures, so the dialog must ask for them again by itself while it shows
  // what was removed.
  ASSERT_TRUE(waitUntil([&] { return account.usageCalls == 2; }));
  EXPECT_EQ(dialog->result(), QString("已清理 3 个文件，释放 2.0 KB"));
  account.answer(kFigures);
  ASSERT_TRUE(waitUntil([&] { return !dialog->busy(); }));
  EXPECT_EQ(testing::accessibilityFaults(dialog), QStringList());

  dialog->perform(false);
  ASSERT_EQ(account.pending.size(), 1u);
  account.generation = 7;  // signed out and in again while the figures were asked for
  account.answer(QJsonObject{{"total", 1}});
  ASSERT_TRUE(waitUntil([&] { return !dialog->busy(); }));
  // The total of 1 belongs to another session and is dropped; the dialog goes on showing the
  // figures it had.
  EXPECT_EQ(dialog->figures(), kFigures);
  // Once the session has changed, neither a reload nor a cleaning may reach the account, or the
  // dialog would act on a session it was not opened for. The counters therefore stay at 3 and 1.
  dialog->perform(false);
  dialog->confirmClean();
  settle();
  EXPECT_EQ(account.usageCalls, 3);
  EXPECT_EQ(account.cleanCalls, 1);
  delete guard.data();
}

}  // namespace
}  // namespace norvalet::ui

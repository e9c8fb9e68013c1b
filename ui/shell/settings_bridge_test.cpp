/*
 * Drives the settings bridge through a channel hub with a fake host on the other side, and
 * compares the answers with literal maps or with the snapshot functions. Most tests go through the
 * fixture's call and perform, which send a request and wait for its reply, because actions are
 * coroutines and may answer later. The preference cases instead build their own preferences, hub
 * and bridge, so that one case cannot colour the next. A last test checks the JSON conversion that
 * the snapshots rely on, without a bridge.
 */
#include "ui/shell/settings_bridge.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QTemporaryDir>

#include "testing/ui/fake_channel_host.h"
#include "testing/ui/fake_core_link.h"
#include "testing/ui/fake_scheduler.h"
#include "testing/ui/qt_wait.h"
#include "ui/app/app_state.h"
#include "ui/app/preferences.h"
#include "ui/app/update_controller.h"
#include "ui/session/settings/account_settings_controller.h"

namespace norvalet::ui {
namespace {

using testing::FakeChannelHost;
using testing::settle;
using testing::waitUntil;

const QString kChannel = QString::fromLatin1(kSettingsWindowChannel);

// Builds the request shape that the bridge's handle expects, so a test can name an action and its
// arguments only.
ChannelValue action(const QString& name, ChannelValue::Map arguments = {}) {
  return ChannelValue::Map{{QStringLiteral("name"), name},
                           {QStringLiteral("arguments"), std::move(arguments)}};
}

// Members are built in the order of declaration and destroyed in reverse, so the order below
// matters: each object comes after those it is given, and the bridge, being last, goes first,
// while the hub its destructor uses still stands.
class SettingsBridgeTest : public ::testing::Test {
 protected:
  SettingsBridgeTest()
      : preferences(dir.filePath("preferences.json"), false),
        state(clock),
        update(link, preferences),
        host(hub),
        bridge(hub.channel(kChannel), state, preferences, update) {
    // Gives the pushes of the bridge a host that answers them.
    host.answer(kChannel, "stateChanged", ChannelReply::success());
  }

  ChannelReply call(const QString& method, ChannelValue arguments = {}) {
    auto reply = host.invokeInterface(kChannel, method, std::move(arguments));
    EXPECT_TRUE(waitUntil([&] { return reply->has_value(); }));
    // If the wait ran out, the expectation above has already failed the test; the substitute only
    // avoids reading an empty optional.
    return reply->value_or(ChannelReply::notImplemented());
  }
  ChannelReply perform(const QString& name, ChannelValue::Map arguments = {}) {
    return call("action", action(name, std::move(arguments)));
  }

  // Comes first because the path of the preferences file is taken from it.
  QTemporaryDir dir;
  testing::FakeScheduler clock;
  AppPreferences preferences;
  AppState state;
  testing::FakeCoreLink link;
  UpdateController update;
  ChannelHub hub;
  FakeChannelHost host;
  SettingsBridge bridge;
};

TEST_F(SettingsBridgeTest, SnapshotBeforeAnyIdentityHoldsTheDefaults) {
  const ChannelReply reply = call("getSnapshot");
  ASSERT_TRUE(reply.isSuccess());
  const ChannelValue& snapshot = reply.value();
  EXPECT_EQ(snapshot.value("phase"), ChannelValue("loading"));
  EXPECT_TRUE(snapshot.value("identity").isNull());
  // A null value alone would not prove that the key was sent; the count does.
  ASSERT_NE(snapshot.asMap()->count("identity"), 0u);
  // Without a controller the fallbacks show: reminders true, the other flags false. The bridge
  // makes the generation from a qint64 and this map from a qint32, so a small number has to
  // compare equal in both widths.
  EXPECT_EQ(snapshot.value("account"),
            (ChannelValue::Map{{"active", false},
                               {"loaded", false},
                               {"saving", false},
                               {"sessionGeneration", ChannelValue(qint32(0))},
                               {"failure", {}},
                               {"downloadFailure", {}},
                               {"momentsReminders", true},
                               {"momentsOnlyDirectInteractions", false}}));
  EXPECT_EQ(snapshot.value("update"), (ChannelValue::Map{{"isDevBuild", false},
                                                         {"checkStatus", "idle"},
                                                         {"checkErrorMessage", {}},
                                                         {"latestInfo", {}}}));
  EXPECT_EQ(snapshot.value("preferences"), channelValueOf(preferences.toJson()));
  EXPECT_EQ(snapshot.value("preferences").value("fontStep"), ChannelValue(qint32(1)));

  // The bridge keeps no snapshot, so the next request has to show the new identity and phase at
  // once.
  state.setIdentity(std::make_shared<Identity>(Identity{"u-1", "alice", {}, {}}));
  state.setPhase(AppPhase::ready);
  const ChannelValue later = call("getSnapshot").value();
  EXPECT_EQ(later.value("identity"),
            (ChannelValue::Map{{"userID", "u-1"}, {"username", "alice"}}));
  EXPECT_EQ(later.value("phase"), ChannelValue("ready"));
}

TEST_F(SettingsBridgeTest, PreferenceChangesOnlyWithTheRightType) {
  // Separates three outcomes: error set means the action throws; changed set means the value is
  // stored; neither means it is refused quietly, yet answered with a snapshot.
  struct Case {
    const char* key;
    ChannelValue value;
    bool error;
    std::function<bool(const PreferenceValues&)> changed;
  };
  // The pairs around one key matter most: fontStep takes the integer 3 but neither the text "3"
  // nor the double 3.0, and appearance fails with an error for the text "sepia" but quietly for
  // the number 2.
  const std::vector<Case> cases = {
      {"fontStep", ChannelValue(qint32(3)), false,
       [](const PreferenceValues& v) { return v.fontStep == 3; }},
      {"fontStep", ChannelValue("3"), false, {}},
      {"fontStep", ChannelValue(3.0), false, {}},
      {"sendKey", ChannelValue("modEnter"), false,
       [](const PreferenceValues& v) { return v.sendKey == MessageSendKey::modEnter; }},
      {"sendKey", ChannelValue("ctrlEnter"), true, {}},
      {"appearance", ChannelValue("dark"), false,
       [](const PreferenceValues& v) { return v.appearance == AppAppearance::dark; }},
      {"appearance", ChannelValue("sepia"), true, {}},
      {"appearance", ChannelValue(qint32(2)), false, {}},
      {"notificationSound", ChannelValue(false), false,
       [](const PreferenceValues& v) { return !v.notificationSound; }},
      {"notificationSound", ChannelValue(qint32(0)), false, {}},
      {"serverURL", ChannelValue("https://example.org"), false,
       [](const PreferenceValues& v) { return v.serverURL == "https://example.org"; }},
      {"downloadLimitMB", ChannelValue(qint32(20)), false,
       [](const PreferenceValues& v) { return v.downloadLimitMB == 20; }},
      {"noSuchKey", ChannelValue(true), false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    AppPreferences fresh(dir.filePath("fresh.json"), false);
    UpdateController freshUpdate(link, fresh);
    ChannelHub freshHub;
    // Needs a hub of its own, since the fixture's bridge already handles this channel on the other
    // one.
    SettingsBridge freshBridge(freshHub.channel(kChannel), state, fresh, freshUpdate);
    // Taken anew in each case, after construction and before the action, so it is the baseline for
    // that case alone.
    const QByteArray before = fresh.values().encode();
    int notices = 0;
    QObject::connect(&fresh, &AppPreferences::changed, [&] { ++notices; });
    // Shared with the callback, so the slot for the reply lives on even if an assertion leaves the
    // test early.
    auto reply = std::make_shared<std::optional<ChannelReply>>();
    // Sent from the host side, which makes it arrive at the interface handler that the bridge
    // installed.
    freshHub.channel(kChannel)->invoke(
        ChannelSide::Host, "action",
        action("preference", {{"key", c.key}, {"value", c.value}}),
        [reply](const ChannelReply& r) { *reply = r; });
    ASSERT_TRUE(waitUntil([&] { return reply->has_value(); }));
    if (c.error) {
      EXPECT_EQ((*reply)->kind(), ChannelReply::Kind::Error);
      EXPECT_FALSE((*reply)->errorMessage().isEmpty());
      EXPECT_EQ(fresh.values().encode(), before);
      // The member check throws before any update, so listeners hear nothing.
      EXPECT_EQ(notices, 0);
      continue;
    }
    ASSERT_TRUE((*reply)->isSuccess());
    // The answer is the snapshot taken after the change.
    EXPECT_EQ((*reply)->value().value("preferences"), channelValueOf(fresh.toJson()));
    // Stored and quietly refused values both notify once: either updateByKey does it or the empty
    // update that replaces it, not the two together.
    EXPECT_EQ(notices, 1);
    if (c.changed) {
      EXPECT_TRUE(c.changed(fresh.values()));
    } else {
      EXPECT_EQ(fresh.values().encode(), before);
    }
  }
}

TEST_F(SettingsBridgeTest, MissingKeyChangesNothingAndStillAnswers) {
  int notices = 0;
  QObject::connect(&preferences, &AppPreferences::changed, [&] { ++notices; });
  const ChannelReply reply = perform("preference", {{"value", ChannelValue(qint32(3))}});
  ASSERT_TRUE(reply.isSuccess());
  // Differs from noSuchKey above, which notifies once: without a text key the function returns
  // before any update.
  EXPECT_EQ(notices, 0);
  EXPECT_EQ(preferences.values().fontStep, 1);
}

TEST_F(SettingsBridgeTest, ActionsWithoutTheirSlotsAnswerTheFixedValues) {
  struct Case {
    const char* name;
    ChannelValue answer;
  };
  // These are the early answers of performAction when a slot or controller is absent, and they
  // count as successes. The null beside updateCheck is only a filler, because its expected value
  // is computed in the loop.
  const std::vector<Case> cases = {
      {"signOut", ChannelValue::Map{{"kind", "other"}, {"message", "退出登录的核心出口尚未就绪"}}},
      {"clearHistory", ChannelValue::Map{{"failure", "当前账号不可用"}}},
      {"loadDevices", ChannelValue::List{}},
      {"signOutDevice", ChannelValue("当前账号不可用")},
      {"storageUsage", ChannelValue::Map{}},
      {"cleanAttachments", ChannelValue::Map{}},
      {"accountSetting", accountSnapshot(nullptr)},
      {"updateCheck", ChannelValue()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChannelReply reply = perform(c.name);
    ASSERT_TRUE(reply.isSuccess());
    // The check answers the controller's state once it has run.
    const ChannelValue expected =
        QLatin1String(c.name) == QLatin1String("updateCheck") ? updateSnapshot(update) : c.answer;
    EXPECT_EQ(reply.value(), expected) << reply.value().debugText().toStdString();
  }
}

TEST_F(SettingsBridgeTest, InstalledActionsGetTheirArguments) {
  std::vector<QString> deviceIds;
  // Stands in for the core and records each id, so the test sees both what the slot received and
  // how its answer is passed on.
  state.actions().signOutDevice = [&](const QString& id) -> ReportAnswer {
    deviceIds.push_back(id);
    co_return id == "bad" ? std::optional<QString>("设备不在线") : std::nullopt;
  };
  std::vector<std::pair<bool, bool>> signOuts;
  state.actions().signOut = [&](bool preserve, bool confirm) -> QCoro::Task<SignOutOutcome> {
    signOuts.emplace_back(preserve, confirm);
    // Returns a failure so that the kind is filled: its qualified name has to arrive shortened to
    // "lastDevice".
    co_return SignOutOutcome{SignOutFailureKind::lastDevice, "最后一台设备", false};
  };
  state.actions().loadDevices = []() -> QCoro::Task<std::vector<DeviceSummary>> {
    // The second time, 5000000000, is above 2147483647, the largest 32-bit integer, so a narrowing
    // on the way would show.
    co_return std::vector<DeviceSummary>{{"d-1", "linux", 10, 5000000000, true, true, "书房"}};
  };
  state.actions().clearAllConversationHistory = []() -> ReportAnswer { co_return std::nullopt; };

  EXPECT_TRUE(perform("signOutDevice").value().isNull());
  EXPECT_EQ(perform("signOutDevice", {{"deviceID", "bad"}}).value(), ChannelValue("设备不在线"));
  // The first call gave no deviceID, and the slot was still called, with an empty text.
  EXPECT_EQ(deviceIds, (std::vector<QString>{"", "bad"}));

  EXPECT_EQ(perform("signOut").value(), (ChannelValue::Map{{"kind", "lastDevice"},
                                                           {"message", "最后一台设备"},
                                                           {"deregistered", false}}));
  perform("signOut", {{"preserveHistory", false}, {"confirmDeregister", true}});
  // The call without arguments gives {true, false}, the defaults; the second passes both flags on
  // reversed, which also shows that they are not swapped.
  EXPECT_EQ(signOuts, (std::vector<std::pair<bool, bool>>{{true, false}, {false, true}}));

  EXPECT_EQ(perform("loadDevices").value(),
            (ChannelValue::List{ChannelValue::Map{{"deviceID", "d-1"},
                                                  {"platform", "linux"},
                                                  {"createdAt", ChannelValue(qint32(10))},
                                                  {"lastSeenAt", ChannelValue(qint64(5000000000))},
                                                  {"online", true},
                                                  {"isCurrent", true},
                                                  {"name", "书房"}}}));
  EXPECT_EQ(perform("clearHistory").value(), (ChannelValue::Map{{"failure", {}}}));
}

TEST_F(SettingsBridgeTest, AccountSettingRunsOnTheControllerAndAnswersItsSnapshot) {
  AccountSettingsController controller(link, preferences);
  state.setAccountSettings(&controller);
  controller.activate();
  const ChannelReply reply = perform("accountSetting", {{"op", "sync"}});
  ASSERT_TRUE(reply.isSuccess());
  EXPECT_EQ(reply.value().value("active"), ChannelValue(true));
  // One activation has moved the generation from 0 to 1.
  EXPECT_EQ(reply.value().value("sessionGeneration"), ChannelValue(qint32(1)));
  // An unknown op is no unknown action: nothing runs, and the snapshot is answered all the same.
  EXPECT_TRUE(perform("accountSetting", {{"op", "unknown"}}).isSuccess());
  // The controller is local and ends with this test body, while the state lives in the fixture, so
  // the state has to let go of it first.
  state.setAccountSettings(nullptr);
}

TEST_F(SettingsBridgeTest, UnknownMethodsAndActionsAreNotImplemented) {
  EXPECT_EQ(call("reboot").kind(), ChannelReply::Kind::NotImplemented);
  EXPECT_EQ(perform("formatDisk").kind(), ChannelReply::Kind::NotImplemented);
  // A request that is not a map names the empty action.
  EXPECT_EQ(call("action", ChannelValue("preference")).kind(), ChannelReply::Kind::NotImplemented);
  // Arguments that are not a map count as an empty map.
  const ChannelReply reply =
      call("action", ChannelValue::Map{{"name", "signOutDevice"}, {"arguments", "x"}});
  // This fixed text comes from inside signOutDevice, which proves that the action was found
  // although its arguments were unusable.
  EXPECT_EQ(reply.value(), ChannelValue("当前账号不可用"));
  const ChannelReply ignored = call("stateChanged", ChannelValue("anything"));
  EXPECT_TRUE(ignored.isSuccess());
  EXPECT_TRUE(ignored.value().isNull());
}

TEST_F(SettingsBridgeTest, PushSendsTheFullSnapshotToTheHost) {
  bridge.pushSnapshot();
  // Lets the queued delivery happen before the host's record is read.
  settle();
  const auto pushed = host.callsTo(kChannel, "stateChanged");
  ASSERT_EQ(pushed.size(), 1u);
  // Nothing changes between the push and this line, so a snapshot taken now has to equal the one
  // sent.
  EXPECT_EQ(pushed[0].arguments, settingsSnapshot(state, preferences, update));
}

TEST(SettingsJson, IntegersStayIntegersAndNestingSurvives) {
  // Holds one of each kind that could get lost: an integer, a fraction, a nested list and a null.
  QJsonObject object{{"a", 3}, {"b", 2.5}, {"c", QJsonArray{true, "x"}}, {"d", QJsonValue()}};
  const ChannelValue value = channelValueOf(object);
  EXPECT_EQ(value.value("a"), ChannelValue(qint32(3)));
  EXPECT_EQ(value.value("b"), ChannelValue(2.5));
  // The way back has to give an equal object, with the null under "d" still in place.
  EXPECT_EQ(jsonValueOf(value).toObject(), object);
}

}  // namespace
}  // namespace norvalet::ui

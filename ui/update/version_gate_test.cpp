/*
 * Drives the client version gate against scripted replies and a fake clock: first the policy's
 * validation alone, then blocking, failing open, re-checks and the update started from the blocked
 * screen. A test scripts client.policy before makeGate(), because the gate checks without being
 * asked, then waits for checked() before it looks at anything. Later checks come from the button,
 * a server event, the 60 second tick, resuming or a core restart. Held replies freeze a check
 * midway so its intermediate state can be seen.
 */
#include <QApplication>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

#include "ui/update/client_version_gate.h"
#include "ui/update/modal_layer.h"
#include "ui/update/update_dialog.h"
#include "ui/update/update_test_util.h"
#include "ui/update/whats_new_availability.h"

namespace norvalet::ui {
namespace {

using testing::settle;
using testing::waitUntil;

TEST(ReleasePolicy, BlockedAndEnabledMustBeBooleans) {
  // Both fields must be present as booleans: the text "true" and null are refused, while an extra
  // requiredBuild does not matter.
  const std::vector<std::pair<const char*, bool>> cases = {
      {R"({"blocked":false,"enabled":true})", true},
      {R"({"blocked":true,"enabled":false,"requiredBuild":"20"})", true},
      {R"({"blocked":"true","enabled":true})", false},
      {R"({"blocked":true})", false},
      {R"({"enabled":true,"blocked":null})", false},
      {R"({})", false},
      {R"([true])", false}};
  for (const auto& [text, valid] : cases) {
    const QJsonDocument document = QJsonDocument::fromJson(text);
    // For an array document object() would give an empty object; the wrapping keeps the last case
    // apart from {}.
    const QJsonValue answer =
        document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    bool threw = false;
    try {
      validatedReleasePolicy(answer);
    } catch (const std::exception& error) {
      threw = true;
      EXPECT_STREQ(error.what(), "Invalid release policy");
    }
    EXPECT_EQ(!threw, valid) << text;
  }
}

class VersionGateTest : public UpdateBench {
 protected:
  void policy(QJsonObject body) { link.respondWith("client.policy", body); }
  // Takes any JSON value, so a test can send the required build as a number.
  static QJsonObject blocking(QJsonValue required = "20") {
    return {{"blocked", true}, {"enabled", true}, {"requiredBuild", required}};
  }
  static QJsonObject open() { return {{"blocked", false}, {"enabled", true}}; }
  // The gate becomes the window's child and is made fresh per call; the tick runs on the fake
  // clock, so time passes just when a test advances it.
  ClientVersionGate* makeGate() {
    content = new QWidget();
    gate = new ClientVersionGate(controller, content, {countingExit(), &clock, Millis(60'000)},
                                 &window);
    gate->resize(window.size());
    gate->show();
    return gate;
  }
  // Stands for the number of checks started, since a check begins with client.configure.
  int configures() const { return static_cast<int>(link.callsTo("client.configure").size()); }
  bool screenUp() const { return gate->blockedScreen()->isVisible() && !content->isVisible(); }

  QPointer<QWidget> content;
  QPointer<ClientVersionGate> gate;
};

TEST_F(VersionGateTest, ABlockingPolicyCoversTheContentAndOffersTheUpdate) {
  policy(blocking());
  makeGate();
  ASSERT_TRUE(waitUntil([&] { return gate->checked(); }));
  // The build goes out as text here, whereas update.check sends it as a number.
  EXPECT_EQ(link.callsTo("client.configure")[0].params, QJsonObject({{"build", "19"}}));
  EXPECT_FALSE(link.callsTo("client.policy").empty());
  EXPECT_TRUE(gate->blocked());
  EXPECT_TRUE(screenUp());
  EXPECT_FALSE(gate->availability()->value());
  const QStringList shown = shownLabels(gate->blockedScreen());
  // The exact list also proves that no error line is shown.
  EXPECT_EQ(shown, QStringList({"需要更新", "请更新至最新版本后继续使用。"}));
  EXPECT_NE(shownButton(gate->blockedScreen(), "立即更新"), nullptr);
  EXPECT_NE(shownButton(gate->blockedScreen(), "重新检查"), nullptr);
  EXPECT_EQ(testing::accessibilityFaults(gate).join("; ").toStdString(), "");
  // Nothing of the content is reachable: not shown, so no input, no focus, not read out.
  EXPECT_FALSE(testing::accessibleNames(gate).contains("content"));
  EXPECT_FALSE(content->isVisible());
}

TEST_F(VersionGateTest, DialogsOfTheContentLieBeneathTheBlockedScreen) {
  policy(open());
  makeGate();
  ASSERT_TRUE(waitUntil([&] { return gate->checked(); }));
  auto* inner = new QWidget(content);
  inner->show();
  RpcUpdateInfo offer;
  offer.available = true;
  offer.version = "2.1";
  QPointer<ModalLayer> layer = showUpdateDialog(inner, controller, offer, {countingExit(), &clock});
  settle();
  // The dialog was opened from a widget inside the content, and its host must be the content
  // itself, not that widget.
  EXPECT_EQ(layer->parentWidget(), content.data());
  EXPECT_TRUE(layer->isVisible());
  // Held before the event, so the check cannot end and lift the block before the test has looked.
  link.hold("client.policy");
  link.emitEvent("client.upgradeRequired");
  ASSERT_TRUE(waitUntil([&] { return gate->blocked(); }));
  EXPECT_FALSE(layer->isVisible());
  ASSERT_TRUE(waitUntil([&] { return link.heldCount() == 1; }));
  link.hold("client.policy", false);
  link.releaseAllHeld();
  ASSERT_TRUE(waitUntil([&] { return !gate->checking() && !gate->blocked(); }));
  // The same dialog is back without a new request: it was hidden along with its parent, not
  // closed.
  EXPECT_TRUE(layer->isVisible());
}

TEST_F(VersionGateTest, FailedOrInvalidChecksFailOpen) {
  // First an answer that fails validation, then a failing call; both must leave the content open.
  for (bool invalid : {true, false}) {
    link.clearCalls();
    if (invalid) {
      policy({{"blocked", "true"}, {"enabled", true}});
    } else {
      link.failWithRpcError("client.policy", "network", "down");
    }
    makeGate();
    ASSERT_TRUE(waitUntil([&] { return gate->checked(); }));
    EXPECT_FALSE(gate->blocked());
    EXPECT_FALSE(gate->blockedScreen()->isVisible());
    EXPECT_TRUE(content->isVisible());
    EXPECT_TRUE(gate->availability()->value()) << invalid;
    EXPECT_FALSE(gate->errorText().has_value());
    // The window would keep the gate otherwise, and the next round needs its own.
    delete gate;
  }
}

TEST_F(VersionGateTest, TheServersRefusalBlocksAtOnceAndTheCheckDecides) {
  policy(open());
  makeGate();
  ASSERT_TRUE(waitUntil([&] { return gate->checked(); }));
  EXPECT_TRUE(gate->availability()->value());
  link.hold("client.policy");
  link.emitEvent("client.upgradeRequired", QJsonObject{{"anything", 1}});
  ASSERT_TRUE(waitUntil([&] { return gate->blocked(); }));
  EXPECT_TRUE(screenUp());
  // No blocking policy stored: only the disabled re-check while the check runs.
  EXPECT_EQ(shownButton(gate->blockedScreen(), "立即更新"), nullptr);
  EXPECT_FALSE(shownButton(gate->blockedScreen(), "重新检查")->isEnabled());
  ASSERT_TRUE(waitUntil([&] { return link.heldCount() == 1; }));
  // A second refusal while checking starts no second check.
  link.emitEvent("client.upgradeRequired");
  // Gives a wrongly started second check time to reach the link before the count.
  settle();
  EXPECT_EQ(link.heldCount(), 1);
  link.hold("client.policy", false);
  link.releaseAllHeld();
  ASSERT_TRUE(waitUntil([&] { return !gate->blocked(); }));
  EXPECT_TRUE(content->isVisible());
}

TEST_F(VersionGateTest, AFailedCheckWhileBlockedSaysSoUntilATickLiftsTheBlock) {
  policy(blocking());
  makeGate();
  ASSERT_TRUE(waitUntil([&] { return gate->checked(); }));
  link.failWithRpcError("client.policy", "network", "down");
  QTest::mouseClick(shownButton(gate->blockedScreen(), "重新检查"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] {
    return shownLabels(gate->blockedScreen()).contains("暂时无法核验版本，请检查网络后重试。");
  }));
  // A failed check opens a gate that was not blocked, but does not lift an existing block.
  EXPECT_TRUE(gate->blocked());
  // The running check must end before the new policy is scripted and the calls are counted.
  ASSERT_TRUE(waitUntil([&] { return !gate->checking(); }));
  policy(open());
  const int before = configures();
  // One millisecond short of the 60,000 starts nothing; the next one completes the interval and
  // starts a single check.
  clock.advance(Millis(59'999));
  settle();
  EXPECT_EQ(configures(), before);
  clock.advance(Millis(1));
  ASSERT_TRUE(waitUntil([&] { return !gate->blocked(); }));
  EXPECT_FALSE(gate->errorText().has_value());
  EXPECT_EQ(configures(), before + 1);
}

TEST_F(VersionGateTest, ResumingAndACoreRestartConfigureAgain) {
  policy(open());
  makeGate();
  ASSERT_TRUE(waitUntil([&] { return gate->checked() && !gate->checking(); }));
  settle();
  const int first = configures();
  auto* application = static_cast<QGuiApplication*>(QCoreApplication::instance());
  // The signal is emitted by hand, without a real change of state. Going inactive starts no check;
  // coming back does.
  emit application->applicationStateChanged(Qt::ApplicationInactive);
  settle();
  EXPECT_EQ(configures(), first);
  emit application->applicationStateChanged(Qt::ApplicationActive);
  ASSERT_TRUE(waitUntil([&] { return configures() == first + 1 && !gate->checking(); }));
  link.emitRestart();
  ASSERT_TRUE(waitUntil([&] { return configures() == first + 2 && !gate->checking(); }));
  // One policy read per configure: the first checks plus one for resuming and one for the restart.
  EXPECT_EQ(link.callsTo("client.policy").size(), size_t(first + 2));
  // Each check configures before it reads the policy.
  const auto& calls = link.calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2].method, "client.configure");
  EXPECT_EQ(calls.back().method, "client.policy");
}

TEST_F(VersionGateTest, UpdateNowNeedsTheRequiredBuildAsText) {
  struct Case {
    QJsonValue required;
    QJsonObject offer;
  };
  // Three ways to be not ready: a required build given as a number although it equals the offer,
  // an offer of 20 below the required 21, and no offer at all.
  const std::vector<Case> cases = {
      {QJsonValue(20), QJsonObject{{"available", true}, {"version", "2.1"}, {"build", 20}}},
      {QJsonValue("21"), QJsonObject{{"available", true}, {"version", "2.1"}, {"build", 20}}},
      {QJsonValue("20"), QJsonObject{{"available", false}}}};
  for (const Case& c : cases) {
    policy(blocking(c.required));
    link.respondWith("update.check", c.offer);
    makeGate();
    ASSERT_TRUE(waitUntil([&] { return gate->checked() && !gate->checking(); }));
    QTest::mouseClick(shownButton(gate->blockedScreen(), "立即更新"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !gate->updating(); }));
    EXPECT_EQ(gate->errorText(), QStringLiteral("Bad state: 更新包尚未就绪，请稍后重试。"));
    EXPECT_TRUE(
        shownLabels(gate->blockedScreen()).contains("Bad state: 更新包尚未就绪，请稍后重试。"));
    EXPECT_TRUE(shownButton(gate->blockedScreen(), "立即更新")->isEnabled());
    // The keyboard is back on the button it pressed.
    EXPECT_EQ(QApplication::focusWidget(), shownButton(gate->blockedScreen(), "立即更新"));
    // The refusal comes after update.check and before any download.
    EXPECT_TRUE(link.callsTo("update.download").empty());
    EXPECT_EQ(link.callsTo("update.check").back().params, QJsonObject({{"currentBuild", 19}}));
    delete gate;
  }
}

TEST_F(VersionGateTest, UpdateNowDownloadsInstallsAndExits) {
  policy(blocking("20"));
  link.respondWith(
      "update.check",
      QJsonObject{{"available", true}, {"version", "2.1"}, {"build", 20}, {"notes", "n"}});
  link.respondWith("update.download", QJsonObject{{"path", "/tmp/p"}});
  // A null answer counts as success here.
  link.respondWith("update.apply", QJsonValue());
  makeGate();
  ASSERT_TRUE(waitUntil([&] { return gate->checked() && !gate->checking(); }));
  QTest::mouseClick(shownButton(gate->blockedScreen(), "立即更新"), Qt::LeftButton);
  // The bench's exit records the code and returns, so the test process goes on.
  ASSERT_TRUE(waitUntil([&] { return !exits.empty(); }));
  EXPECT_EQ(exits, std::vector<int>({0}));
  EXPECT_TRUE(link.isClosed());
  EXPECT_EQ(link.callsTo("update.apply")[0].params, QJsonObject({{"uiPid", 4242}}));
  // Stored by the time of the exit, so the next start can show the notes of the new build.
  EXPECT_EQ(preferences.values().pendingWhatsNew, (PendingWhatsNew{"2.1", 20, "n"}));
}

TEST_F(VersionGateTest, AFailedDownloadShowsItsTextAndLeavesTheGateBlocked) {
  policy(blocking("20"));
  link.respondWith("update.check",
                   QJsonObject{{"available", true}, {"version", "2.1"}, {"build", 20}});
  // The code picks the shown text; the message "bad" does not appear in it.
  link.failWithRpcError("update.download", "update_invalid", "bad");
  makeGate();
  ASSERT_TRUE(waitUntil([&] { return gate->checked() && !gate->checking(); }));
  QTest::mouseClick(shownButton(gate->blockedScreen(), "立即更新"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !gate->updating() && gate->errorText().has_value(); }));
  EXPECT_EQ(*gate->errorText(),
            "Bad state: 更新包校验失败，已丢弃。可能有人篡改了更新，请稍后再试或联系管理员。");
  EXPECT_TRUE(gate->blocked());
  EXPECT_TRUE(exits.empty());
}

}  // namespace
}  // namespace norvalet::ui

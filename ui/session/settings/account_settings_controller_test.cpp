/*
 * Drives the controller against a fake core link that records calls and can answer, fail or hold
 * them, and checks both the calls sent and the state left behind. Holding a call freezes the
 * controller in the middle of a step, which is how the tests reach saving, folded reloads and
 * stale answers. `probe` runs a task without blocking the test, `settle` lets pending work
 * proceed, and `waitFor` is used where the task can finish by itself.
 */
#include "ui/session/settings/account_settings_controller.h"

#include <gtest/gtest.h>

#include "testing/ui/fake_core_link.h"
#include "testing/ui/qt_wait.h"
#include "testing/ui/session_test_support.h"
#include "testing/ui/task_probe.h"
#include "ui/app/preferences.h"

namespace norvalet::ui {
namespace {

using ::norvalet::ui::testing::methodsOf;
using ::norvalet::ui::testing::probe;
using ::norvalet::ui::testing::settle;

// One value inside the range and one beyond each end. `viewedElsewhere` is not set here, so the
// expected true is the default of `PreferenceValues`.
TEST(DownloadPolicy, DecimalMegabytesWithinOneTo1024) {
  struct Case {
    qint64 megabytes;
    qint64 bytes;
  };
  for (const Case c : {Case{5, 5'000'000}, Case{0, 1'000'000}, Case{5000, 1'024'000'000}}) {
    PreferenceValues values;
    values.downloadLimitMB = c.megabytes;
    values.automaticFileDownloads = false;
    EXPECT_EQ(downloadPolicyOf(values), (QJsonObject{{"includeFiles", false},
                                                     {"maximumFileBytes", c.bytes},
                                                     {"viewedElsewhere", true}}));
  }
}

// The link and the preferences are declared before the controller, which keeps references to both:
// members are destroyed in reverse order, so its destructor still finds them.
class AccountSettingsTest : public ::testing::Test {
 protected:
  AccountSettingsTest() {
    m_link.respondWith("settings.get", QJsonObject{{"settings", QJsonObject{}}});
    m_link.respondWith("settings.update", QJsonObject{{"settings", QJsonObject{}}});
  }
  void activate() {
    QCoro::waitFor(m_controller.activate());
    // Drops the policy push and the first read, so that a test counts only the calls it causes
    // itself.
    m_link.clearCalls();
  }
  void fail(const char* method) {
    m_link.failWithRpcError(method, "internal", QStringLiteral("store: locked"));
  }

  testing::FakeCoreLink m_link;
  AppPreferences m_preferences{QString(), /*persist=*/false};
  AccountSettingsController m_controller{m_link, m_preferences};
};

TEST_F(AccountSettingsTest, ActivationPushesThePolicyThenReadsAndAbsentKeysTakeTheDefaults) {
  // Checked before activation: the default does not depend on a read.
  EXPECT_EQ(m_controller.momentsReminders(), true);
  QCoro::waitFor(m_controller.activate());
  EXPECT_EQ(methodsOf(m_link), (QStringList{"attachment.configureDownloads", "settings.get"}));
  EXPECT_TRUE(m_controller.active());
  EXPECT_TRUE(m_controller.loaded());
  EXPECT_EQ(m_controller.momentsReminders(), true);
  EXPECT_EQ(m_controller.momentsOnlyDirectInteractions(), false);

  m_controller.deactivate();
  EXPECT_FALSE(m_controller.loaded());
  m_link.clearCalls();
  // Both calls return at their first check and so complete at once.
  QCoro::waitFor(m_controller.sync());
  QCoro::waitFor(m_controller.updateReminder(false, std::nullopt));
  EXPECT_TRUE(m_link.calls().empty()) << "an inactive controller asks the core nothing";
}

TEST_F(AccountSettingsTest, UpdateReminderSendsOnlyTheGivenKeysOnceAtATime) {
  // With the read held, the controller is active but not loaded, the state in which an update must
  // be refused.
  m_link.hold("settings.get");
  auto activation = probe(m_controller.activate());
  settle();
  QCoro::waitFor(m_controller.updateReminder(false, std::nullopt));
  EXPECT_TRUE(m_link.callsTo("settings.update").empty()) << "nothing read yet";
  m_link.releaseAllHeld();
  // Turns holding off again; otherwise later reads would be stuck as well.
  m_link.hold("settings.get", false);
  ASSERT_TRUE(testing::waitUntil([&] { return activation->done; }));

  m_link.respondWith("settings.update",
                     QJsonObject{{"settings", QJsonObject{{"momentsReminders", false}}}});
  m_link.hold("settings.update");
  auto first = probe(m_controller.updateReminder(false, std::nullopt));
  settle();
  EXPECT_TRUE(m_controller.saving());
  // Completes although the first update is still held, because the saving check returns before
  // anything is queued. Its two values must not show up in the call inspected below.
  QCoro::waitFor(m_controller.updateReminder(true, true));
  m_link.releaseAllHeld();
  m_link.hold("settings.update", false);
  ASSERT_TRUE(testing::waitUntil([&] { return first->done; }));
  const auto calls = m_link.callsTo("settings.update");
  ASSERT_EQ(calls.size(), 1u) << "a second update while saving sends nothing";
  // The option left out is absent from the parameters, not sent as null or as its default.
  EXPECT_EQ(*calls[0].params, (QJsonObject{{"momentsReminders", false}}));
  EXPECT_FALSE(m_controller.saving());
  EXPECT_EQ(m_controller.momentsReminders(), false);

  // Index 1 is the second update that reached the core; the one refused while saving left no call
  // behind.
  QCoro::waitFor(m_controller.updateReminder(std::nullopt, std::nullopt));
  EXPECT_EQ(*m_link.callsTo("settings.update").at(1).params, QJsonObject());

  fail("settings.update");
  QCoro::waitFor(m_controller.updateReminder(true, std::nullopt));
  EXPECT_EQ(m_controller.failure(), QString("保存账号设置失败：store: locked"));
  // A failed update must release the saving flag too, or later updates would be refused.
  EXPECT_FALSE(m_controller.saving());
}

TEST_F(AccountSettingsTest, OnlyDownloadPreferencesPushAndAFailedPushIsRetriedByTheNextOne) {
  fail("attachment.configureDownloads");
  activate();
  EXPECT_EQ(m_controller.downloadFailure(), QString("下载策略未生效：store: locked"));
  // The push looks only at whether the call failed, so an empty answer counts as success.
  m_link.respondWith("attachment.configureDownloads", QJsonValue());

  // The preferences do emit a change here, but the policy derived from them equals the one last
  // tried, so the failed push is not repeated.
  m_preferences.update([](PreferenceValues& v) { v.sendOriginalImages = true; });
  settle();
  EXPECT_TRUE(m_link.calls().empty()) << "an unrelated preference sends nothing";

  // The new limit gives a policy that differs from the last attempt, and its success clears the
  // failure.
  m_preferences.update([](PreferenceValues& v) { v.downloadLimitMB = 5; });
  ASSERT_TRUE(testing::waitUntil([&] { return !m_controller.downloadFailure(); }));
  const auto calls = m_link.callsTo("attachment.configureDownloads");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].params->value("maximumFileBytes").toInteger(), 5'000'000);

  // The other branch of the same check: the policy now equals the applied one.
  m_preferences.update([](PreferenceValues& v) { v.sendOriginalImages = false; });
  settle();
  EXPECT_EQ(m_link.callsTo("attachment.configureDownloads").size(), 1u);
}

TEST_F(AccountSettingsTest, ASecondActivationDropsTheAnswersOfTheFirst) {
  m_link.hold("settings.get");
  auto first = probe(m_controller.activate());
  settle();
  // Its policy push queues behind the held read of the first activation, so no second call has
  // reached the link yet.
  auto second = probe(m_controller.activate());
  settle();
  ASSERT_EQ(m_link.heldCalls().size(), 1u) << "the second read waits behind the first";
  // Carries `momentsReminders` false, which must not surface: the assertion near the end still
  // expects the default, true.
  m_link.answerHeld(0, QJsonObject{{"settings", QJsonObject{{"momentsReminders", false}}}});
  ASSERT_TRUE(testing::waitUntil([&] { return m_link.heldCalls().size() == 1; }));
  EXPECT_FALSE(m_controller.loaded()) << "the first activation's read is stale";
  // Index 0 again, since the answered call has left the list of held ones.
  m_link.answerHeld(
      0, QJsonObject{{"settings", QJsonObject{{"momentsOnlyDirectInteractions", true}}}});
  ASSERT_TRUE(testing::waitUntil([&] { return first->done && second->done; }));
  EXPECT_TRUE(m_controller.loaded());
  EXPECT_EQ(m_controller.momentsReminders(), true);
  EXPECT_EQ(m_controller.momentsOnlyDirectInteractions(), true);
}

TEST_F(AccountSettingsTest, SyncNoticesReadOnlyWhileActiveAndFoldTogether) {
  m_link.emitChanged("syncItem");
  settle();
  EXPECT_TRUE(m_link.calls().empty());

  activate();
  m_link.hold("settings.get");
  // The first notice starts a read that is held, the second queues a reload, and the third joins
  // the queued one: three notices, two reads.
  for (int i = 0; i < 3; ++i) {
    m_link.emitChanged("syncItem");
    settle();
  }
  EXPECT_EQ(m_link.heldCalls().size(), 1u);
  m_link.hold("settings.get", false);
  m_link.releaseAllHeld();
  settle();
  EXPECT_EQ(m_link.callsTo("settings.get").size(), 2u) << "one running read and one queued";

  fail("settings.sync");
  QCoro::waitFor(m_controller.sync());
  EXPECT_EQ(m_controller.failure(), QString("账号设置同步失败：store: locked"));
  // The later failure replaces the text left by the sync, as both share one field.
  fail("settings.get");
  QCoro::waitFor(m_controller.refresh());
  EXPECT_EQ(m_controller.failure(), QString("读取账号设置失败：store: locked"));
}

TEST_F(AccountSettingsTest, StorageFiguresAndTheCleanUpAreTheCoresAnswers) {
  const QJsonObject usage{
      {"databaseBytes", 10}, {"attachmentBytes", 20}, {"otherBytes", 3}, {"total", 33}};
  m_link.respondWith("settings.storageUsage", usage);
  m_link.respondWith("settings.cleanAttachments",
                     QJsonObject{{"removedBytes", 20}, {"removedFiles", 2}});
  EXPECT_EQ(QCoro::waitFor(m_controller.storageUsage()), usage);
  EXPECT_EQ(QCoro::waitFor(m_controller.cleanAttachments()).value("removedFiles"), 2);
  fail("settings.storageUsage");
  // Unlike the settings calls, this one lets the failure through to its caller, so the probe is
  // used to catch and inspect it.
  auto failed = probe(m_controller.storageUsage());
  ASSERT_TRUE(testing::waitUntil([&] { return failed->done; }));
  EXPECT_TRUE(failed->error) << "the storage screen shows its own failure";
}

}  // namespace
}  // namespace norvalet::ui

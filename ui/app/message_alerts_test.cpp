/*
 * Runs MessageAlerts against a fake desktop host and a fake core link, with AppState and
 * AppPreferences objects of its own, and checks the calls the host received. A test calls start
 * and feeds rows or events through the fixture's helpers; start, list and received settle before
 * they return, so that the coroutines can get their answers before the expectations are read.
 */
#include "ui/app/message_alerts.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "testing/ui/fake_channel_host.h"
#include "testing/ui/fake_core_link.h"
#include "testing/ui/fake_scheduler.h"
#include "testing/ui/qt_wait.h"
#include "ui/app/app_state.h"
#include "ui/app/chat_state.h"
#include "ui/app/preferences.h"

namespace norvalet::ui {
namespace {

const QString kChannel = QStringLiteral("com.ostrand.norvalet/message_alerts");

Shared<ConversationSummary> alertRow(const QString& id, qint64 unread, bool muted = false) {
  auto row = std::make_shared<ConversationSummary>();
  row->convId = id;
  row->unreadCount = unread;
  row->muted = muted;
  return row;
}

class MessageAlertsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* method : {"setUnread", "alert", "stopAttention"}) {
      m_host.answer(kChannel, method, ChannelReply::success());
    }
    // Reads m_foreground at the time of each call, so a test can move the window to the front or
    // back between messages.
    m_host.answerWith(kChannel, "isForeground",
                      [this](const ChannelValue&) { return ChannelReply::success(m_foreground); });
    // Outside the ready phase events are dropped and nothing is counted, so each test begins here.
    m_state.setPhase(AppPhase::ready);
  }
  void start(bool withHost = true) {
    m_alerts = std::make_unique<MessageAlerts>(
        m_link, withHost ? m_hub.channel(kChannel) : nullptr,
        [this]() -> QCoro::Task<void> {
          ++m_exits;
          co_return;
        },
        [this](bool foreground) { m_foregroundCalls.push_back(foreground); }, m_preferences,
        m_state);
    m_alerts->start();
    testing::settle();
  }
  std::vector<QString> sent(const char* method) {
    std::vector<QString> out;
    for (const auto& call : m_host.callsTo(kChannel, method)) {
      out.push_back(call.arguments.debugText());
    }
    return out;
  }
  void list(std::vector<Shared<ConversationSummary>> rows) {
    m_state.chat().setConversations(
        std::make_shared<const std::vector<Shared<ConversationSummary>>>(std::move(rows)));
    testing::settle();
  }
  void received(const QString& convId, QJsonValue outgoing = false) {
    QJsonObject payload{{"conversationId", convId}};
    // An undefined value leaves the key out altogether, while a null value is sent as null.
    if (!outgoing.isUndefined()) payload["outgoing"] = outgoing;
    emit m_link.coreEvent(RpcEvent{"message.received", payload});
    testing::settle();
  }
  // Rendered with the same debugText as the recorded calls in sent, so both can be compared as
  // text.
  static QString counts(int badge, int attention) {
    return ChannelValue(ChannelValue::Map{{"badgeCount", badge}, {"attentionCount", attention}})
        .debugText();
  }
  static QString alertOf(bool sound, bool viewing) {
    return ChannelValue(ChannelValue::Map{{"sound", sound}, {"viewingConversation", viewing}})
        .debugText();
  }

  QTemporaryDir m_dir;
  testing::FakeScheduler m_clock;
  AppState m_state{m_clock};
  AppPreferences m_preferences{m_dir.filePath("preferences.json"), false};
  testing::FakeCoreLink m_link;
  ChannelHub m_hub;
  testing::FakeChannelHost m_host{m_hub};
  bool m_foreground = false;
  int m_exits = 0;
  std::vector<bool> m_foregroundCalls;
  // Declared last and so destroyed first, while the state, the link and the channel hub still
  // exist.
  std::unique_ptr<MessageAlerts> m_alerts;
};

TEST_F(MessageAlertsTest, TheBadgeCountsWhatIsNotMutedAndSendsOnlyChanges) {
  start();
  EXPECT_EQ(sent("setUnread"), std::vector<QString>{counts(0, 0)});
  EXPECT_EQ(m_foregroundCalls, std::vector<bool>{false});
  list({alertRow("muted", 10, true), alertRow("a", 3)});
  // Only the muted count moves, from 10 to 11, so the pair stays 3 and 3 and nothing is sent.
  list({alertRow("muted", 11, true), alertRow("a", 3)});
  m_preferences.update([](PreferenceValues& v) { v.notificationBadge = false; });
  testing::settle();
  EXPECT_EQ(sent("setUnread"), (std::vector<QString>{counts(0, 0), counts(3, 3), counts(0, 3)}));
  // Outside the ready phase nothing is counted, so the pair falls from 0 and 3 to 0 and 0.
  m_state.setPhase(AppPhase::signedOut);
  testing::settle();
  EXPECT_EQ(sent("setUnread").back(), counts(0, 0));
}

TEST_F(MessageAlertsTest, AlertsGoOnlyForIncomingMessagesTheUserIsNotLookingAt) {
  list({alertRow("a", 1), alertRow("muted", 1, true)});
  start();
  received("a", true);          // our own, from another device
  received("a", QJsonValue());  // no direction: not counted
  received("muted");
  EXPECT_TRUE(sent("alert").empty());

  m_state.selectSection(AppSection::chats);
  m_state.chat().selectConversation("a");
  m_foreground = true;
  received("a");
  EXPECT_TRUE(sent("alert").empty());
  m_preferences.update([](PreferenceValues& v) { v.notificationSound = false; });
  // The conversation is still selected, but the window is in the background, so the alert goes out
  // with the viewing flag true.
  m_foreground = false;
  received("a");
  EXPECT_EQ(sent("alert"), std::vector<QString>{alertOf(false, true)});
}

TEST_F(MessageAlertsTest, AConversationNotYetListedIsAlertedOnceItAppears) {
  start();
  received("new");
  // Both events share one pending entry, which the first list delivers and removes; the second
  // list finds nothing pending.
  received("new");
  EXPECT_TRUE(sent("alert").empty());
  list({alertRow("new", 2)});
  list({alertRow("new", 3)});
  EXPECT_EQ(sent("alert"), std::vector<QString>{alertOf(true, false)});

  m_state.setPhase(AppPhase::loading);
  // Dropped on arrival instead of kept as pending, so listing the conversation once the phase is
  // ready again raises no second alert.
  received("later");
  m_state.setPhase(AppPhase::ready);
  list({alertRow("new", 3), alertRow("later", 1)});
  EXPECT_EQ(sent("alert").size(), 1u);
}

TEST_F(MessageAlertsTest, TheDesktopsCallsReachTheSessionAndEndWithDispose) {
  start();
  m_host.invokeInterface(kChannel, "foregroundChanged", true);
  testing::settle();
  EXPECT_EQ(m_foregroundCalls, (std::vector<bool>{false, true}));
  EXPECT_EQ(sent("stopAttention").size(), 1u);
  m_host.invokeInterface(kChannel, "foregroundChanged", false);
  m_host.invokeInterface(kChannel, "exitRequested");
  testing::settle();
  EXPECT_EQ(m_foregroundCalls, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(sent("stopAttention").size(), 1u);
  EXPECT_EQ(m_exits, 1);

  QCoro::waitFor(m_alerts->dispose());
  EXPECT_EQ(sent("stopAttention").size(), 2u);
  EXPECT_EQ(sent("setUnread").back(), counts(0, 0));
  m_host.invokeInterface(kChannel, "exitRequested");
  list({alertRow("a", 5)});
  EXPECT_EQ(m_exits, 1);
  // One call comes from start and one from dispose; the list with 5 unread no longer reaches the
  // object.
  EXPECT_EQ(sent("setUnread").size(), 2u);
}

TEST_F(MessageAlertsTest, AMissingDesktopSideShowsItsBannerOnce) {
  start(false);
  ASSERT_TRUE(m_state.banner().has_value());
  EXPECT_EQ(m_state.banner()->text, QStringLiteral("消息提醒暂时不可用，请重新打开 Norvalet。"));
  m_state.dismissBanner();
  // These calls fail as well, but the failure was already reported, so the dismissed banner stays
  // away.
  list({alertRow("a", 1)});
  received("a");
  EXPECT_FALSE(m_state.banner().has_value());
}

}  // namespace
}  // namespace norvalet::ui

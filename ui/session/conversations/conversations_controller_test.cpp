/*
 * Runs the session against a fake core link and checks which calls the conversation code makes and
 * what the chat state shows afterwards. MessageStore plays the core's message table, and the
 * fixture wires it to the two message calls and signs in with two conversations. A test fills the
 * store, selects a conversation or emits a change notice, and lets pending work settle before it
 * looks. Holding a call and answering it later stands for slow answers that arrive after a switch
 * or the session's end.
 */
#include <gtest/gtest.h>

#include <QJsonArray>

#include "testing/ui/session_test_support.h"

namespace norvalet::ui {
namespace {

using ::norvalet::ui::testing::settle;

// The core's message table of one conversation, answering pages newest first by (sentAt, msgId).
class MessageStore {
 public:
  // Keeps the rows sorted newest first, with equal times by descending id, so page() and around()
  // can simply walk the vector in order.
  void add(const QString& id, qint64 sentAt, qint64 envId) {
    m_rows.push_back({{"msgId", id}, {"sentAt", sentAt}, {"envId", envId}, {"body", "b-" + id}});
    std::sort(m_rows.begin(), m_rows.end(), [](const QJsonObject& a, const QJsonObject& b) {
      const qint64 x = a.value("sentAt").toInteger(), y = b.value("sentAt").toInteger();
      if (x != y) return x > y;
      return a.value("msgId").toString() > b.value("msgId").toString();
    });
  }
  void remove(const QString& id) {
    std::erase_if(m_rows, [&](const QJsonObject& row) { return row.value("msgId") == id; });
  }
  // Returns up to limit rows older than the cursor, which is the pair of before and beforeMsgId.
  // Without a cursor it starts at the newest row.
  QJsonValue page(const std::optional<QJsonObject>& params) const {
    const int limit = params->value("limit").toInt();
    QJsonArray rows;
    for (const QJsonObject& row : m_rows) {
      if (params->contains("before")) {
        const qint64 before = params->value("before").toInteger();
        const qint64 sent = row.value("sentAt").toInteger();
        if (sent > before) continue;
        // The cursor row itself is excluded, and ties are split by id: with before 4000 and
        // beforeMsgId "b", row "b" is skipped while "a", also sent at 4000, is returned.
        if (sent == before && row.value("msgId").toString() >= params->value("beforeMsgId").toString())
          continue;
      }
      if (rows.size() == limit) break;
      rows.append(row);
    }
    return QJsonObject{{"messages", rows}};
  }
  // Rows around one message, or nothing when it is gone.
  QJsonValue around(const std::optional<QJsonObject>& params) const {
    const QString id = params->value("msgId").toString();
    const auto found = std::find_if(m_rows.begin(), m_rows.end(),
                                    [&](const QJsonObject& row) { return row.value("msgId") == id; });
    if (found == m_rows.end()) return QJsonObject{{"messages", QJsonArray{}}};
    // The window is cut at both ends of the table. The upper bound is exclusive, so a limit of 60
    // gives at most 30 newer rows, the row itself and 29 older ones.
    const int half = params->value("limit").toInt() / 2;
    const auto index = found - m_rows.begin();
    QJsonArray rows;
    for (auto i = std::max<qsizetype>(0, index - half);
         i < std::min<qsizetype>(m_rows.size(), index + half); ++i) {
      rows.append(m_rows[i]);
    }
    return QJsonObject{{"messages", rows}};
  }

 private:
  std::vector<QJsonObject> m_rows;
};

// Starts each test signed in, with c1 (peer bob) and c2 (peer eve) listed and an empty store.
class SessionMessagesTest : public testing::SessionFixture {
 protected:
  SessionMessagesTest() {
    // The store does not look at convId, so c1 and c2 get the same rows. Tests that tell them
    // apart must look at the calls, not at the messages. The responders are set before sign-in, so
    // they are in place for any call the start makes.
    m_link->respond("chat.messages", [this](const auto& params) { return m_store.page(params); });
    m_link->respond("chat.messagesAround",
                    [this](const auto& params) { return m_store.around(params); });
    startSignedIn(QJsonArray{QJsonObject{{"convId", "c1"}, {"peerUserId", "bob"}},
                             QJsonObject{{"convId", "c2"}, {"peerUserId", "eve"}}});
  }
  // Ids are zero-padded so that their text order matches the time order. Message i is sent at 1000
  // + 10 * i with envelope i + 1: m0000 has 1000 and 1, m0149 has 2490 and 150.
  void fill(int count) {
    for (int i = 0; i < count; ++i) {
      m_store.add(QStringLiteral("m%1").arg(i, 4, 10, QChar('0')), 1000 + i * 10, i + 1);
    }
  }
  // Only the selection is changed; the session reacts to it by loading the messages, which
  // settle() lets finish.
  void open(const QString& conv) {
    m_state.chat().selectConversation(conv);
    settle();
  }
  QStringList shownIds() const {
    QStringList ids;
    for (const auto& message : *m_state.chat().messages()) ids << message->msgId;
    return ids;
  }

  MessageStore m_store;
};

TEST_F(SessionMessagesTest, AFreshConversationLoadsOnePageOf100) {
  fill(150);
  m_link->clearCalls();
  open("c1");
  const auto pages = m_link->callsTo("chat.messages");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].params, (QJsonObject{{"convId", "c1"}, {"limit", 100}}));
  // The newest 100 of 150 are shown, m0050 to m0149. A full page means that older messages may
  // exist.
  EXPECT_EQ(m_state.chat().messages()->size(), 100u);
  EXPECT_EQ(m_state.chat().messages()->back()->msgId, "m0149") << "ascending, newest last";
  EXPECT_TRUE(m_state.chat().hasOlderMessages());
  EXPECT_EQ(m_state.chat().selectedPeerUserID(), "bob");
  // Opened in the foreground and the chats section: one read mark up to the newest envelope.
  const auto marks = m_link->callsTo("chat.markRead");
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].params, (QJsonObject{{"convId", "c1"}, {"upToEnvId", 150}}));
}

TEST_F(SessionMessagesTest, OlderPagesAndAReloadInPlaceOfAllShownMessages) {
  fill(250);
  open("c1");
  // Each call adds one page in front: first m0150 to m0249 are shown, then m0050 onwards, then all
  // from m0000.
  QCoro::waitFor(m_controller->conversations().loadOlderMessages());
  QCoro::waitFor(m_controller->conversations().loadOlderMessages());
  ASSERT_EQ(m_state.chat().messages()->size(), 250u);
  EXPECT_FALSE(m_state.chat().hasOlderMessages()) << "the last page held 50";
  // The cursor of the last page is the oldest message shown by then, m0050, sent at 1500.
  EXPECT_EQ(m_link->callsTo("chat.messages").back().params,
            (QJsonObject{{"convId", "c1"}, {"before", 1000 + 50 * 10}, {"beforeMsgId", "m0050"},
                         {"limit", 100}}));
  // Holds the old list, so its message objects stay alive and can be compared with the new ones by
  // identity.
  const SharedList<MessageSummary> before = m_state.chat().messages();
  m_store.add("m9999", 99999, 999);
  m_link->clearCalls();
  m_link->emitChanged("message", QString("c1"));
  settle();
  EXPECT_EQ(m_link->callsTo("chat.messages").size(), 3u) << "250 shown reload as three pages";
  // The last reload page brings 51 rows, as the new message shifts the others by one; m0000 must
  // not fall out.
  ASSERT_EQ(m_state.chat().messages()->size(), 251u);
  EXPECT_EQ(m_state.chat().messages()->front(), before->front()) << "older rows keep their objects";
  // Index 249 is m0249, the newest of the old rows; the added message stands behind it at 250.
  EXPECT_EQ(m_state.chat().messages()->at(249), before->at(249));
  EXPECT_EQ(m_state.chat().messages()->back()->msgId, "m9999");

  // Notices of another conversation do nothing.
  m_link->clearCalls();
  m_link->emitChanged("message", QString("c2"));
  settle();
  EXPECT_TRUE(m_link->callsTo("chat.messages").empty());
  // Nor does any notice without an open conversation.
  m_state.chat().selectConversation(std::nullopt);
  m_link->emitChanged("message");
  m_link->emitChanged("attachment", QString("c1"));
  settle();
  EXPECT_TRUE(m_link->callsTo("chat.messages").empty());
}

// The first page is filled by 100 messages with one and the same time, so the next cursor is 5000
// and z000. Only the id part of the cursor keeps the z rows from being returned again; b and a,
// sent at 4000, follow.
TEST_F(SessionMessagesTest, EqualSentTimesAreOrderedByIdAcrossPages) {
  for (int i = 0; i < 100; ++i) m_store.add(QStringLiteral("z%1").arg(i, 3, 10, QChar('0')), 5000, i);
  m_store.add("b", 4000, 200);
  m_store.add("a", 4000, 201);
  open("c1");
  QCoro::waitFor(m_controller->conversations().loadOlderMessages());
  const QStringList ids = shownIds();
  ASSERT_EQ(ids.size(), 102);
  // Shown oldest first, so the tie at 4000 reads a before b, the reverse of the store's order.
  EXPECT_EQ(ids.mid(0, 3), QStringList({"a", "b", "z000"}));
}

TEST_F(SessionMessagesTest, ASwitchDuringALoadDropsItsAnswerSilently) {
  fill(10);
  m_link->hold("chat.messages");
  open("c1");
  ASSERT_EQ(m_link->heldCount(), 1);
  // Ends holding for new calls only. The request for c1 stays held while the one for c2 is
  // answered at once, so the older answer arrives last.
  m_link->hold("chat.messages", false);
  open("c2");
  m_link->releaseHeld(0);
  settle();
  // An answer that is no longer wanted is not an error, so the user sees no banner.
  EXPECT_FALSE(m_state.banner());
  EXPECT_EQ(m_state.chat().selectedConversationId(), "c2");
  // c2 was answered by the same store; the first answer (for c1) stored nothing of its own.
  for (const auto& call : m_link->callsTo("chat.markRead")) {
    EXPECT_EQ(call.params->value("convId"), "c2");
  }
}

TEST_F(SessionMessagesTest, ReadMarksOnlyInTheForegroundAndChatsAndNeverTwice) {
  fill(5);
  // Hidden before the opening, so the messages load but no read mark may go out.
  m_controller->applyLifecycle(LifecycleState::hidden);
  open("c1");
  EXPECT_TRUE(m_link->callsTo("chat.markRead").empty());
  m_state.selectSection(AppSection::contacts);
  m_controller->applyLifecycle(LifecycleState::resumed);
  settle();
  EXPECT_TRUE(m_link->callsTo("chat.markRead").empty()) << "another section is shown";
  // The return to the chats section is the first moment when all conditions hold, so the mark held
  // back so far is sent now.
  m_state.selectSection(AppSection::chats);
  settle();
  ASSERT_EQ(m_link->callsTo("chat.markRead").size(), 1u);
  // Becoming active again and a refresh both offer envelope 5 once more, but it is already
  // recorded.
  m_controller->applyLifecycle(LifecycleState::inactive);
  m_controller->applyLifecycle(LifecycleState::resumed);
  m_link->emitChanged("message");
  settle();
  EXPECT_EQ(m_link->callsTo("chat.markRead").size(), 1u) << "the same envelope is not sent twice";
  // The new message raises the highest envelope from 5 to 77, which is enough for one more mark.
  m_store.add("new", 99999, 77);
  m_link->emitChanged("message");
  settle();
  ASSERT_EQ(m_link->callsTo("chat.markRead").size(), 2u);
  EXPECT_EQ(m_link->callsTo("chat.markRead").back().params->value("upToEnvId"), 77);
}

TEST_F(SessionMessagesTest, HistoryWindowRefreshDropsDeletedMessages) {
  fill(30);
  open("c1");
  // Turns the loaded page into a history window by hand, with m0015 as the located message, so no
  // locate call runs before the refresh.
  m_state.chat().setHistoryAnchor(true, QString("m0015"));
  m_store.remove("m0015");  // The middle of the only chunk.
  m_store.remove("m0003");
  m_link->clearCalls();
  m_link->emitChanged("message");
  settle();
  const auto around = m_link->callsTo("chat.messagesAround");
  // The first request finds m0015 gone and gets no rows, so the refresh falls back to another
  // message of the same chunk.
  ASSERT_EQ(around.size(), 2u);
  EXPECT_EQ(around[0].params,
            (QJsonObject{{"convId", "c1"}, {"msgId", "m0015"}, {"limit", 60}}));
  EXPECT_EQ(around[1].params->value("msgId"), "m0000") << "then the chunk's first message";
  // The 30 messages less the two removed ones: m0000 is the last of 28 rows, and 30 rows to its
  // newer side cover them all.
  EXPECT_EQ(m_state.chat().messages()->size(), 28u);
  EXPECT_FALSE(shownIds().contains("m0015"));
  EXPECT_FALSE(shownIds().contains("m0003"));
  EXPECT_TRUE(m_link->callsTo("chat.messages").empty()) << "refreshed in place";
}

TEST_F(SessionMessagesTest, SnapshotFailureShowsABannerAndKeepsTheMessages) {
  fill(5);
  open("c1");
  const auto before = m_state.chat().messages();
  m_link->failWithRpcError("chat.messages", "network", "x");
  m_link->emitChanged("message");
  settle();
  ASSERT_TRUE(m_state.banner());
  // The user reads a text chosen by the error code, network, and not the raw message x.
  EXPECT_EQ(m_state.banner()->text, "消息加载失败：当前网络不可用，请检查网络设置。");
  // Compares the list itself, so even a reload into an equal list would be noticed.
  EXPECT_EQ(m_state.chat().messages(), before);
}

// The core cleared the history, but the answer came after the window closed: the ended session
// leaves the shown messages alone.
TEST_F(SessionMessagesTest, ClearsAnsweredAfterTheSessionEndedLeaveTheMessages) {
  fill(5);
  open("c1");
  const QStringList shown = shownIds();
  ASSERT_EQ(shown.size(), 5);
  m_link->hold("chat.clearHistory");
  m_link->hold("conv.clearAll");
  ReportAnswer one = m_state.actions().clearConversationHistory("c1");
  ReportAnswer all = m_state.actions().clearAllConversationHistory();
  settle();
  // Both calls have reached the core, the second after its draft flush, so each coroutine now
  // waits at the await whose check is being tested.
  ASSERT_EQ(m_link->heldCount(), 2);
  // The higher index goes first, so answering it cannot shift the position of the other.
  m_link->answerHeld(1, QJsonValue());
  m_link->answerHeld(0, QJsonValue());
  QCoro::waitFor(m_controller->dispose());
  settle();
  // Without the watch checks after the awaits, either clearing would have emptied the shown
  // messages.
  EXPECT_EQ(shownIds(), shown);
}

TEST_F(SessionMessagesTest, SmallActions) {
  // Without an identity there is no own id to open a conversation with; the refusal comes back as
  // the action's answer instead of an exception.
  m_state.setIdentity(nullptr);
  EXPECT_EQ(QCoro::waitFor(m_state.actions().openFileTransferAssistant()),
            "还没有本机身份，先登录才能用文件传输助手。");
  // The core names c2 for eve. As it is not selected yet, the first call only selects it and the
  // selection triggers the opening.
  m_link->respondWith("conv.ensurePeer", QJsonObject{{"convId", "c2"}});
  EXPECT_EQ(QCoro::waitFor(m_state.actions().openConversationWithPeer("eve")), std::nullopt);
  settle();
  EXPECT_EQ(m_state.chat().selectedConversationId(), "c2");
  m_link->clearCalls();
  EXPECT_EQ(QCoro::waitFor(m_state.actions().openConversationWithPeer("eve")), std::nullopt);
  settle();
  EXPECT_EQ(m_link->callsTo("chat.messages").size(), 1u) << "already selected: opened again";
  EXPECT_EQ(QCoro::waitFor(m_state.actions().setConversationPinned("c1", true)), std::nullopt);
  EXPECT_EQ(m_link->callsTo("conv.setPinned")[0].params,
            (QJsonObject{{"convId", "c1"}, {"value", true}}));
  m_link->respondWith("attachment.localPath", QJsonObject{{"localPath", "/x/y"}});
  EXPECT_EQ(QCoro::waitFor(m_state.actions().attachmentLocalPath("b1")), "/x/y");
  // The answer has no thumbPath, which reads as an empty optional and not as a failure.
  EXPECT_EQ(QCoro::waitFor(m_state.actions().fetchAttachmentThumb("b1")), std::nullopt);
}

}  // namespace
}  // namespace norvalet::ui

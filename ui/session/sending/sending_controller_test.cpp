/*
 * Drives the sending operations through the app state's action slots against a scripted core link,
 * and checks which calls reach the core, with which parameters, and what banner or error text the
 * user gets. Most tests first tell the link to answer, fail or hold a method, then start an
 * action, and let queued work finish with settle() before reading the recorded calls. A held call
 * leaves room for another event, such as a newer draft or a dispose, between a request and its
 * answer. The debounce tests advance a manual clock, so no test waits in real time for the draft
 * timer.
 */
#include <gtest/gtest.h>

#include <QJsonArray>

#include "testing/ui/session_test_support.h"

namespace norvalet::ui {
namespace {

using namespace std::chrono_literals;
using ::norvalet::ui::testing::settle;

// A coroutine lambda's captures die with the lambda, so the flag goes in as a parameter.
QCoro::Task<void> markWhenDone(QCoro::Task<bool> task, bool& done) {
  co_await std::move(task);
  // Reached only when the task ended without an exception. The bool it returned is dropped, so the
  // flag says finished, not succeeded. The caller's variable must outlive the task, since it is
  // held by reference.
  done = true;
}

// Signs in with a direct conversation c1 (peer bob, stored draft "old") and a group g1 (kind 1).
// Tests read c1 as row 0 of the conversation list and rely on the kind to pick the direct or the
// group method, so both the order and the kinds matter.
class SessionSendingTest : public testing::SessionFixture {
 protected:
  SessionSendingTest() {
    // These answers let a plain text pass both steps that come before its transmission. They are
    // set before sign-in, and a test that needs another outcome scripts the method again itself.
    m_link->respondWith("chat.stageText", QJsonObject{{"msgId", "staged"}});
    m_link->respondWith("conv.ensurePeer", QJsonObject{{"convId", "c1"}});
    startSignedIn(
        QJsonArray{QJsonObject{{"convId", "c1"}, {"peerUserId", "bob"}, {"draft", "old"}},
                   QJsonObject{{"convId", "g1"}, {"kind", 1}}});
  }
  QStringList methods() const { return testing::methodsOf(*m_link); }
  template <typename Task>
  void run(Task task) {
    // Waiting for the action is not enough: a staged text is transmitted after the action has
    // completed. The settle() that follows lets that background call run, so that assertions can
    // see it.
    QCoro::waitFor(std::move(task));
    settle();
  }
};

TEST_F(SessionSendingTest, TextIsStagedThenTransmittedInTheBackground) {
  const MessageQuote quote{"q1", "bob", "你好"};
  // The transmission fails after sendText has already completed, so the failure can only show up
  // as a banner, never as an error of the action.
  m_link->failWithRpcError("chat.transmit", "network", "x");
  run(m_state.actions().sendText("bob", " hi ", quote));
  EXPECT_EQ(methods(), QStringList({"conv.ensurePeer", "chat.stageText", "chat.transmit"}));
  // The spaces around the text are kept, and no mentions key is present. The comparison covers the
  // whole object, so an additional key would fail it as well.
  EXPECT_EQ(m_link->callsTo("chat.stageText")[0].params,
            (QJsonObject{{"convId", "c1"},
                         {"text", " hi "},
                         {"quote", QJsonObject{{"msgId", "q1"}, {"senderUserId", "bob"},
                                               {"preview", "你好"}}}}));
  EXPECT_EQ(m_link->callsTo("chat.transmit")[0].params, (QJsonObject{{"msgId", "staged"}}));
  ASSERT_TRUE(m_state.banner());
  EXPECT_EQ(m_state.banner()->text, "当前网络不可用，请检查网络设置。");

  m_link->clearCalls();
  run(m_state.actions().sendGroupText("g1", "all", std::nullopt, {}));
  // An empty mentions list leaves the key out; it does not send an empty array.
  EXPECT_FALSE(m_link->callsTo("chat.stageText")[0].params->contains("mentions"));
  run(m_state.actions().sendGroupText("g1", "@b", std::nullopt, {"bob"}));
  EXPECT_EQ(m_link->callsTo("chat.stageText")[1].params->value("mentions"), QJsonArray{"bob"});
}

TEST_F(SessionSendingTest, ImageCountsAndWaveforms) {
  const auto paths = [](int n) {
    QStringList list;
    for (int i = 0; i < n; ++i) list << QStringLiteral("/img/%1.png").arg(i);
    return list;
  };
  // An empty selection makes no call of any kind. Nine images are the most that go out in one
  // send, and ten are refused as a whole, with a banner, not cut down to nine.
  run(m_state.actions().sendImages("bob", paths(0), false));
  EXPECT_TRUE(m_link->calls().empty());
  run(m_state.actions().sendImages("bob", paths(9), true));
  ASSERT_EQ(m_link->callsTo("attachment.sendImages").size(), 1u);
  EXPECT_EQ(m_link->callsTo("attachment.sendImages")[0].params->value("filePaths").toArray().size(),
            9);
  EXPECT_FALSE(m_state.banner());
  run(m_state.actions().sendGroupImages("g1", paths(10), false));
  EXPECT_TRUE(m_link->callsTo("group.sendImages").empty());
  EXPECT_EQ(m_state.banner()->text, "一次最多发 9 张图片");

  run(m_state.actions().sendVoice("bob", "/v.m4a", 1500, QByteArray()));
  // An empty waveform leaves the key out. The group case below sends the bytes 01 02 as Base64:
  // their 16 bits split into 0, 16 and 8 (padded), which gives "AQI=".
  EXPECT_EQ(m_link->callsTo("attachment.sendVoice")[0].params,
            (QJsonObject{{"peerUserId", "bob"}, {"filePath", "/v.m4a"}, {"durationMs", 1500}}));
  run(m_state.actions().sendGroupVoice("g1", "/v.m4a", 1500, QByteArray("\x01\x02", 2)));
  EXPECT_EQ(m_link->callsTo("group.sendVoice")[0].params->value("waveform"), "AQI=");
}

TEST_F(SessionSendingTest, CommittedWarningShowsTheBannerOnce) {
  // Here the core reports that the message went out but a later step failed. The user must see
  // that as a warning, since reading it as a failed send would invite sending the file twice.
  m_link->respondWith("group.sendAttachment",
                      QJsonObject{{"committed", true}, {"warning", "disk full"}});
  m_link->respondWith("attachment.send", QJsonObject{{"msgId", "m"}});
  run(m_state.actions().sendFile("bob", "/f.pdf", "", false));
  EXPECT_FALSE(m_state.banner());
  // Unlike an empty waveform or mentions list, an empty caption is still sent as a key.
  EXPECT_EQ(m_link->callsTo("attachment.send")[0].params,
            (QJsonObject{{"peerUserId", "bob"}, {"filePath", "/f.pdf"}, {"kind", "file"},
                         {"caption", ""}, {"originals", false}}));
  QStringList banners;
  // Collects every showing, because reading banner() at the end could not tell one showing from
  // two. The check for a present banner skips the notifications that come when one is taken away.
  QObject::connect(&m_state, &AppState::notified, [&](AppAspects aspects) {
    if (aspects.contains(AppAspect::banner) && m_state.banner()) banners << m_state.banner()->text;
  });
  run(m_state.actions().sendGroupFile("g1", "/f.pdf", "说明", false));
  EXPECT_EQ(banners, QStringList{"消息已发出，但本机保存附件失败"});
  // A warning made only of spaces counts as none, so the number of banners stays at one.
  m_link->respondWith("group.sendAttachment", QJsonObject{{"committed", true}, {"warning", "  "}});
  run(m_state.actions().sendGroupFile("g1", "/f.pdf", "", false));
  EXPECT_EQ(banners.size(), 1);
}

Shared<MessageSummary> message(const QString& id, qint64 sentMs, const QString& body,
                               std::vector<Shared<MessageAttachment>> attachments = {},
                               const QString& kind = "text", bool recalled = false) {
  auto value = std::make_shared<MessageSummary>();
  value->msgId = id;
  value->sentAt = timeFromMillis(sentMs);
  value->body = body;
  value->attachments = std::move(attachments);
  value->kind = kind;
  value->recalled = recalled;
  return value;
}

// A path of nullopt stands for an attachment with no known local file. Forwarding then has to ask
// the core for it through attachment.localPath.
Shared<MessageAttachment> attachment(const QString& blob, std::optional<QString> mime,
                                     std::optional<QString> path,
                                     std::optional<qint64> durationMs = std::nullopt) {
  auto value = std::make_shared<MessageAttachment>();
  value->blobId = blob;
  value->mime = std::move(mime);
  value->localPath = std::move(path);
  value->durationMs = durationMs;
  return value;
}

TEST_F(SessionSendingTest, ForwardSendsOldestFirstInKindOrder) {
  m_link->respondWith("attachment.localPath", QJsonObject{{"localPath", "/fetched.bin"}});
  // The selection is deliberately out of order. By time it becomes m1, m2, m3, and the recalled m9
  // is skipped. Within m2 the text goes first, then the image, then the file, whose missing path
  // is filled with the fetched one.
  const std::vector<Shared<MessageSummary>> selection = {
      message("m3", 3000, "", {attachment("v", "audio/mp4", "/v.m4a")}, "voice"),
      message("m2", 2000, "second", {attachment("i", "image/png", "/i.png"),
                                     attachment("f", "application/pdf", std::nullopt)}),
      message("m9", 1000, "recalled", {}, "text", true),
      message("m1", 1000, "first"),
  };
  EXPECT_EQ(QCoro::waitFor(m_state.actions().forwardMessages(selection, "g1")), std::nullopt);
  settle();
  QStringList sends;
  for (const auto& call : m_link->calls()) {
    if (call.method != "chat.transmit" && call.method != "attachment.localPath") {
      // A send has just one of text, filePaths and filePath. The missing ones read as empty
      // strings, so joining all three yields the one that is there.
      sends << call.method + " " +
                   call.params->value("text").toString() +
                   call.params->value("filePaths").toArray().first().toString() +
                   call.params->value("filePath").toString();
    }
  }
  EXPECT_EQ(sends, QStringList({"chat.stageText first", "chat.stageText second",
                                "group.sendImages /i.png", "group.sendAttachment /fetched.bin",
                                "group.sendAttachment /v.m4a"}))
      << "a voice message without a duration goes as a file";
}

TEST_F(SessionSendingTest, ForwardRefusals) {
  // The answer has no localPath, so the core cannot supply the file either.
  m_link->respondWith("attachment.localPath", QJsonObject{});
  const std::vector<Shared<MessageSummary>> undownloaded = {
      message("m1", 1000, "text"), message("m2", 2000, "", {attachment("x", "image/png", std::nullopt)})};
  EXPECT_EQ(QCoro::waitFor(m_state.actions().forwardMessages(undownloaded, "c1")),
            "有附件尚未下载，无法转发");
  settle();
  // The text of m1 could have been sent, yet it was not: attachment paths must be settled before
  // the first send, or a refusal would leave half of the selection in the target chat.
  EXPECT_TRUE(m_link->callsTo("chat.stageText").empty()) << "nothing at all is sent";
  EXPECT_EQ(QCoro::waitFor(m_state.actions().forwardMessages({message("m1", 1, "t")}, "nope")),
            "找不到目标会话");
}

TEST_F(SessionSendingTest, RecallByConversationKind) {
  // With no conversation selected there is nothing to tell a group from a direct chat, so the
  // recall is refused. Afterwards the group form names the conversation, while the direct form
  // names the peer.
  EXPECT_EQ(QCoro::waitFor(m_state.actions().recallMessage("m1")), "当前没有打开的会话。");
  m_state.chat().selectConversation(QString("g1"));
  settle();
  EXPECT_EQ(QCoro::waitFor(m_state.actions().recallMessage("m1")), std::nullopt);
  EXPECT_EQ(m_link->callsTo("group.recall")[0].params,
            (QJsonObject{{"convId", "g1"}, {"msgId", "m1"}}));
  m_state.chat().selectConversation(QString("c1"));
  settle();
  EXPECT_EQ(QCoro::waitFor(m_state.actions().recallMessage("m2")), std::nullopt);
  EXPECT_EQ(m_link->callsTo("chat.recall")[0].params,
            (QJsonObject{{"msgId", "m2"}, {"peerUserId", "bob"}}));
}

// The window closed while its last draft was still being written, and meanwhile the core answered
// the texts' first steps: the ended session stages and transmits nothing more.
TEST_F(SessionSendingTest, TextsAnsweredAfterTheSessionEndedGoNoFurther) {
  m_link->hold("conv.ensurePeer");
  m_link->hold("chat.stageText");
  m_link->hold("chat.saveDraft");
  QCoro::Task<void> toPeer = m_state.actions().sendText("bob", "hi", std::nullopt);
  QCoro::Task<void> toGroup = m_state.actions().sendGroupText("g1", "all", std::nullopt, {});
  // The 400 ms have not passed, so this draft is not sent yet and only two calls are held. The
  // third appears when dispose() flushes.
  m_state.actions().saveDraft("c1", "draft");
  settle();
  ASSERT_EQ(m_link->heldCount(), 2);
  QCoro::Task<void> disposing = m_controller->dispose();
  settle();
  ASSERT_EQ(m_link->heldCount(), 3) << "the last draft is being written";
  // Index 1 is the group's chat.stageText and index 0 is bob's conv.ensurePeer. Taking the higher
  // index first keeps the lower one valid.
  m_link->answerHeld(1, QJsonObject{{"msgId", "staged"}});
  m_link->answerHeld(0, QJsonObject{{"convId", "c1"}});
  settle();
  m_link->releaseAllHeld();
  QCoro::waitFor(std::move(disposing));
  settle();
  // Bob's text stops after conv.ensurePeer and is never staged. The group text was already being
  // staged, but its answer leads to no transmission.
  EXPECT_EQ(m_link->callsTo("chat.stageText").size(), 1u) << "only the group text's own";
  EXPECT_TRUE(m_link->callsTo("chat.transmit").empty());
}

// Each keystroke restarts the 400 ms. With typing at 0, 100 and 499 ms, nothing is written at 898
// ms, and "hey" alone is written at 899 ms. The empty draft at the end goes out without the clock
// moving.
TEST_F(SessionSendingTest, DraftsAreDebouncedAndAnEmptyDraftIsWrittenAtOnce) {
  m_state.actions().saveDraft("c1", "h");
  m_clock.advance(100ms);
  m_state.actions().saveDraft("c1", "he");
  m_clock.advance(399ms);
  m_state.actions().saveDraft("c1", "hey");
  EXPECT_EQ(m_state.chat().conversations()->at(0)->draft, "hey")
      << "the row shows the draft at once";
  m_clock.advance(399ms);
  settle();
  EXPECT_TRUE(m_link->callsTo("chat.saveDraft").empty());
  m_clock.advance(1ms);
  settle();
  ASSERT_EQ(m_link->callsTo("chat.saveDraft").size(), 1u);
  EXPECT_EQ(m_link->callsTo("chat.saveDraft")[0].params,
            (QJsonObject{{"convId", "c1"}, {"text", "hey"}}));
  m_state.actions().saveDraft("c1", "");
  settle();
  ASSERT_EQ(m_link->callsTo("chat.saveDraft").size(), 2u);
  EXPECT_EQ(m_link->callsTo("chat.saveDraft")[1].params->value("text"), "");
}

TEST_F(SessionSendingTest, DraftWritesAreChainedAndANewerTextIsWrittenAgain) {
  m_link->hold("chat.saveDraft");
  m_state.actions().saveDraft("c1", "first");
  m_clock.advance(400ms);
  settle();
  ASSERT_EQ(m_link->heldCount(), 1);
  // Typed while "first" is on its way, so the running write does not carry it. The flush has to
  // outlast that write and then a second one.
  m_state.actions().saveDraft("c1", "second");
  bool flushed = false;
  auto flush = markWhenDone(m_state.actions().flushDrafts(), flushed);
  settle();
  EXPECT_EQ(m_link->heldCount(), 1) << "never two writes at once";
  m_link->releaseHeld(0);
  settle();
  EXPECT_FALSE(flushed) << "the flush waits for the write of the newer text";
  ASSERT_EQ(m_link->heldCount(), 1);
  EXPECT_EQ(m_link->heldCalls()[0].params->value("text"), "second");
  m_link->releaseHeld(0);
  settle();
  EXPECT_TRUE(flushed);
  EXPECT_EQ(m_link->callsTo("chat.saveDraft").size(), 2u);
}

TEST_F(SessionSendingTest, AFailedDraftWriteShowsOneBannerAndKeepsTheDraft) {
  m_link->failWithRpcError("chat.saveDraft", "network", "x");
  m_state.actions().saveDraft("c1", "a");
  m_state.actions().saveDraft("g1", "b");
  EXPECT_FALSE(QCoro::waitFor(m_state.actions().flushDrafts()));
  // One call for two drafts: a network failure ends the round at c1, since g1 would most likely
  // fail too. Both stay pending.
  EXPECT_EQ(m_link->callsTo("chat.saveDraft").size(), 1u);
  EXPECT_EQ(m_state.banner()->text, "草稿保存失败：当前网络不可用，请检查网络设置。");
  m_link->respondWith("chat.saveDraft", QJsonValue());
  EXPECT_TRUE(QCoro::waitFor(m_state.actions().flushDrafts()));
  const auto writes = m_link->callsTo("chat.saveDraft");
  // The count includes the failed attempt, so three is one failure plus c1 and g1, written in the
  // order they were typed.
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[1].params->value("convId"), "c1");
  EXPECT_EQ(writes[2].params->value("convId"), "g1");
}

// A draft the core refuses for good (too large to sync) says the core's reason, is not written
// again, and holds no other chat's draft.
TEST_F(SessionSendingTest, ADraftRefusedForGoodSaysWhyAndLetsTheOthersThrough) {
  m_link->respond("chat.saveDraft", [](const std::optional<QJsonObject>& params) -> QJsonValue {
    if (params->value("convId") == "c1")
      throw RpcException(RpcError{"bad_request", "同步项超过 16 KiB 上限", std::nullopt});
    return QJsonValue();
  });
  m_state.actions().saveDraft("c1", QString(100000, QLatin1Char('x')));
  m_state.actions().saveDraft("g1", "b");
  // False although g1 got through, because the result covers every draft and c1's was not written.
  // The second flush is true since c1 was dropped, not kept for another try.
  EXPECT_FALSE(QCoro::waitFor(m_state.actions().flushDrafts()));
  EXPECT_EQ(m_state.banner()->text, "草稿保存失败：同步项超过 16 KiB 上限");
  const auto writes = m_link->callsTo("chat.saveDraft");
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1].params->value("convId"), "g1");
  EXPECT_TRUE(QCoro::waitFor(m_state.actions().flushDrafts()));
  EXPECT_EQ(m_link->callsTo("chat.saveDraft").size(), 2u) << "nothing left to write";
}

TEST_F(SessionSendingTest, ADraftTypedDuringTheListLoadSurvivesIt) {
  m_link->hold("conv.list");
  // The load must already be waiting when the draft is typed; otherwise the text would be older
  // than the load and the test would prove nothing about the race.
  auto load = m_controller->conversations().loadConversations();
  settle();
  m_state.actions().saveDraft("c1", "typed");
  m_link->releaseAllHeld();
  settle();
  EXPECT_EQ(m_state.chat().conversations()->at(0)->draft, "typed")
      << "the core's row still has 'old'";
}

TEST_F(SessionSendingTest, DisposeWritesADraftTypedJustBeforeAndThenCloses) {
  m_state.actions().saveDraft("c1", "last words");
  // Well short of 400 ms, so the timer has not fired and the write can only come from the flush
  // inside dispose().
  m_clock.advance(100ms);
  QCoro::waitFor(m_controller->dispose());
  const auto writes = m_link->callsTo("chat.saveDraft");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].params->value("text"), "last words");
  EXPECT_TRUE(m_link->isClosed());
  EXPECT_EQ(m_link->calls().back().method, "chat.saveDraft") << "written before the close";
  m_state.actions().saveDraft("c1", "ignored");
  // Longer than the debounce, so a timer started by the ignored draft would have fired by now.
  m_clock.advance(1s);
  settle();
  EXPECT_EQ(m_link->callsTo("chat.saveDraft").size(), 1u);
}

}  // namespace
}  // namespace norvalet::ui

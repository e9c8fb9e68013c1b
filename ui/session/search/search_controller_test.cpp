/*
 * Drives the search actions, and the locate action, through the state's action table against a
 * fake link with scripted answers. Each test sets an answer or an error, runs the action to its
 * end, then compares the recorded call parameters, the result and the banner. Only the test that
 * switches conversations holds a call open, to control when its answer arrives.
 */
#include <gtest/gtest.h>

#include <QJsonArray>

#include "testing/ui/session_test_support.h"
#include "testing/ui/task_probe.h"

namespace norvalet::ui {
namespace {

using ::norvalet::ui::testing::settle;

// Builds a minimal message row; the body derives from the id, so row("m2", 20) has the body
// "b-m2".
QJsonObject row(const char* id, qint64 sentAt) {
  return QJsonObject{{"msgId", id}, {"sentAt", sentAt}, {"body", QString("b-") + id}};
}

class SearchControllerTest : public testing::SessionFixture {
 protected:
  // The two titled conversations give the tests a name to look up (c1 is "Bob") and a second
  // conversation to switch to.
  void SetUp() override {
    startSignedIn(QJsonArray{QJsonObject{{"convId", "c1"}, {"title", "Bob"}},
                             QJsonObject{{"convId", "c2"}, {"title", "Ann"}}});
  }
  AppActions& actions() { return m_state.actions(); }
  // No banner reads as an empty string, so a comparison fails cleanly instead of dereferencing
  // nothing.
  QString bannerText() const { return m_state.banner() ? m_state.banner()->text : QString(); }
};

TEST_F(SearchControllerTest, AHistoryPageSendsOnlyWhatItHasAndAFailureIsABannerAndNothing) {
  // The bare 5 in the array is not an object and must be skipped, which leaves one row out of two
  // items.
  m_link->respondWith("chat.history", QJsonObject{{"messages", QJsonArray{row("m2", 20), 5}}});
  ChatHistoryQuery first;
  const auto page = QCoro::waitFor(actions().chatHistory("c1", first));
  ASSERT_EQ(page->size(), 1u);
  EXPECT_EQ((*page)[0]->msgId, "m2");
  // A default query sends exactly these three keys: the category defaults to "all", and no unset
  // bound or cursor appears.
  EXPECT_EQ(m_link->callsTo("chat.history")[0].params,
            (QJsonObject{{"convId", "c1"}, {"query", ""}, {"category", "all"}}));

  // The cursor repeats the time and id of the row that the first page returned, as a caller asking
  // for the next page would.
  ChatHistoryQuery next{.query = "爬山",
                        .category = "media",
                        .from = 100,
                        .until = 200,
                        .before = ChatHistoryCursor{20, "m2"}};
  QCoro::waitFor(actions().chatHistory("c1", next));
  EXPECT_EQ(m_link->callsTo("chat.history")[1].params,
            (QJsonObject{{"convId", "c1"},
                         {"query", "爬山"},
                         {"category", "media"},
                         {"from", 100},
                         {"until", 200},
                         {"before", QJsonObject{{"sentAt", 20}, {"msgId", "m2"}}}}));

  m_link->failWithRpcError("chat.history", "internal", "x");
  EXPECT_TRUE(QCoro::waitFor(actions().chatHistory("c1", first))->empty());
  EXPECT_EQ(bannerText(), "聊天记录读取失败：服务暂时不可用，请稍后重试。");
}

TEST_F(SearchControllerTest, AMessageSearchOfBlanksAsksOnlyInsideAConversation) {
  // Blank text without a conversation returns early, so the link records no call at all.
  EXPECT_TRUE(QCoro::waitFor(actions().searchMessages("   ", std::nullopt)).empty());
  EXPECT_TRUE(m_link->callsTo("search.messages").empty());
  m_link->respondWith(
      "search.messages",
      QJsonObject{
          {"messages", QJsonArray{QJsonObject{
                           {"msgId", "m1"}, {"convId", "c1"}, {"kind", "voice"}, {"body", ""}}}}});
  // The same blank text is sent once a conversation is given, and it arrives untrimmed.
  const auto hits = QCoro::waitFor(actions().searchMessages("   ", QStringLiteral("c1")));
  EXPECT_EQ(m_link->callsTo("search.messages")[0].params,
            (QJsonObject{{"query", "   "}, {"convId", "c1"}}));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].title, "Bob");
  // An empty body of kind "voice" is replaced by its placeholder, so the hit still has something
  // to show.
  EXPECT_EQ(hits[0].body, "[语音]");
}

TEST_F(SearchControllerTest, LocatingInAnotherConversationOpensItAroundTheMessage) {
  m_link->respondWith("chat.messagesAround",
                      QJsonObject{{"messages", QJsonArray{row("m9", 90), row("m8", 80)}}});
  // An unset result means success; the failing case of the next test returns a text instead.
  EXPECT_EQ(QCoro::waitFor(actions().locateMessage("c2", "m8")), std::nullopt);
  settle();
  EXPECT_EQ(m_state.chat().selectedConversationId(), QStringLiteral("c2"));
  EXPECT_TRUE(m_state.chat().historyAnchored());
  EXPECT_EQ(m_state.chat().highlight(), QStringLiteral("m8"));
  ASSERT_EQ(m_state.chat().messages()->size(), 2u);
  EXPECT_EQ(m_link->callsTo("chat.messagesAround").back().params,
            (QJsonObject{{"convId", "c2"}, {"msgId", "m8"}, {"limit", 100}}));
}

// A late answer must not overwrite what the user has opened since the locate began.
TEST_F(SearchControllerTest, SwitchingWhileALocateWaitsLeavesTheNewConversationAlone) {
  m_state.chat().selectConversation(QStringLiteral("c1"));
  settle();
  m_link->hold("chat.messagesAround");
  const auto located = testing::probe(actions().locateMessage("c1", "m8"));
  settle();
  // Holding ends before the switch, so only the first call stays open; answerHeld(0, ...)
  // completes it later.
  m_link->hold("chat.messagesAround", false);
  m_state.chat().selectConversation(QStringLiteral("c2"));
  settle();
  // The list is taken after the switch and before the late answer, so any change that answer made
  // would show.
  const auto shown = m_state.chat().messages();
  m_link->answerHeld(0, QJsonObject{{"messages", QJsonArray{row("m8", 80)}}});
  settle();
  EXPECT_TRUE(located->done);
  EXPECT_EQ(m_state.chat().messages(), shown);
  EXPECT_EQ(m_state.chat().selectedConversationId(), QStringLiteral("c2"));

  // A failed locate gives its message back to the caller as the action's result.
  m_link->failWithRpcError("chat.messagesAround", "internal", "x");
  EXPECT_EQ(QCoro::waitFor(actions().locateMessage("c2", "m1")),
            QStringLiteral("服务暂时不可用，请稍后重试。"));
}

TEST_F(SearchControllerTest, AMomentsSearchMapsThePostsAndABlankOneAsksNothing) {
  EXPECT_TRUE(QCoro::waitFor(actions().searchMoments("  ")).empty());
  EXPECT_TRUE(m_link->calls().empty());
  // The post mixes good entries with wrong ones (the 3 among the images, the 7 among the likes) to
  // show that bad items are dropped one by one while the post survives.
  const QJsonObject post{
      {"postId", "p1"},
      {"authorUserId", "bob"},
      {"createdAt", qint64(1700000000000)},
      {"text", "山顶"},
      {"sigVerified", true},
      {"images", QJsonArray{QJsonObject{{"blobId", "i1"}, {"width", 640}}, 3}},
      {"video", QJsonObject{{"blobId", "v1"}, {"durationMs", 65000}}},
      {"link", QJsonObject{{"url", "https://example.org/a"}}},
      {"comments",
       QJsonArray{QJsonObject{
           {"commentId", "k1"}, {"commenterUserId", "me"}, {"replyTo", ""}, {"text", "好看"}}}},
      {"likes", QJsonArray{"me", 7}},
  };
  // The string "x" is not an object, so only one post comes back.
  m_link->respondWith("search.moments", QJsonObject{{"posts", QJsonArray{post, "x"}}});
  // The surrounding spaces must be gone from the recorded parameters.
  const auto posts = QCoro::waitFor(actions().searchMoments(" 山顶 "));
  EXPECT_EQ(m_link->callsTo("search.moments")[0].params, (QJsonObject{{"query", "山顶"}}));
  ASSERT_EQ(posts.size(), 1u);
  const MomentPost& p = posts[0];
  EXPECT_EQ(p.authorName, m_state.displayNameOfUser("bob"));
  EXPECT_EQ(p.createdAt, timeFromMillis(1700000000000));
  EXPECT_TRUE(p.sigVerified);
  ASSERT_EQ(p.images.size(), 1u);
  EXPECT_EQ(p.images[0].width, 640);
  EXPECT_EQ(p.images[0].height, std::nullopt);
  ASSERT_TRUE(p.video);
  // 65000 ms is 65 seconds, which is shown as 1:05.
  EXPECT_EQ(p.video->durationLabel(), "1:05");
  EXPECT_FALSE(p.videoPoster);
  ASSERT_TRUE(p.link);
  // The link carries no title, so the host of its address is displayed.
  EXPECT_EQ(p.link->displayTitle(), "example.org");
  ASSERT_EQ(p.comments.size(), 1u);
  EXPECT_EQ(p.comments[0].replyTo, std::nullopt) << "an empty reply target is none";
  EXPECT_EQ(p.comments[0].name, m_state.displayNameOfUser("me"));
  ASSERT_EQ(p.likes.size(), 1u);
  EXPECT_TRUE(p.likedBy("me"));

  m_link->failWithRpcError("search.moments", "internal", "x");
  EXPECT_TRUE(QCoro::waitFor(actions().searchMoments("a")).empty());
  EXPECT_EQ(bannerText(), "朋友圈搜索失败：服务暂时不可用，请稍后重试。");
}

}  // namespace
}  // namespace norvalet::ui

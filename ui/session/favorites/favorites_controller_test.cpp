/*
 * Checks the pure helpers first, then the controller through the session's actions against a fake
 * link to the core. The helper tests feed hand-made messages and tags and compare the resulting
 * parameters. The controller tests set the link's answers, failures or held calls, run an action
 * to its end, and then look at three things: the calls made, the favorites in the state and the
 * banner text. Methods are answered by name, so a later setting for the same method replaces the
 * one from the fixture.
 */
#include "ui/session/favorites/favorites_controller.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include "testing/ui/session_test_support.h"
#include "ui/rpc/rpc_errors.h"

namespace norvalet::ui {
namespace {

using ::norvalet::ui::testing::settle;

// The size is fixed at 2048, so a test can recognize it in "sizeBytes". Name and local path stay
// optional because their absence is a case of its own.
Shared<MessageAttachment> attachment(QString blobId, std::optional<QString> name,
                                     std::optional<QString> localPath = std::nullopt) {
  auto out = std::make_shared<MessageAttachment>();
  out->blobId = std::move(blobId);
  out->name = std::move(name);
  out->localPath = std::move(localPath);
  out->size = 2048;
  return out;
}

MessageSummary message(QString kind, QString body,
                       std::vector<Shared<MessageAttachment>> attachments = {}) {
  MessageSummary out;
  out.msgId = QStringLiteral("m1");
  out.senderUserId = QStringLiteral("bob");
  out.kind = std::move(kind);
  out.body = std::move(body);
  // The odd 123 milliseconds show that the sent time is passed on without being cut to whole
  // seconds.
  out.sentAt = TimePoint(std::chrono::milliseconds(1700000000123));
  out.attachments = std::move(attachments);
  return out;
}

// Each row gives a message and the kind, title and body expected for it. Without an attachment
// name the title is made of sender and conversation, as in "Bob · 老同学". The sticker row covers a
// kind the code does not know: it is saved as text with the general label.
TEST(FavoriteParams, EachMessageKindSavesItsKindTitleAndBody) {
  struct Case {
    const char* what;
    MessageSummary message;
    const char* kind;
    const char* title;
    const char* body;
  };
  const Case cases[] = {
      {"text", message("text", "周末爬山"), "text", "Bob · 老同学", "周末爬山"},
      {"image without body", message("image", "", {attachment("b1", "山顶.jpg", "/tmp/a.jpg")}),
       "image", "山顶.jpg", "[图片]"},
      {"file without a name", message("file", "", {attachment("b2", std::nullopt)}), "file",
       "Bob · 老同学", "[文件]"},
      {"named file", message("file", "", {attachment("b3", "报告.pdf")}), "file", "报告.pdf",
       "[文件] 报告.pdf"},
      {"call record", message("callLog", ""), "text", "Bob · 老同学", "[语音通话]"},
      {"voice", message("voice", "", {attachment("b4", std::nullopt)}), "voice", "Bob · 老同学",
       "[语音]"},
      {"video", message("video", ""), "video", "Bob · 老同学", "[视频]"},
      {"other kind", message("sticker", ""), "text", "Bob · 老同学", "[消息]"},
  };
  for (const Case& c : cases) {
    // Names the failing row in the output, since all rows share the same checks.
    SCOPED_TRACE(c.what);
    const QJsonObject params =
        favoriteParamsOf(c.message, QString("c1"), QStringLiteral("Bob"), QStringLiteral("老同学"));
    EXPECT_EQ(params.value("kind").toString(), QString::fromUtf8(c.kind));
    EXPECT_EQ(params.value("title").toString(), QString::fromUtf8(c.title));
    EXPECT_EQ(params.value("body").toString(), QString::fromUtf8(c.body));
    EXPECT_EQ(params.value("sourceMsgId"), "m1");
    EXPECT_EQ(params.value("sourceConvId"), "c1");
    EXPECT_EQ(params.value("sourceSenderId"), "bob");
    EXPECT_EQ(params.value("sourceSentAt").toInteger(), 1700000000123);
    // The blob member must be there exactly when the message has an attachment; the video row has
    // none, although its kind is kept.
    EXPECT_EQ(params.contains("blobId"), !c.message.attachments.empty());
  }
}

// The first attachment has no local path while the two after it have one, so a path in the result
// would show that a later attachment was used.
TEST(FavoriteParams, OnlyTheFirstAttachmentIsPinnedAndAMissingFileIsLeftOut) {
  const QJsonObject params =
      favoriteParamsOf(message("image", "三张",
                               {attachment("b1", "1.jpg"), attachment("b2", "2.jpg", "/p/2"),
                                attachment("b3", "3.jpg", "/p/3")}),
                       std::nullopt, "Bob", "");
  EXPECT_EQ(params.value("blobId"), "b1");
  EXPECT_FALSE(params.contains("localPath"));
  EXPECT_FALSE(params.contains("sourceConvId")) << "no conversation is open";
  EXPECT_EQ(params.value("sizeBytes").toInteger(), 2048);
  EXPECT_EQ(params.value("body"), "三张");
}

// The input mixes blanks, padded texts and repeats. " 工作 " comes first and sets the place of "工作",
// and "旅行 " falls together with the earlier "旅行", so two tags remain.
TEST(FavoriteTags, TrimmedWithoutEmptiesEachOnceInFirstOrder) {
  EXPECT_EQ(cleanFavoriteTags({" 工作 ", "", "旅行", "工作", "  ", "旅行 "}),
            (QStringList{"工作", "旅行"}));
  EXPECT_EQ(cleanFavoriteTags({}), QStringList());
}

class FavoritesControllerTest : public testing::SessionFixture {
 protected:
  // The answers are set before sign-in, so anything the session asks for on the way finds them.
  // The signed-in list holds c1, the conversation that a later test opens.
  void SetUp() override {
    m_link->respondWith("favorite.list", QJsonObject{{"favorites", QJsonArray{QJsonObject{
                                                                       {"favId", "f1"},
                                                                       {"kind", "text"},
                                                                       {"title", "笔记"},
                                                                       {"tags", QJsonArray{"工作"}},
                                                                       {"createdAt", 5},
                                                                   }}}});
    m_link->respondWith("favorite.add", QJsonObject{{"favId", "f2"}});
    startSignedIn(QJsonArray{QJsonObject{{"convId", "c1"}, {"peerUserId", "bob"}}});
  }
  AppActions& actions() { return m_state.actions(); }
  QString bannerText() const { return m_state.banner() ? m_state.banner()->text : QString(); }
  // Makes the next calls of a method fail with the core's own kind of error, where the code
  // decides the text for the user and the message is the core's raw wording.
  void failWith(const char* method, const char* code, const char* text) {
    RpcError error{QString::fromLatin1(code), QString::fromUtf8(text), std::nullopt};
    m_link->failWith(method, std::make_exception_ptr(RpcException(error)));
  }
};

TEST_F(FavoritesControllerTest, TheListLoadsWithAKindOnlyWhenGivenAndAFailureKeepsIt) {
  QCoro::waitFor(actions().loadFavorites(QString("image")));
  QCoro::waitFor(actions().loadFavorites(std::nullopt));
  const auto calls = m_link->callsTo("favorite.list");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].params->value("kind"), "image");
  // Allows both a call without parameters and one whose parameters lack the kind.
  EXPECT_FALSE(calls[1].params && calls[1].params->contains("kind"));
  const auto list = m_state.favorites().favorites();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->at(0)->title, "笔记");
  EXPECT_EQ(list->at(0)->tags, QStringList{"工作"});
  EXPECT_EQ(list->at(0)->localPath, std::nullopt);

  failWith("favorite.list", "internal", "store: locked");
  QCoro::waitFor(actions().loadFavorites(std::nullopt));
  EXPECT_EQ(bannerText(), "收藏加载失败：store: locked") << "the core's own message";
  // Compares the list pointers: the failed load must leave the very same list in place, not an
  // equal copy.
  EXPECT_EQ(m_state.favorites().favorites(), list);
}

TEST_F(FavoritesControllerTest, AStaleLoadIsDroppedAndTheNoticeReloadsWithoutAKind) {
  // Holds the first load open, lets a second one finish, then answers the first. The first answer
  // carries a favorite and the second is empty, so a stale answer that got through would be
  // visible.
  m_link->hold("favorite.list");
  auto first = actions().loadFavorites(QString("image"));
  settle();
  // Ends the holding for new calls only. The first call stays unanswered, which the held count
  // below confirms.
  m_link->hold("favorite.list", false);
  m_link->respondWith("favorite.list", QJsonObject{{"favorites", QJsonArray{}}});
  QCoro::waitFor(actions().loadFavorites(std::nullopt));
  EXPECT_TRUE(m_state.favorites().favorites()->empty());
  ASSERT_EQ(m_link->heldCount(), 1);
  m_link->answerHeld(0, QJsonObject{{"favorites", QJsonArray{QJsonObject{{"favId", "old"}}}}});
  QCoro::waitFor(std::move(first));
  EXPECT_TRUE(m_state.favorites().favorites()->empty()) << "the older answer is dropped";

  m_link->clearCalls();
  // A change notice from the core has to cause exactly one reload, and without a kind, even though
  // an image filter was used before.
  m_link->emitChanged("favorite");
  settle();
  const auto calls = m_link->callsTo("favorite.list");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].params && calls[0].params->contains("kind"));
}

TEST_F(FavoritesControllerTest, SavingAMessageOfTheOpenConversationReloadsAndWarnsOfTheQuota) {
  // No conversation is open yet, so the message cannot be found and the action is refused with its
  // own text.
  EXPECT_EQ(QCoro::waitFor(actions().addFavorite("m1")), "这条消息已经不在当前会话里了。");
  m_state.chat().selectConversation(QString("c1"));
  // Opening a conversation empties the messages and loads them anew. That has to be over before
  // the test puts its own message in, or it would be wiped.
  settle();
  m_state.chat().setMessages(makeList(std::vector<Shared<MessageSummary>>{
      std::make_shared<MessageSummary>(message("text", "周末爬山"))}));
  m_link->clearCalls();
  EXPECT_EQ(QCoro::waitFor(actions().addFavorite("m1")), std::nullopt);
  // The order matters too: the list is read only after the core has taken the favorite.
  EXPECT_EQ(testing::methodsOf(*m_link), (QStringList{"favorite.add", "favorite.list"}));
  EXPECT_EQ(m_link->callsTo("favorite.add")[0].params->value("sourceConvId"), "c1");
  EXPECT_EQ(bannerText(), QString());

  m_link->respondWith("favorite.add",
                      QJsonObject{{"favId", "f3"}, {"warning", "favorite_quota_full"}});
  // The quota warning is no failure: the action reports no error and only the banner tells of it.
  EXPECT_EQ(QCoro::waitFor(actions().addFavorite("m1")), std::nullopt);
  EXPECT_EQ(bannerText(), "收藏空间已满（500 MB），这条收藏只保存在本机");

  failWith("favorite.add", "internal", "x");
  // The raw message "x" does not reach the user; the error code is turned into a general text.
  EXPECT_EQ(QCoro::waitFor(actions().addFavorite("m1")), "服务暂时不可用，请稍后重试。");
}

TEST_F(FavoritesControllerTest, NotesTagsAndRemovalCallTheCoreThenReload) {
  // A null title must arrive as JSON null and not as an empty text.
  EXPECT_EQ(QCoro::waitFor(actions().createFavoriteNote(QString(), "买菜")), std::nullopt);
  EXPECT_EQ(m_link->callsTo("favorite.add")[0].params,
            (QJsonObject{{"kind", "text"}, {"title", QJsonValue()}, {"body", "买菜"}}));
  // The tags are cleaned before the call: of four entries the blank and the repeat fall away and
  // two are sent.
  EXPECT_EQ(QCoro::waitFor(actions().setFavoriteTags("f1", {" 工作", "", "工作", "家"})),
            std::nullopt);
  EXPECT_EQ(m_link->callsTo("favorite.setTags")[0].params,
            (QJsonObject{{"favId", "f1"}, {"tags", QJsonArray{"工作", "家"}}}));
  EXPECT_EQ(QCoro::waitFor(actions().removeFavorite("f1")), std::nullopt);
  EXPECT_EQ(m_link->callsTo("favorite.remove")[0].params, (QJsonObject{{"favId", "f1"}}));
  // One reload for each of the three edits: note, tags and removal.
  EXPECT_EQ(m_link->callsTo("favorite.list").size(), 3u) << "each edit reloads the list";
}

TEST_F(FavoritesControllerTest, OneFavoriteAndTheSearchGoToTheCallerAndFailuresShowABanner) {
  // The number among the tags must be skipped, unlike in the list load, which keeps a place for
  // it.
  m_link->respondWith("favorite.get", QJsonObject{{"favId", "f1"},
                                                  {"tags", QJsonArray{"a", 3, "b"}},
                                                  {"localPath", "/p/f1"},
                                                  {"sizeBytes", 10}});
  const auto one = QCoro::waitFor(actions().getFavorite("f1"));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->tags, (QStringList{"a", "b"})) << "only text tags";
  EXPECT_EQ(one->localPath, "/p/f1");
  EXPECT_EQ(one->sizeBytes, 10);
  failWith("favorite.get", "not_found", "收藏不存在");
  EXPECT_EQ(QCoro::waitFor(actions().getFavorite("f9")), std::nullopt);
  // Only the beginning is checked, since the rest is the wording made for the error code.
  EXPECT_TRUE(bannerText().startsWith("收藏读取失败：")) << bannerText().toStdString();

  m_link->clearCalls();
  EXPECT_TRUE(QCoro::waitFor(actions().searchFavorites("   ")).empty());
  EXPECT_TRUE(m_link->calls().empty()) << "a blank search calls nothing";
  // The second row is a bare number and must be passed over without spoiling the first.
  m_link->respondWith("search.favorites",
                      QJsonObject{{"favorites", QJsonArray{QJsonObject{{"favId", "f1"}}, 7}}});
  const auto listBefore = m_state.favorites().favorites();
  const auto hits = QCoro::waitFor(actions().searchFavorites(" 爬山 "));
  // The query is sent trimmed.
  EXPECT_EQ(m_link->callsTo("search.favorites")[0].params, (QJsonObject{{"query", "爬山"}}));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].favId, "f1");
  EXPECT_EQ(m_state.favorites().favorites(), listBefore) << "the state is left alone";
  failWith("search.favorites", "internal", "x");
  // A failed search gives the caller an empty result and no exception; the banner alone tells it
  // from a search without hits.
  EXPECT_TRUE(QCoro::waitFor(actions().searchFavorites("a")).empty());
  EXPECT_EQ(bannerText(), "收藏搜索失败：服务暂时不可用，请稍后重试。");
}

}  // namespace
}  // namespace norvalet::ui

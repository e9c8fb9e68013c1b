/*
 * Tests reading aloud at two levels: the pure conversion from messages to items, and a whole
 * ChatView whose speech engine is replaced by one the test controls. The fake engine keeps each
 * text and its completion callback, so a test decides when a text ends and whether it failed. The
 * view is built after the factory is installed, and the engine appears only when the first reading
 * starts.
 */
#include "ui/chat/chat_read_aloud.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTest>

#include "testing/ui/fake_scheduler.h"
#include "testing/ui/qt_wait.h"
#include "ui/chat/chat_view.h"
#include "ui/chat/message_list.h"
#include "ui/icons/app_icon.h"
#include "ui/readaloud/read_aloud_bar.h"

namespace norvalet::ui {
namespace {

// Each entry in files becomes one attachment, and std::nullopt makes one without a name. Ids turn
// into "r1", "r2" and so on, and a higher id is sent later.
Shared<MessageSummary> spokenMessage(int id, QString kind, QString body,
                                     std::vector<std::optional<QString>> files = {},
                                     bool recalled = false) {
  auto m = std::make_shared<MessageSummary>();
  m->msgId = QStringLiteral("r%1").arg(id);
  m->kind = std::move(kind);
  m->body = std::move(body);
  m->senderUserId = QStringLiteral("u1");
  m->senderName = QStringLiteral("甲");
  m->state = MessageState::delivered;
  m->recalled = recalled;
  m->sentAt = timeFromMillis(1'767'600'000'000 + qint64(id) * 60'000);
  for (const auto& name : files) {
    auto attachment = std::make_shared<MessageAttachment>();
    attachment->name = name;
    m->attachments.push_back(attachment);
  }
  return m;
}

// Holds each text until the test ends it, or fails it.
class HeldSpeech final : public ReadAloudEngine {
 public:
  // Returns at once with the text still pending; the reading moves on only when the test calls
  // done, with std::nullopt for a normal end or a text for an error.
  QCoro::Task<> speak(QString text, Done onDone) override {
    spoken.push_back(text);
    done = std::move(onDone);
    co_return;
  }
  QCoro::Task<> stop() override {
    // Dropping the callback means a stopped text can no longer report its end.
    done = nullptr;
    co_return;
  }
  QStringList spoken;
  Done done;
};

TEST(ReadAloudItemsTest, FromTheMessageOnWithFilesByNameAndOnlyTextsWithWords) {
  const std::vector<Shared<MessageSummary>> messages{
      spokenMessage(1, "text", "before"),
      spokenMessage(2, "text", " hello "),
      spokenMessage(3, "text", "   "),
      spokenMessage(4, "file", "", {QStringLiteral("a.pdf"), std::nullopt}),
      spokenMessage(5, "text", "recalled", {}, true),
      spokenMessage(6, "image", "[图片]"),
      spokenMessage(7, "text", "last")};
  // From r2 the blank r3, the recalled r5 and the image r6 give nothing, while r4 gives two items
  // for its two attachments: 1 + 2 + 1 = 4.
  const QVector<ReadAloudItem> items = readAloudItemsFrom(messages, "r2");
  QStringList texts;
  for (const ReadAloudItem& item : items) texts << readAloudText(item);
  EXPECT_EQ(texts, (QStringList{"hello", "文件：a.pdf", "文件：未命名文件", "last"}));
  ASSERT_EQ(items.size(), 4);
  EXPECT_EQ(items[0].text, QStringLiteral(" hello ")) << "the body as it is";
  EXPECT_TRUE(readAloudItemsFrom(messages, "missing").isEmpty());
}

class ChatReadAloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(AppIconGlyphs::load().has_value());
    ChatReadAloud::setEngineFactory([this] {
      auto engine = std::make_unique<HeldSpeech>();
      // The view's ChatReadAloud owns the engine, so this pointer is valid only until the view is
      // reset.
      speech = engine.get();
      return engine;
    });
    auto c = std::make_shared<ConversationSummary>();
    c->convId = "c1";
    c->title = QStringLiteral("甲");
    c->peerUserId = QStringLiteral("u1");
    state.chat().setConversations(makeList<ConversationSummary>({c}));
    state.chat().selectConversation(QStringLiteral("c1"));
    state.chat().setSelectedPeer(QStringLiteral("u1"));
    state.chat().setMessages(makeList<MessageSummary>(
        {spokenMessage(1, "text", "one"), spokenMessage(2, "text", "two")}));
    view = std::make_unique<ChatView>(state, nullptr, QStringLiteral("c1"), clock);
    view->resize(800, 700);
    view->show();
    testing::settle();
  }
  void TearDown() override {
    view.reset();
    // The factory is static and its lambda captures this fixture, so it must not stay installed
    // after the test.
    ChatReadAloud::setEngineFactory({});
  }

  testing::FakeScheduler clock;
  AppState state{clock};
  // Declared after state and clock, so it is destroyed before the objects it was built on.
  std::unique_ptr<ChatView> view;
  HeldSpeech* speech = nullptr;
};

TEST_F(ChatReadAloudTest, TheBarHeadsThePaneWhileItReadsAndStopEndsIt) {
  const int listTop = view->list()->y();
  EXPECT_EQ(view->readAloud()->bar(), nullptr) << "made on first use";
  view->readAloud()->readFrom("r1");
  // speech stays null until the factory has run, hence the check before it is used.
  ASSERT_TRUE(testing::waitUntil([&] { return speech && speech->spoken.size() == 1; }));
  testing::settle();
  ReadAloudBar* bar = view->readAloud()->bar();
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->y(), 0);
  EXPECT_EQ(view->list()->y(), listTop + bar->height()) << "the header and list move down";
  // Ends "one" without an error, which lets the controller go on to "two".
  speech->done(std::nullopt);
  ASSERT_TRUE(testing::waitUntil([&] { return speech->spoken.size() == 2; }));
  EXPECT_EQ(speech->spoken.back(), QStringLiteral("two"));
  QTest::mouseClick(bar->stopButton(), Qt::LeftButton);
  ASSERT_TRUE(testing::waitUntil([&] { return !bar->isVisible(); }));
  testing::settle();
  EXPECT_EQ(view->list()->y(), listTop);
}

TEST_F(ChatReadAloudTest, ATextThatCannotBeSpokenEndsTheReadingWithABanner) {
  view->readAloud()->readFrom("r1");
  // Waits for the callback itself, because the next line calls it.
  ASSERT_TRUE(testing::waitUntil([&] { return speech && speech->done; }));
  speech->done(QStringLiteral("朗读失败：No audio device available"));
  ASSERT_TRUE(testing::waitUntil([&] { return state.banner().has_value(); }));
  EXPECT_EQ(state.banner()->text, QStringLiteral("朗读失败：No audio device available"));
  ASSERT_TRUE(testing::waitUntil([&] { return !view->readAloud()->bar()->isVisible(); }));
  // Two messages were queued, so a count of 1 shows that the failure dropped "two" instead of
  // moving on to it.
  EXPECT_EQ(speech->spoken.size(), 1) << "the rest is not read over silence";
}

}  // namespace
}  // namespace norvalet::ui

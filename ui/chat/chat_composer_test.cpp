#include "ui/chat/chat_composer.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>

#include "testing/ui/accessibility_walk.h"
#include "testing/ui/fake_scheduler.h"
#include "testing/ui/qt_wait.h"
#include "ui/composer/composer_mentions.h"
#include "ui/composer/mention_picker.h"
#include "ui/composer/rich_composer_drafts.h"
#include "ui/icons/app_icon.h"

namespace norvalet::ui {
namespace {

Shared<GroupMember> groupMember(QString id, QString name) {
  auto m = std::make_shared<GroupMember>();
  m->userId = std::move(id);
  m->displayName = std::move(name);
  return m;
}

class ChatComposerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(AppIconGlyphs::load().has_value());
    auto identity = std::make_shared<Identity>();
    identity->userId = "me";
    state.setIdentity(identity);
    auto group = std::make_shared<ConversationSummary>();
    group->convId = "g1";
    group->title = QStringLiteral("项目组");
    group->isGroup = true;
    auto direct = std::make_shared<ConversationSummary>();
    direct->convId = "c1";
    direct->title = QStringLiteral("甲");
    direct->peerUserId = "u1";
    state.chat().setConversations(makeList<ConversationSummary>({group, direct}));
    state.groups().setGroupMembers(
        "g1", makeList<GroupMember>({groupMember("me", "Me"), groupMember("u1", "Li Wei"),
                                     groupMember("u2", "Lina"), groupMember("u3", "Bob")}));
    state.actions().saveDraft = [this](const QString& conv, const QString& text) {
      drafts.push_back(conv + ":" + text);
      state.chat().setConversationDraft(conv, text);
    };
  }

  ChatComposer& open(const QString& convId, int width = 600) {
    state.chat().selectConversation(convId);
    if (convId == "c1") state.chat().setSelectedPeer(QStringLiteral("u1"));
    pane = std::make_unique<QWidget>();
    pane->resize(width, 500);
    composer = new ChatComposer(state, nullptr, convId, pane.get(), clock, &store);
    composer->setGeometry(0, 368, width, 132);
    pane->show();
    testing::settle();
    return *composer;
  }

  testing::FakeScheduler clock;
  AppState state{clock};
  QTemporaryDir dir;
  RichComposerDrafts store{dir.filePath("drafts")};
  QStringList drafts;
  std::unique_ptr<QWidget> pane;
  ChatComposer* composer = nullptr;
};

TEST_F(ChatComposerTest, AtInAGroupOpensThePickerAboveTheComposerAndTheKeysPickAMember) {
  ChatComposer& c = open("g1");
  c.editor()->setFocus();
  QTest::keyClicks(c.editor(), "hi @");
  testing::settle();
  MentionPickerPanel* panel = c.mentionPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->candidates().size(), 3) << "everyone but the user";
  EXPECT_EQ(panel->geometry().bottom() + 1, c.geometry().top() - 2);
  EXPECT_GE(panel->x(), 0);
  EXPECT_LE(panel->geometry().right(), c.geometry().right());
  EXPECT_TRUE(testing::accessibilityFaults(pane.get()).isEmpty())
      << testing::accessibilityFaults(pane.get()).join("\n").toStdString();
  QTest::keyClicks(c.editor(), "li");
  testing::settle();
  ASSERT_NE(c.mentionPanel(), nullptr);
  EXPECT_EQ(c.mentionPanel()->candidates().size(), 2);
  QTest::keyClick(c.editor(), Qt::Key_Down);
  EXPECT_EQ(c.mentionPanel()->highlighted(), 1);
  QTest::keyClick(c.editor(), Qt::Key_Return);
  testing::settle();
  EXPECT_EQ(c.controller()->value().text, "hi @Lina ");
  EXPECT_EQ(c.mentionPanel(), nullptr);
  EXPECT_EQ(c.mentions()->ids(), QList<QString>{"u2"});
  EXPECT_EQ(drafts.back(), "g1:hi @Lina ");
  QTest::keyClicks(c.editor(), "@");
  testing::settle();
  ASSERT_NE(c.mentionPanel(), nullptr);
  QTest::keyClick(c.editor(), Qt::Key_Escape);
  EXPECT_EQ(c.mentionPanel(), nullptr);
}

TEST_F(ChatComposerTest, ThePickerNeverLeavesTheComposersEdges) {
  const struct {
    int width;
    QString text;
  } cases[] = {{600, "@"}, {150, "a @"}, {600, QString(60, QLatin1Char('x')) + "@"}};
  for (const auto& c : cases) {
    ChatComposer& composer = open("g1", c.width);
    composer.controller()->setValue(ComposerValue::collapsed(c.text, int(c.text.size())));
    testing::settle();
    ASSERT_NE(composer.mentionPanel(), nullptr) << c.width;
    const QRect panel = composer.mentionPanel()->geometry();
    EXPECT_GE(panel.left(), 0) << c.width;
    if (c.width >= MentionPickerPanel::kWidth)
      EXPECT_LE(panel.right(), composer.geometry().right()) << c.width;
    else
      EXPECT_EQ(panel.left(), 0);
  }
}

TEST_F(ChatComposerTest, NoPickerInAOneToOneChatAndTheDraftComesBackInANewComposer) {
  ChatComposer& c = open("c1");
  QTest::keyClicks(c.editor(), "hi @Li");
  testing::settle();
  EXPECT_EQ(c.mentionPanel(), nullptr);
  EXPECT_EQ(drafts.back(), "c1:hi @Li");
  // Another conversation and back: each gets a fresh composer.
  open("g1");
  open("c1");
  EXPECT_EQ(composer->controller()->value().text, "hi @Li");
}

TEST_F(ChatComposerTest, AnImageDraftSurvivesASwitchOfConversation) {
  ChatComposer& c = open("c1");
  const QString image = dir.filePath("p.png");
  QImage picture(30, 20, QImage::Format_RGB32);
  picture.fill(Qt::red);
  ASSERT_TRUE(picture.save(image));
  c.controller()->insert(ComposerFragment(QStringLiteral("a"), {}));
  c.controller()->insertImage(image);
  open("g1");
  open("c1");
  EXPECT_EQ(composer->controller()->images().values(), QList<QString>{image});
  EXPECT_EQ(composer->controller()->fragment().draftText(), QStringLiteral("a[图片]"));
}

}  // namespace
}  // namespace norvalet::ui

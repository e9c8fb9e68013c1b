/*
 * Runs a real ChatComposer in a pane, drives it with synthetic keys, clicks and controller edits,
 * and checks what comes out: recorded drafts, calls of the installed actions, the clipboard and
 * the banner. The fixture tests go through `open`, which replaces the pane and so deletes the
 * previous composer; after a second `open` a reference from the first must not be used. Actions
 * are lambdas over the test's locals, with a `SharedPromise` where a step has to be held halfway.
 * Sends and pastes may finish later on the event loop, so the tests wait for a state instead of
 * reading it right after the click.
 */
#include "ui/chat/chat_composer.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include "testing/ui/accessibility_walk.h"
#include "testing/ui/fake_scheduler.h"
#include "testing/ui/png_test_util.h"
#include "testing/ui/qt_wait.h"
#include "ui/chat/chat_composer_test_util.h"
#include "ui/chat/composer_toolbar.h"
#include "ui/composer/composer_attachment_strip.h"
#include "ui/composer/composer_mentions.h"
#include "ui/composer/mention_picker.h"
#include "ui/composer/rich_composer_drafts.h"
#include "ui/icons/app_icon.h"
#include "ui/media/emoji_picker.h"
#include "ui/media/file_dialogs.h"

namespace norvalet::ui {
namespace {

TEST_F(ChatComposerTest, AtInAGroupOpensThePickerAboveTheComposerAndTheKeysPickAMember) {
  ChatComposer& c = open("g1");
  c.editor()->setFocus();
  QTest::keyClicks(c.editor(), "hi @");
  testing::settle();
  MentionPickerPanel* panel = c.mentionPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->candidates().size(), 3) << "everyone but the user";
  // QRect::bottom() is the last row inside the rectangle, so one is added to get the edge. The
  // composer's top is at 368, so the picker has to end at 366, two pixels above it.
  EXPECT_EQ(panel->geometry().bottom() + 1, c.geometry().top() - 2);
  EXPECT_GE(panel->x(), 0);
  EXPECT_LE(panel->geometry().right(), c.geometry().right());
  EXPECT_TRUE(testing::accessibilityFaults(pane.get()).isEmpty())
      << testing::accessibilityFaults(pane.get()).join("\n").toStdString();
  // The letters after the "@" narrow the list without regard to case: "li" keeps Li Wei and Lina
  // and drops Bob. The panel is read afresh after each step rather than through the earlier
  // pointer.
  QTest::keyClicks(c.editor(), "li");
  testing::settle();
  ASSERT_NE(c.mentionPanel(), nullptr);
  EXPECT_EQ(c.mentionPanel()->candidates().size(), 2);
  QTest::keyClick(c.editor(), Qt::Key_Down);
  EXPECT_EQ(c.mentionPanel()->highlighted(), 1);
  // While the picker is open Return picks the highlighted member and does not send. Index 1 is
  // Lina, the second match, so "@li" becomes "@Lina " and her id u2 is recorded; the space after
  // the name ends the mention and the picker goes.
  QTest::keyClick(c.editor(), Qt::Key_Return);
  testing::settle();
  EXPECT_EQ(c.controller()->value().text, "hi @Lina ");
  EXPECT_EQ(c.mentionPanel(), nullptr);
  EXPECT_EQ(c.mentions()->ids(), QList<QString>{"u2"});
  EXPECT_EQ(drafts.back(), "g1:hi @Lina ");
  // The space left by the pick lets a second "@" start a new mention. Escape has to close the
  // picker within the key press itself, since nothing is settled before the check.
  QTest::keyClicks(c.editor(), "@");
  testing::settle();
  ASSERT_NE(c.mentionPanel(), nullptr);
  QTest::keyClick(c.editor(), Qt::Key_Escape);
  EXPECT_EQ(c.mentionPanel(), nullptr);
}

TEST_F(ChatComposerTest, ThePickerNeverLeavesTheComposersEdges) {
  // The wide panes put the "@" at the left edge and behind sixty letters, where a picker placed
  // plainly above it could run out on the right. The pane of 150 is there for the case where the
  // picker may be wider than the composer.
  const struct {
    int width;
    QString text;
  } cases[] = {{600, "@"}, {150, "a @"}, {600, QString(60, QLatin1Char('x')) + "@"}};
  for (const auto& c : cases) {
    ChatComposer& composer = open("g1", c.width);
    // Setting the value with a collapsed caret just behind the "@" has to open the picker as
    // typing does.
    composer.controller()->setValue(ComposerValue::collapsed(c.text, int(c.text.size())));
    testing::settle();
    ASSERT_NE(composer.mentionPanel(), nullptr) << c.width;
    const QRect panel = composer.mentionPanel()->geometry();
    EXPECT_GE(panel.left(), 0) << c.width;
    // Both edges can be kept only when the composer is at least as wide as the picker. In a
    // narrower one the left edge wins and the picker starts at 0.
    if (c.width >= MentionPickerPanel::kWidth)
      EXPECT_LE(panel.right(), composer.geometry().right()) << c.width;
    else
      EXPECT_EQ(panel.left(), 0);
  }
}

// In a one-to-one chat "@Li" stays plain text. The composer that took it is deleted by the next
// `open`, so the text can come back only from what was saved outside the widget.
TEST_F(ChatComposerTest, NoPickerInAOneToOneChatAndTheDraftComesBackInANewComposer) {
  ChatComposer& c = open("c1");
  QTest::keyClicks(c.editor(), "hi @Li");
  testing::settle();
  EXPECT_EQ(c.mentionPanel(), nullptr);
  EXPECT_EQ(drafts.back(), "c1:hi @Li");
  // Another conversation and back: each gets a fresh composer.
  open("g1");
  // From here the fixture's `composer` is read; `c` refers to a composer that is already deleted.
  open("c1");
  EXPECT_EQ(composer->controller()->value().text, "hi @Li");
}

// The draft text in the chat state holds only the mark "[图片]" for a picture. Which file it was has
// to come back through the drafts store, which the fixture keeps across both calls of `open`.
TEST_F(ChatComposerTest, AnImageDraftSurvivesASwitchOfConversation) {
  ChatComposer& c = open("c1");
  const QString image = dir.filePath("p.png");
  ASSERT_TRUE(testing::writePng(image, {30, 20}, Qt::red));
  c.controller()->insert(ComposerFragment(QStringLiteral("a"), {}));
  c.controller()->insertImage(image);
  open("g1");
  open("c1");
  EXPECT_EQ(composer->controller()->images().values(), QList<QString>{image});
  EXPECT_EQ(composer->controller()->fragment().draftText(), QStringLiteral("a[图片]"));
}

// The send plan here is the text "a" and then the picture. The text is held, the chat is left, and
// then the picture fails, so the send outlives its composer and must still record the unsent rest,
// without the "a", as the draft of c1 and not of g1.
TEST_F(ChatComposerTest, TheUnsentPicturesOfAChatLeftWhileSendingStayItsDraft) {
  SharedPromise<bool> textGoes;
  state.actions().sendText = [&](const QString&, const QString&,
                                 std::optional<MessageQuote>) -> QCoro::Task<void> {
    // The send stays suspended here until the test completes the promise, which gives it time to
    // switch chats in the middle of the plan.
    co_await textGoes.future();
  };
  state.actions().sendImages = [](const QString&, const QStringList&, bool) -> QCoro::Task<void> {
    // The co_return behind the throw is never reached, but it makes the lambda a coroutine. The
    // error then comes out of the awaited task, as from a real action, and not out of the call
    // itself.
    throw std::runtime_error("offline");
    co_return;
  };
  ChatComposer& c = open("c1");
  const QString image = dir.filePath("unsent.png");
  ASSERT_TRUE(testing::writePng(image, {30, 20}, Qt::blue));
  c.controller()->insert(ComposerFragment(QStringLiteral("a"), {}));
  c.controller()->insertImage(image);
  ASSERT_TRUE(testing::waitUntil([&] { return c.toolbar()->sendButton()->isEnabled(); }));
  c.toolbar()->sendButton()->click();
  ASSERT_TRUE(testing::waitUntil([&] { return c.sending(); }));
  open("g1");  // the chat is left while its text is on its way
  textGoes.complete(true);
  ASSERT_TRUE(testing::waitUntil([&] { return drafts.back() == QStringLiteral("c1:[图片]"); }));
  open("c1");
  EXPECT_EQ(composer->controller()->images().values(), QList<QString>{image});
  EXPECT_EQ(composer->controller()->fragment().draftText(), QStringLiteral("[图片]"));
}

TEST_F(ComposerToolbarTest, PicturesGoInlineOtherFilesToTheStripAndTheLimitIsSaid) {
  ChatComposer& c = open("c1");
  dialogs.answer = {file("a.png", true), file("b.png", true), file("report.pdf")};
  c.toolbar()->filesButton()->click();
  ASSERT_TRUE(testing::waitUntil([&] { return !c.attachments().isEmpty(); }));
  EXPECT_EQ(c.controller()->images().size(), 2);
  EXPECT_EQ(c.attachments().items().size(), 1);
  EXPECT_EQ(c.attachments().items()[0].name, "report.pdf");
  EXPECT_TRUE(c.strip()->isVisible());
  EXPECT_EQ(c.extraHeight(), ComposerAttachmentStrip::kHeight);
  EXPECT_EQ(c.strip()->height(), ComposerAttachmentStrip::kHeight);
  EXPECT_FALSE(state.banner().has_value());
  QStringList ten;
  for (int i = 0; i < 10; ++i) ten << file(QStringLiteral("f%1.pdf").arg(i));
  // One file is staged already, so only eight of these ten fit under the limit of nine and the
  // banner speaks of the rest. The two inline pictures do not count towards it.
  probeStage(c, ten);
  EXPECT_EQ(c.attachments().items().size(), 9);
  ASSERT_TRUE(state.banner().has_value());
  EXPECT_EQ(state.banner()->text, QStringLiteral("一条消息最多带 9 个附件，多出的没有挂上"));
}

TEST_F(ComposerToolbarTest, AnEmojiPickedFromThePopupReplacesTheSelection) {
  ChatComposer& c = open("c1");
  // The selection from 6 to 11 covers "world". The emoji takes its place and the caret ends at 6
  // plus the emoji's length in UTF-16 units, which can be more than one.
  c.controller()->setValue(ComposerValue{"hello world", 6, 11});
  c.toolbar()->emojiButton()->click();
  testing::settle();
  auto* popup = c.window()->findChild<QWidget*>(QStringLiteral("emoji-popup"));
  ASSERT_NE(popup, nullptr);
  auto* panel = popup->findChild<EmojiPickerPanel*>();
  ASSERT_NE(panel, nullptr);
  panel->cells()[0]->click();
  testing::settle();
  const QString smile = emojiCatalog()[0].emoji;
  EXPECT_EQ(c.controller()->value().text, "hello " + smile);
  EXPECT_EQ(c.controller()->value().selectionStart, 6 + smile.size());
  // The popup is looked up in the window and may be deleted only by a later event, so its end is
  // waited for.
  EXPECT_TRUE(testing::waitUntil([&] {
    return c.window()->findChild<QWidget*>(QStringLiteral("emoji-popup")) == nullptr;
  }));
  EmojiRecentStore::clearForTesting();
}

TEST(EmojiPopupPlacementTest, EightAboveTheButtonAndEightFromTheWindowEdges) {
  // The panel measures 460 each way: 700 - 8 - 460 gives y 232, and near the right edge 1000 - 8 -
  // 460 gives x 532. Where the result would fall below 8, as with a button at y 200 or a window
  // 400 wide, 8 is used even if the panel then does not fit.
  EXPECT_EQ(emojiPanelTopLeft(QRect(100, 700, 28, 28), QSize(1000, 800)), QPoint(100, 232));
  EXPECT_EQ(emojiPanelTopLeft(QRect(100, 200, 28, 28), QSize(1000, 800)), QPoint(100, 8));
  EXPECT_EQ(emojiPanelTopLeft(QRect(900, 700, 28, 28), QSize(1000, 800)), QPoint(532, 232));
  EXPECT_EQ(emojiPanelTopLeft(QRect(2, 300, 28, 28), QSize(400, 300)), QPoint(8, 8));
}

TEST_F(ComposerToolbarTest, StagedFilesGoFirstAndAFailedOneComesBackToTheStrip) {
  QStringList calls;
  state.actions().sendFile = [&](const QString& peer, const QString& path, const QString&,
                                 bool) -> QCoro::Task<void> {
    // The call is noted before the throw, so the failed file appears in the order too.
    calls << "file " + peer + " " + QFileInfo(path).fileName();
    if (path.endsWith("bad.pdf")) throw std::runtime_error("服务器拒绝");
    co_return;
  };
  state.actions().sendText = [&](const QString& peer, const QString& text,
                                 std::optional<MessageQuote>) -> QCoro::Task<void> {
    calls << "text " + peer + " " + text;
    co_return;
  };
  ChatComposer& c = open("c1");
  probeStage(c, {file("good.pdf"), file("bad.pdf")});
  c.controller()->setValue(ComposerValue::collapsed("hi", 2));
  ASSERT_TRUE(c.toolbar()->sendButton()->isEnabled());
  c.toolbar()->sendButton()->click();
  // `sending` is false before a send as well as after it, so the number of calls is part of the
  // condition. Three calls show that the failed file did not stop the text behind it.
  ASSERT_TRUE(testing::waitUntil([&] { return !c.sending() && calls.size() == 3; }));
  EXPECT_EQ(calls, (QStringList{"file u1 good.pdf", "file u1 bad.pdf", "text u1 hi"}));
  ASSERT_EQ(c.attachments().items().size(), 1);
  EXPECT_EQ(c.attachments().items()[0].name, "bad.pdf");
  EXPECT_EQ(state.banner()->text, QStringLiteral("有 1 个附件没发出去，已退回输入框"));
  EXPECT_TRUE(c.controller()->value().text.isEmpty());
}

// A draft write that waits long after a send (the core held by a server that does not answer)
// never holds the next message: the composer is free once the text is staged.
TEST_F(ChatComposerTest, TheNextTextGoesWhileTheDraftWriteOfTheLastStillWaits) {
  QStringList sent;
  state.actions().sendText = [&](const QString&, const QString& text,
                                 std::optional<MessageQuote>) -> QCoro::Task<void> {
    sent << text;
    co_return;
  };
  // Stays open through both sends, so the draft write of "one" is still waiting when "two" goes.
  SharedPromise<bool> written;
  int flushes = 0;
  state.actions().flushDrafts = [&]() -> QCoro::Task<bool> {
    ++flushes;
    co_return co_await written.future();
  };
  ChatComposer& c = open("c1");
  for (const QString text : {QStringLiteral("one"), QStringLiteral("two")}) {
    c.controller()->setValue(ComposerValue::collapsed(text, int(text.size())));
    ASSERT_TRUE(testing::waitUntil([&] { return c.toolbar()->sendButton()->isEnabled(); }))
        << text.toStdString();
    c.toolbar()->sendButton()->click();
    ASSERT_TRUE(testing::waitUntil([&] { return !c.sending() && sent.contains(text); }))
        << text.toStdString();
  }
  EXPECT_EQ(sent, (QStringList{"one", "two"}));
  // A lower bound, because the test does not fix how often drafts are written besides the write
  // after each send.
  EXPECT_GE(flushes, 2) << "each send writes the drafts after it";
  // Lets the waiting writes finish while the promise and the counter they refer to still exist.
  written.complete(true);
  testing::settle();
  EXPECT_FALSE(state.banner());
}

TEST_F(ChatComposerTest, TheClipboardKeysCopyCutAndPasteThroughTheComposersActions) {
  ChatComposer& c = open("c1");
  c.editor()->setFocus();
  QTest::keyClicks(c.editor(), "hello");
  testing::settle();
  // Selects "he", so the cut leaves "llo". The caret is then put at the end, where the paste makes
  // "llohe"; at the start it would give "hello" again and prove less.
  c.controller()->setValue(ComposerValue{QStringLiteral("hello"), 0, 2});
  QTest::keyClick(c.editor(), Qt::Key_X, Qt::ControlModifier);
  testing::settle();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("he"));
  EXPECT_EQ(c.controller()->value().text, QStringLiteral("llo"));
  c.controller()->setValue(ComposerValue::collapsed(QStringLiteral("llo"), 3));
  QTest::keyClick(c.editor(), Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(testing::waitUntil([&] { return c.controller()->value().text == "llohe"; }))
      << c.controller()->value().text.toStdString();
}

TEST_F(ChatComposerTest, CopiedImagesNeedTheDesktopSideAndSaySoWithoutIt) {
  ChatComposer& c = open("c1");
  const QString image = dir.filePath("p.png");
  QFile file(image);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(testing::pngOf({2, 2}, Qt::red));
  file.close();
  // `restore` binds the picture to the object character at position 0. The `setValue` after it
  // keeps the same text and only selects that character, so the binding stays.
  c.controller()->restore(ComposerFragment(QString(kObjectCharacter), {{0, image}}));
  c.controller()->setValue(ComposerValue{QString(kObjectCharacter), 0, 1});
  c.editor()->setFocus();
  QTest::keyClick(c.editor(), Qt::Key_C, Qt::ControlModifier);
  ASSERT_TRUE(testing::waitUntil([&] { return state.banner().has_value(); }));
  // This fixture installs no native screenshot links, so the copy of a picture has to fail. Only
  // the lead of the message is compared, as the reason behind the colon is not what the test is
  // about.
  EXPECT_TRUE(state.banner()->text.startsWith(QStringLiteral("复制失败："))) << state.banner()->text.toStdString();
}

}  // namespace
}  // namespace norvalet::ui

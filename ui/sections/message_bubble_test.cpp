/*
 * Checks the row rules as plain functions first, then builds real rows and looks at their child
 * widgets. Labels and icons are found by searching the widget tree, because the row does not
 * expose them. The tests that show a shield or a send status load the icon glyphs before they
 * build a row. Positions are compared only once a row has been sized and shown.
 */
#include "ui/sections/message_bubble.h"

#include <gtest/gtest.h>

#include <QLabel>

#include "ui/icons/app_icon.h"

namespace norvalet::ui {
namespace {

TEST(MessageBubbleTest, MentionRuns) {
  const struct {
    const char* what;
    const char16_t* text;
    // Each run is start and length in UTF-16 units. In "@甲 和 @乙" the second "@" stands at index 5
    // and takes one character with it, hence {5, 2}.
    QList<MentionRun> runs;
  } cases[] = {
      {"a leading mention stops at the space", u"@Alice hi", {{0, 6}}},
      {"in the middle of a word", u"mail@host x", {{4, 5}}},
      {"two at signs: only the second starts", u"@@bob", {{1, 4}}},
      {"an at sign before white space", u"@ x", {}},
      {"an at sign at the end", u"hi @", {}},
      {"two mentions", u"@甲 和 @乙", {{0, 2}, {5, 2}}},
      {"a mention runs to the next at sign", u"@a@b", {{0, 2}, {2, 2}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mentionRuns(QString::fromUtf16(c.text)), c.runs) << c.what;
  }
}

TEST(MessageBubbleTest, MentionsColouredOnlyInIncomingText) {
  const QString text = QString::fromUtf16(u"@Alice hi");
  // The last argument stands for an incoming message; the same text with false must carry no
  // ranges at all.
  MentionText incoming(text, Qt::black, true);
  ASSERT_EQ(incoming.formats().size(), 1);
  EXPECT_EQ(incoming.formats()[0].start, 0);
  EXPECT_EQ(incoming.formats()[0].length, 6);
  EXPECT_EQ(incoming.formats()[0].format.foreground().color().rgba(), kMentionColor);
  MentionText outgoing(text, Qt::black, false);
  EXPECT_TRUE(outgoing.formats().isEmpty());
}

TEST(MessageBubbleTest, MarkupInABodyStaysText) {
  const QString body = QStringLiteral("<b>x</b><img src=\"/nowhere.png\">");
  MentionText view(body, Qt::black, true);
  // The tags must come back unchanged both as text and as accessible name, so nothing parsed them
  // on the way.
  EXPECT_EQ(view.text(), body);
  EXPECT_EQ(view.accessibleName(), body);
  EXPECT_GT(view.heightForWidth(100), 0);
}

TEST(MessageBubbleTest, RowKindAndRecallNotice) {
  MessageSummary m;
  EXPECT_EQ(messageRowKind(m), MessageRowKind::textRow);
  m.kind = "image";
  EXPECT_EQ(messageRowKind(m), MessageRowKind::textRow);  // no attachments: its body
  m.attachments.push_back(std::make_shared<MessageAttachment>());
  EXPECT_EQ(messageRowKind(m), MessageRowKind::mediaRow);
  // The attachment from the step before is still there, so this shows that the call log kind
  // outweighs it. The recall below then outweighs both.
  m.kind = "callLog";
  EXPECT_EQ(messageRowKind(m), MessageRowKind::textRow);
  m.recalled = true;
  EXPECT_EQ(messageRowKind(m), MessageRowKind::recallNotice);

  EXPECT_EQ(recallNotice(true, "甲"), QString::fromUtf16(u"你撤回了一条消息"));
  EXPECT_EQ(recallNotice(false, "甲"), QString::fromUtf16(u"甲撤回了一条消息"));
  EXPECT_EQ(recallNotice(false, ""), QString::fromUtf16(u"对方撤回了一条消息"));
}

TEST(MessageBubbleTest, UnverifiedSenderWarning) {
  MessageSummary m;
  // A message is taken as verified until its flag is cleared, so a default one shows no warning.
  EXPECT_FALSE(showsUnverifiedWarning(m));
  m.verified = false;
  EXPECT_TRUE(showsUnverifiedWarning(m));
  m.recalled = true;  // a recall notice shows no sender
  EXPECT_FALSE(showsUnverifiedWarning(m));
}

// Besides collecting the texts it checks each label's format, so every test that uses it also
// proves that no label in the row interprets markup. The search covers nested widgets, such as the
// warning line inside the row.
QStringList labelTexts(const QWidget& row) {
  QStringList out;
  for (const QLabel* label : row.findChildren<QLabel*>()) {
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    out.append(label->text());
  }
  return out;
}

TEST(MessageBubbleTest, UnverifiedRowsCarryTheWarningLine) {
  ASSERT_TRUE(AppIconGlyphs::load().has_value());
  MessageSummary m;
  m.body = "hi";
  m.senderName = "甲";
  MessageBubble verified(m, "甲", "09:05", false);
  EXPECT_FALSE(labelTexts(verified).contains(kUnverifiedWarning));
  m.verified = false;
  MessageBubble unverified(m, "甲", "09:05", false);
  EXPECT_TRUE(labelTexts(unverified).contains(kUnverifiedWarning));
  bool glyph = false;
  for (const AppIconView* icon : unverified.findChildren<AppIconView*>()) {
    glyph = glyph || icon->icon() == AppIcon::shieldAlert;
  }
  EXPECT_TRUE(glyph);
}

TEST(MessageBubbleTest, RowsReadAsSenderTextAndTime) {
  MessageSummary m;
  m.body = "<b>x</b>";
  MessageBubble incoming(m, "甲", "09:05", true);
  EXPECT_EQ(incoming.accessibleName(), QString::fromUtf16(u"甲，<b>x</b>，09:05"));
  EXPECT_TRUE(incoming.highlighted());
  m.recalled = true;
  // Highlighting is asked for again here, but a recalled row must drop it. The empty name also
  // selects the fallback wording.
  MessageBubble recalled(m, "", "09:06", true);
  EXPECT_EQ(labelTexts(recalled), QStringList{QString::fromUtf16(u"对方撤回了一条消息")});
  EXPECT_FALSE(recalled.highlighted());
}

TEST(MessageBubbleTest, TheSendStatusStandsLeftOfATextBubbleAndUnderOtherContent) {
  ASSERT_TRUE(AppIconGlyphs::load().has_value());
  MessageSummary m;
  m.body = "hi";
  m.outgoing = true;
  const struct {
    const char* kind;
    bool beside;
  } cases[] = {{"text", true}, {"callLog", false}, {"image", false}};
  for (const auto& c : cases) {
    m.kind = c.kind;
    // Created without a parent: the row adopts it because the message is outgoing, and deletes it
    // when it goes out of scope at the end of the pass.
    auto* status = new QWidget;
    status->setFixedSize(28, 28);
    MessageBubble row(m, "我", "09:05", false, status);
    row.resize(600, row.heightForWidth(600) > 0 ? row.heightForWidth(600) : 80);
    // Qt holds back the resize event of a hidden widget until it is shown, and the children get
    // their places in that event.
    row.show();
    QWidget* bubble = nullptr;
    for (QWidget* child : row.findChildren<QWidget*>()) {
      // The bubble's class is private to its source file, so it is recognised as the child that
      // contains the message text.
      if (child->findChild<MentionText*>()) bubble = child;
    }
    ASSERT_NE(bubble, nullptr) << c.kind;
    const QRect box = status->geometry();
    const QRect speech = bubble->geometry();
    if (c.beside) {
      EXPECT_LE(box.right(), speech.left()) << c.kind;
      // The status starts 4 below the bubble's top edge, as geometryAt places it.
      EXPECT_EQ(box.top(), speech.top() + 4) << c.kind;
    } else {
      EXPECT_GE(box.top(), speech.bottom()) << c.kind;
    }
  }
}

}  // namespace
}  // namespace norvalet::ui

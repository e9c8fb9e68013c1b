#include "ui/sections/message_bubble.h"

#include <gtest/gtest.h>

namespace norvalet::ui {
namespace {

TEST(MessageBubbleTest, MentionRuns) {
  const struct {
    const char* what;
    const char16_t* text;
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
  EXPECT_FALSE(showsUnverifiedWarning(m));
  m.verified = false;
  EXPECT_TRUE(showsUnverifiedWarning(m));
  m.recalled = true;  // a recall notice shows no sender
  EXPECT_FALSE(showsUnverifiedWarning(m));
}

}  // namespace
}  // namespace norvalet::ui

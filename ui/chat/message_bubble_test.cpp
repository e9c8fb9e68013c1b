/*
 * Checks message rows and their text at three depths: plain functions on strings and message
 * values, widgets asked for their properties, and widgets painted or laid out off to the side. The
 * painting check renders the same text twice into images and compares the ink, because exact
 * pixels differ between a kept picture and glyphs drawn directly. Layout checks size a row from
 * its own heightForWidth, show it, and then read the child geometries. Several tests change one
 * MessageSummary step by step, so their statements depend on their order.
 */
#include "ui/chat/message_bubble.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPainter>

#include "ui/chat/call_record_bubble.h"
#include "ui/icons/app_icon.h"

namespace norvalet::ui {
namespace {

// A run is a position and length in the string and includes the at sign: in "mail@host x" the sign
// is at index 4 and "@host" is five long, hence {4, 5}.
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

// The text painted at `scale` into a white image; `yScale` other than `scale` paints the glyphs
// directly (no kept picture can be copied under a stretched scale).
QImage paintText(MentionText& text, qreal scale, qreal yScale) {
  // The two spare pixels each way leave room for rounding at fractional scales.
  QImage image(QSize(text.width(), text.height()) * scale + QSize(2, 2),
               QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.scale(scale, yScale);
  // DrawChildren without DrawWindowBackground leaves the white fill untouched, so anything not
  // white in the image comes from the text.
  text.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// Where an image has ink (anything not white) and how much.
struct Ink {
  QRect box;
  double amount = 0;
};
Ink inkOf(const QImage& image) {
  Ink ink;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      // 765 is three channels of 255: white gives 0 and black 765, so a half-covered edge pixel
      // counts in proportion.
      const int darkness = 765 - qRed(p) - qGreen(p) - qBlue(p);
      if (darkness == 0) continue;
      // The union with a null rectangle is the other one, so the first inked pixel becomes the box
      // and later ones widen it.
      ink.box |= QRect(x, y, 1, 1);
      ink.amount += darkness;
    }
  }
  return ink;
}

// The same text in the same place: glyph edges may round differently under another transform,
// so the boxes agree within two device pixels and the ink within 2 %.
void expectSameText(const QImage& a, const QImage& b) {
  const Ink x = inkOf(a);
  const Ink y = inkOf(b);
  // Two blank images would otherwise agree on every box. A failed ASSERT leaves only this helper;
  // the calling test goes on.
  ASSERT_FALSE(x.box.isEmpty());
  EXPECT_LE(std::abs(x.box.left() - y.box.left()), 2);
  EXPECT_LE(std::abs(x.box.top() - y.box.top()), 2);
  EXPECT_LE(std::abs(x.box.right() - y.box.right()), 2);
  EXPECT_LE(std::abs(x.box.bottom() - y.box.bottom()), 2);
  // If only the second image were blank, the division would give infinity, which also fails here.
  EXPECT_NEAR(x.amount / y.amount, 1.0, 0.02);
}

TEST(MessageBubbleTest, TheKeptPictureOfTheTextPaintsWhatTheGlyphsWould) {
  const QString body = QStringLiteral("@甲 你好，这是一条会折行的消息 with Latin words 👋 and more");
  for (const qreal scale : {1.0, 1.5, 2.0}) {
    SCOPED_TRACE(scale);
    MentionText text(body, QColor(0xFF1D1D1D), true);
    // Matches the white fill in paintText, so both ways of painting blend glyph edges against the
    // same colour.
    text.setBackground(QColor(Qt::white));
    text.resize(160, text.heightForWidth(160));
    ASSERT_GT(text.height(), 20) << "the body wraps";
    EXPECT_FALSE(text.hasCachedPicture());
    const QImage kept = paintText(text, scale, scale);
    // The stretch of one part in ten million moves a glyph 100 pixels down by 0.00001 pixel, far
    // below the tolerances, yet makes the two scales unequal.
    EXPECT_TRUE(text.hasCachedPicture());
    // The same text as the glyphs drawn under an unnoticeably stretched scale.
    expectSameText(kept, paintText(text, scale, scale * (1 + 1e-7)));
    // Painted again from the picture: the same pixels.
    EXPECT_EQ(paintText(text, scale, scale), kept);
    // Another width lays the text out again: the picture follows.
    text.resize(120, text.heightForWidth(120));
    const QImage narrower = paintText(text, scale, scale);
    // The width alone makes the sizes differ, 162 against 122 pixels at scale 1; the ink
    // comparison that follows is what tells whether the text was laid out anew.
    EXPECT_NE(narrower.size(), kept.size());
    expectSameText(narrower, paintText(text, scale, scale * (1 + 1e-7)));
    // A new font drops the picture.
    QFont font = text.font();
    font.setPointSize(font.pointSize() + 3);
    // Qt delivers the font change within this call, so the picture must be gone before any further
    // paint.
    text.setFont(font);
    EXPECT_FALSE(text.hasCachedPicture());
  }
}

TEST(MessageBubbleTest, RowKindAndRecallNotice) {
  MessageSummary m;
  EXPECT_EQ(messageRowKind(m), MessageRowKind::textRow);
  m.kind = "image";
  EXPECT_EQ(messageRowKind(m), MessageRowKind::textRow);  // no attachments: its body
  // An empty attachment is enough: its presence turns the row, not its content.
  m.attachments.push_back(std::make_shared<MessageAttachment>());
  EXPECT_EQ(messageRowKind(m), MessageRowKind::mediaRow);
  // The attachment is still there, so this shows that the kind has a say as well.
  m.kind = "callLog";
  EXPECT_EQ(messageRowKind(m), MessageRowKind::textRow);
  // Recall outranks both kind and attachments.
  m.recalled = true;
  EXPECT_EQ(messageRowKind(m), MessageRowKind::recallNotice);

  EXPECT_EQ(recallNotice(true, "甲"), QString::fromUtf16(u"你撤回了一条消息"));
  EXPECT_EQ(recallNotice(false, "甲"), QString::fromUtf16(u"甲撤回了一条消息"));
  EXPECT_EQ(recallNotice(false, ""), QString::fromUtf16(u"对方撤回了一条消息"));
}

TEST(MessageBubbleTest, UnverifiedSenderWarning) {
  MessageSummary m;
  // Together with the next check this pins the defaults: a new message counts as verified and not
  // recalled.
  EXPECT_FALSE(showsUnverifiedWarning(m));
  m.verified = false;
  EXPECT_TRUE(showsUnverifiedWarning(m));
  m.recalled = true;  // a recall notice shows no sender
  EXPECT_FALSE(showsUnverifiedWarning(m));
}

QStringList labelTexts(const QWidget& row) {
  QStringList out;
  for (const QLabel* label : row.findChildren<QLabel*>()) {
    // Checked for each label at any depth, so peer text in a label cannot be read as markup.
    // EXPECT is needed here, since ASSERT does not compile in a function that returns a value.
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
  MessageBubble recalled(m, "", "09:06", true);
  // Comparing the whole list also proves that the body, still set on the message, appears in no
  // label.
  EXPECT_EQ(labelTexts(recalled), QStringList{QString::fromUtf16(u"对方撤回了一条消息")});
  // The row was built with highlighting on, and a recall notice drops it.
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
  // The message has no attachments, so "image" is a text row by messageRowKind, yet its status
  // still belongs underneath.
  for (const auto& c : cases) {
    m.kind = c.kind;
    auto* status = new QWidget;
    status->setFixedSize(28, 28);
    MessageBubble row(m, "我", "09:05", false, status);
    row.resize(600, row.heightForWidth(600) > 0 ? row.heightForWidth(600) : 80);
    // Qt holds back the resize event of a hidden widget until it is shown, so geometry read
    // earlier could predate the layout.
    row.show();
    QWidget* bubble = nullptr;
    for (QWidget* child : row.findChildren<QWidget*>()) {
      // findChild looks only at descendants, so this picks a widget around the content, not the
      // content itself; the last match wins.
      if (child->findChild<MentionText*>() || child->findChild<CallRecordBubble*>()) bubble = child;
    }
    ASSERT_NE(bubble, nullptr) << c.kind;
    const QRect box = status->geometry();
    const QRect speech = bubble->geometry();
    if (c.beside) {
      EXPECT_LE(box.right(), speech.left()) << c.kind;
      EXPECT_EQ(box.top(), speech.top() + 4) << c.kind;
    } else {
      EXPECT_GE(box.top(), speech.bottom()) << c.kind;
    }
  }
}

TEST(MessageBubbleTest, LineBreaksStayLineBreaks) {
  // 20 units a line: every typed break starts a line, whatever its form.
  for (const char* body : {"one\ntwo\nthree", "one\r\ntwo\r\nthree", "one\rtwo\rthree"}) {
    MentionText text(QString::fromUtf8(body), Qt::black, true);
    // Three lines of 20 make 60; CR LF taken as two breaks would add two empty lines and give 100.
    EXPECT_EQ(text.heightForWidth(400), 60) << body;
  }
  EXPECT_EQ(
      withLineSeparators(QStringLiteral("a\r\nb\nc")),
      QStringLiteral("a") + QChar(QChar::LineSeparator) + "b" + QChar(QChar::LineSeparator) + "c");
  // A mention after a break is still coloured where it stands.
  MentionText mention(QStringLiteral("hi\r\n@bob x"), Qt::black, true);
  ASSERT_EQ(mention.formats().size(), 1);
  // Ranges count in the converted text: CR LF shrinks to one character, so the at sign moves from
  // index 4 to 3.
  EXPECT_EQ(mention.formats()[0].start, 3);
  EXPECT_EQ(mention.formats()[0].length, 4);
}

TEST(MessageBubbleTest, TheRowGivesTheTextAllTheHeightItsLinesTake) {
  ASSERT_TRUE(AppIconGlyphs::load().has_value());
  const QString longText = QStringLiteral("长文本 words ").repeated(500);
  for (bool outgoing : {false, true}) {
    for (const QString& body : {QStringLiteral("line one\nline two\nline three"), longText}) {
      for (int width : {180, 330, 520, 900}) {
        SCOPED_TRACE(::testing::Message()
                     << "outgoing " << outgoing << " width " << width << " length " << body.size());
        MessageSummary m;
        m.body = body;
        m.outgoing = outgoing;
        m.senderUserId = "u1";
        MessageBubble row(m, "甲", "09:05", false, outgoing ? new QWidget : nullptr);
        ASSERT_TRUE(row.hasHeightForWidth());
        row.resize(width, row.heightForWidth(width));
        row.show();
        MentionText* text = row.text();
        ASSERT_NE(text, nullptr);
        // Measured at the width the row really gave the text; less height would cut off its last
        // lines.
        EXPECT_GE(text->height(), text->heightForWidth(text->width()));
        // With 20 units set aside beside it, the text may be at most 400 wide.
        EXPECT_LE(text->width() + 20, kBubbleMaxWidth);
        const QRect box = text->parentWidget()->geometry();
        EXPECT_TRUE(row.rect().contains(box))
            << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
        EXPECT_TRUE(QRect(QPoint(), box.size()).contains(text->geometry()));
        // Sent bubbles stand at the right edge, received ones at the left.
        if (outgoing) {
          // QRect::right() is the last column inside, hence the final 1: at width 330 the box ends
          // at column 273.
          EXPECT_EQ(box.right(), width - 12 - 36 - 8 - 1);
        } else {
          EXPECT_EQ(box.left(), 12 + 36 + 8);
        }
      }
    }
  }
}

}  // namespace
}  // namespace norvalet::ui

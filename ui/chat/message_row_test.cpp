#include "ui/chat/message_row.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>

#include "testing/ui/qt_wait.h"
#include "ui/chat/call_record_bubble.h"
#include "ui/chat/chat_theme_test_util.h"
#include "ui/design/ds_tokens.h"
#include "ui/design/win_metrics.h"
#include "ui/icons/app_icon.h"

namespace norvalet::ui {
namespace {

using testing::AppTheme;
using testing::themePalette;

// The widget as the window paints it over the chat's surface of that brightness.
QImage painted(QWidget& widget, Brightness brightness) {
  QImage image(widget.size(), QImage::Format_ARGB32);
  image.fill(themePalette(brightness).color(QPalette::Window));
  widget.render(&image);
  return image;
}

// The pixel of `area` that differs most from `paper`: a glyph's full-coverage ink.
QColor strongestInk(const QImage& image, QRect area, QColor paper) {
  QColor best = paper;
  int bestDistance = -1;
  area &= image.rect();
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      const int d = std::abs(c.red() - paper.red()) + std::abs(c.green() - paper.green()) +
                    std::abs(c.blue() - paper.blue());
      if (d > bestDistance) {
        bestDistance = d;
        best = c;
      }
    }
  }
  return best;
}

bool near(QColor a, QColor b, int tolerance) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// `over` at `alpha` on `under`.
QColor blend(QColor over, double alpha, QColor under) {
  return QColor::fromRgbF(over.redF() * alpha + under.redF() * (1 - alpha),
                          over.greenF() * alpha + under.greenF() * (1 - alpha),
                          over.blueF() * alpha + under.blueF() * (1 - alpha));
}

Shared<MessageSummary> message(std::function<void(MessageSummary&)> fill) {
  auto m = std::make_shared<MessageSummary>();
  m->msgId = QStringLiteral("m1");
  m->senderUserId = QStringLiteral("u-bob");
  m->senderName = QStringLiteral("bob");
  m->sentAt = TimePoint(std::chrono::milliseconds(1'700'000'000'000));
  fill(*m);
  return m;
}

// One row of each kind that paints colours of its own, shown as the list shows them.
struct Rows {
  explicit Rows(const std::optional<QDateTime>& now) {
    MessageRowParts text;
    text.message =
        message([](MessageSummary& m) { m.body = QStringLiteral("晚上好 good evening"); });
    text.separator = true;
    text.displayName = QStringLiteral("bob");
    text.now = now;
    textRow = std::make_unique<MessageRow>(text);
    MessageRowParts recalled;
    recalled.message = message([](MessageSummary& m) { m.recalled = true; });
    recalled.displayName = QStringLiteral("bob");
    recallRow = std::make_unique<MessageRow>(recalled);
    MessageRowParts call;
    call.message = message([](MessageSummary& m) {
      m.kind = QStringLiteral("callLog");
      m.outcome = QStringLiteral("completed");
      m.durationSec = 65;
    });
    call.displayName = QStringLiteral("bob");
    callRow = std::make_unique<MessageRow>(call);
    // The list's viewport paints the base colour: children take their text role from it.
    host.setBackgroundRole(QPalette::Base);
    host.resize(480, 600);
    host.show();
    for (MessageRow* row : {textRow.get(), recallRow.get(), callRow.get()}) {
      row->setParent(&host);
      row->resize(
          480, row->heightForWidth(480) > 0 ? row->heightForWidth(480) : row->sizeHint().height());
      row->show();
    }
    testing::settle();
  }
  QWidget host;
  std::unique_ptr<MessageRow> textRow, recallRow, callRow;
};

// What the rows paint in one theme: the incoming bubble's fill, its text's ink, the time
// separator's ink, the recall notice's ink, and the ink the call record is given.
struct RowColours {
  QColor bubble, text, separator, notice, call;
};

RowColours coloursOf(Rows& rows, Brightness brightness) {
  const QColor paper = themePalette(brightness).color(QPalette::Window);
  RowColours out;
  const QImage textRow = painted(*rows.textRow, brightness);
  MentionText* text = rows.textRow->bubble()->text();
  const QRect box(text->parentWidget()->mapTo(rows.textRow.get(), QPoint()),
                  text->parentWidget()->size());
  out.bubble = textRow.pixelColor(box.left() + 3, box.center().y());
  out.text = strongestInk(textRow, QRect(text->mapTo(rows.textRow.get(), QPoint()), text->size()),
                          out.bubble);
  TimeSeparator* separator = rows.textRow->separator();
  out.separator = strongestInk(textRow, separator->geometry(), paper);
  out.notice = strongestInk(painted(*rows.recallRow, brightness), rows.recallRow->rect(), paper);
  // The record has no meta-object of its own, so findChild would take any widget.
  for (QWidget* part : rows.callRow->findChildren<QWidget*>()) {
    if (auto* call = dynamic_cast<CallRecordBubble*>(part)) out.call = call->color();
  }
  return out;
}

void expectColoursOf(const RowColours& seen, Brightness brightness) {
  const DSColors colours(brightness);
  const QPalette palette = themePalette(brightness);
  const QColor paper = palette.color(QPalette::Window);
  const QColor bubble = QColor::fromRgba(colours.incomingBubble());
  EXPECT_EQ(seen.bubble, bubble) << seen.bubble.name().toStdString();
  const QColor ink = QColor::fromRgba(colours.incomingText());
  EXPECT_TRUE(near(seen.text, blend(ink, ink.alphaF(), bubble), 24))
      << seen.text.name().toStdString();
  EXPECT_TRUE(near(seen.separator, QColor::fromRgba(WinColors::time(palette)), 24))
      << seen.separator.name().toStdString();
  // The notice: the surface's foreground faded to 45 %, readable on the surface.
  EXPECT_TRUE(near(seen.notice, blend(palette.color(QPalette::WindowText), 0.45, paper), 24))
      << seen.notice.name().toStdString();
  EXPECT_EQ(seen.call.rgba(), colours.incomingText()) << seen.call.name().toStdString();
}

TEST(MessageRowTest, RowsPaintTheColoursOfTheThemeTheyWereBuiltIn) {
  ASSERT_TRUE(AppIconGlyphs::load().has_value());
  for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
    SCOPED_TRACE(brightness == Brightness::dark ? "dark" : "light");
    AppTheme theme(brightness);
    Rows rows(QDateTime::currentDateTime());
    expectColoursOf(coloursOf(rows, brightness), brightness);
  }
}

TEST(MessageRowTest, RowsBuiltBeforeASwitchOfThemeTakeTheNewColoursAtOnce) {
  ASSERT_TRUE(AppIconGlyphs::load().has_value());
  AppTheme theme(Brightness::light);
  Rows rows(QDateTime::currentDateTime());
  // Painted once in light, so that every kept picture holds the light colours.
  coloursOf(rows, Brightness::light);
  AppTheme::set(Brightness::dark);
  {
    SCOPED_TRACE("switched to dark");
    expectColoursOf(coloursOf(rows, Brightness::dark), Brightness::dark);
  }
  AppTheme::set(Brightness::light);
  {
    SCOPED_TRACE("and back to light");
    expectColoursOf(coloursOf(rows, Brightness::light), Brightness::light);
  }
}

}  // namespace
}  // namespace norvalet::ui

/*
 * Exercises the quote in two layers: the free functions for text, thumbnail width, placement and
 * outline are called with plain numbers, and the widget itself is driven through QTest mouse and
 * key events. Both layers share a fixture that loads the icon glyphs and swaps the strip's clock
 * for a time the test moves by hand. The widget tests then read the outcome from counters in the
 * callbacks or from the strip's own accessors.
 */
#include "ui/chat/quote_strip.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QTest>

#include "testing/ui/qt_wait.h"
#include "ui/icons/app_icon.h"

namespace norvalet::ui {
namespace {

class QuoteStripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(AppIconGlyphs::load().has_value());
    // The clock is static and this lambda captures the fixture, so TearDown must replace it before
    // the fixture is destroyed; otherwise a later strip would call into a dead object.
    QuoteStrip::setClockForTesting([this] { return now; });
  }
  void TearDown() override { QuoteStrip::setClockForTesting({}); }
  // Time stands still unless a test adds to it, so the half-second guard never depends on how fast
  // the test runs.
  std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
};

TEST_F(QuoteStripTest, TheListFormJoinsLineBreaksIntoOneBlank) {
  EXPECT_EQ(quoteListText("甲", "one \n\r\n  two\nthree"), QStringLiteral("甲: one two three"));
}

// At 40 tall a ratio of 10 would be 400 wide and is cut to 100, and 0.1 would be 4 and is raised
// to 16. Zero and negative ratios count as square, which gives 40.
TEST_F(QuoteStripTest, ThumbnailWidthsFollowTheRatioWithinBounds) {
  EXPECT_DOUBLE_EQ(quoteThumbWidth(10), 100);
  EXPECT_DOUBLE_EQ(quoteThumbWidth(0.1), 16);
  EXPECT_DOUBLE_EQ(quoteThumbWidth(0), 40);
  EXPECT_DOUBLE_EQ(quoteThumbWidth(-3), 40);
}

// A text whose widest line is `widest` and which takes 20 a line at any width.
std::function<QSizeF(double)> textOf(double widest, int lines) {
  // The height ignores the width, so the expected boxes below need no wrapping arithmetic.
  return [=](double width) { return QSizeF(std::min(widest, width), 20.0 * lines); };
}

TEST_F(QuoteStripTest, PopoverPlacement) {
  // In a 300 wide window the pop-over is at most 268 wide.
  const QuotePopoverPlacement narrow =
      placeQuotePopover(QSizeF(300, 600), QRectF(20, 300, 200, 30), textOf(1000, 3));
  EXPECT_DOUBLE_EQ(narrow.box.width(), 268);
  // Near the left edge it goes above, centred on the quote and 12 from the edges.
  EXPECT_EQ(narrow.side, ArrowSide::down);
  // The quote's middle is 20 + 100 = 120; a box 268 wide centred there would start at -14, so it
  // is pushed to 12. The arrow offset counts from the box's own left edge, hence 120 - 12.
  EXPECT_DOUBLE_EQ(narrow.box.left(), 12);
  EXPECT_DOUBLE_EQ(narrow.box.bottom(), 300 - 6);
  EXPECT_DOUBLE_EQ(narrow.arrowOffset, 120 - 12);
  // With no room above, below.
  const QuotePopoverPlacement below =
      placeQuotePopover(QSizeF(300, 600), QRectF(20, 20, 200, 30), textOf(1000, 3));
  EXPECT_EQ(below.side, ArrowSide::up);
  // Only 14 remain above a quote at 20 once the gap of 6 is taken, too little for 60 of text. The
  // box therefore starts at the quote's bottom plus the gap, 50 + 6.
  EXPECT_DOUBLE_EQ(below.box.top(), 56);
  // A wide window with room left of the quote: beside it, arrow on the right.
  const QuotePopoverPlacement beside =
      placeQuotePopover(QSizeF(1200, 800), QRectF(600, 400, 200, 40), textOf(100, 1));
  EXPECT_EQ(beside.side, ArrowSide::right);
  EXPECT_DOUBLE_EQ(beside.box.width(), 180) << "at least 180";
  EXPECT_DOUBLE_EQ(beside.box.right(), 594);
  // A very long text: 340 wide, 240 of text and the padding.
  const QuotePopoverPlacement longText =
      placeQuotePopover(QSizeF(1200, 800), QRectF(600, 400, 200, 40), textOf(5000, 100));
  EXPECT_DOUBLE_EQ(longText.box.width(), 340);
  // The 100 lines would take 2000; the text is held to 240 and padding adds 32.
  EXPECT_DOUBLE_EQ(longText.box.height(), 272);
}

TEST_F(QuoteStripTest, TheOutlineIsTheBodyAndTheArrow) {
  const QRectF rect(0, 0, 200, 100);
  const QPainterPath down = quotePopoverOuterPath(rect, ArrowSide::down, 5);
  // The rectangle includes the arrow: near its bottom edge only the tip is inside. The requested
  // offset of 5 is moved to 18.
  EXPECT_TRUE(down.contains(QPointF(18, 97))) << "the tip is kept 18 from the edge";
  EXPECT_FALSE(down.contains(QPointF(100, 97)));
  EXPECT_TRUE(down.contains(QPointF(100, 50)));
  const QPainterPath left = quotePopoverOuterPath(rect, ArrowSide::left, 50);
  EXPECT_TRUE(left.contains(QPointF(3, 50)));
  EXPECT_FALSE(left.contains(QPointF(3, 20)));
}

QuoteStripValues mediaQuote(int* opens) {
  QuoteStripValues values;
  values.senderName = QStringLiteral("甲");
  values.preview = QStringLiteral("[图片]");
  QuoteMedia media;
  media.kind = QuoteMediaKind::image;
  // The strip keeps a raw pointer to the counter, so the counter must be declared before the strip
  // and outlive it.
  media.onOpen = [opens] { ++*opens; };
  values.media = media;
  return values;
}

TEST_F(QuoteStripTest, MediaOpensAtMostOnceEveryHalfSecond) {
  int opens = 0;
  QuoteStrip strip(mediaQuote(&opens));
  strip.resize(strip.sizeHint());
  strip.show();
  QTest::mouseClick(&strip, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  now += std::chrono::milliseconds(300);
  QTest::mouseClick(&strip, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  EXPECT_EQ(opens, 1);
  // This click comes 600 ms after the accepted open but 300 ms after the ignored one. It counts
  // only because an ignored click does not restart the guard.
  now += std::chrono::milliseconds(300);
  QTest::mouseClick(&strip, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  EXPECT_EQ(opens, 2);
}

TEST_F(QuoteStripTest, ANonInteractiveQuoteIgnoresClicksButClaimsTheRightPress) {
  int opens = 0;
  QuoteStripValues values = mediaQuote(&opens);
  values.interactive = false;
  QuoteStrip strip(values);
  strip.resize(strip.sizeHint());
  strip.show();
  QTest::mouseClick(&strip, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  EXPECT_EQ(opens, 0);
  EXPECT_EQ(strip.cursor().shape(), Qt::ArrowCursor);
  QTest::mousePress(&strip, Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
  // Asked before any further press, while the current number is still that of this right press.
  EXPECT_TRUE(QuoteStrip::claimsPointer(currentPressNumber()));
  QTest::mouseRelease(&strip, Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
  EXPECT_FALSE(QuoteStrip::claimsPointer(currentPressNumber() + 1));
}

TEST_F(QuoteStripTest, ASecondaryClickWithoutLocateShowsNothing) {
  QWidget window;
  window.resize(400, 300);
  QuoteStripValues values;
  values.senderName = QStringLiteral("甲");
  values.preview = QStringLiteral("text");
  auto* strip = new QuoteStrip(values, &window);
  strip->setGeometry(10, 10, 200, 30);
  window.show();
  testing::settle();
  // Counted after the window has settled, so children created while showing are not mistaken for a
  // menu.
  const int before = static_cast<int>(window.findChildren<QWidget*>().size());
  QTest::mouseClick(strip, Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
  testing::settle();
  EXPECT_EQ(static_cast<int>(window.findChildren<QWidget*>().size()), before);
}

TEST_F(QuoteStripTest, AClickOpensThePopoverWithTheLineBreaksAndEscapeClosesIt) {
  QWidget window;
  window.resize(800, 600);
  QuoteStripValues values;
  values.senderName = QStringLiteral("甲");
  values.preview = QStringLiteral("one\ntwo");
  auto* strip = new QuoteStrip(values, &window);
  strip->setGeometry(300, 300, 200, 30);
  window.show();
  testing::settle();
  QTest::mouseClick(strip, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  ASSERT_NE(strip->popover(), nullptr);
  EXPECT_TRUE(strip->previewOpen());
  auto* text = strip->popover()->findChild<QPlainTextEdit*>();
  ASSERT_NE(text, nullptr);
  // The pop-over keeps the line break that the list form would turn into a blank.
  EXPECT_EQ(text->toPlainText(), QStringLiteral("one\ntwo"));
  // The key goes to the text field, not the strip, so Escape has to work from inside the pop-over.
  QTest::keyClick(text, Qt::Key_Escape);
  EXPECT_FALSE(strip->previewOpen());
}

TEST_F(QuoteStripTest, TheComposerFormHasItsRemoveButton) {
  int removed = 0;
  QuoteStripValues values;
  values.senderName = QStringLiteral("甲");
  values.preview = QStringLiteral("text");
  // Setting this callback is what switches the strip to the composer form.
  values.onRemove = [&] { ++removed; };
  QuoteStrip strip(values);
  ASSERT_NE(strip.removeButton(), nullptr);
  EXPECT_EQ(strip.removeButton()->accessibleName(), QStringLiteral("取消引用"));
  static_cast<QAbstractButton*>(strip.removeButton())->click();
  EXPECT_EQ(removed, 1);
}

}  // namespace
}  // namespace norvalet::ui

/*
 * Exercises the icon code from measured ink through JSON decoding to painted pixels. Glyphs built
 * by hand with glyphOf and filledRect make the expected numbers follow from coordinates in the
 * test itself. The loader tests go through the process-wide glyph table, so their fixture clears
 * it around each test; the view test has no fixture and does its own resets. Painted output is
 * judged by counting the pixel columns that hold ink.
 */
#include "ui/icons/app_icon.h"

#include <gtest/gtest.h>

#include <QImage>

#include "ui/icons/optical_metrics.h"

namespace norvalet::ui {
namespace {

// The default of 1.4 matches the member default in IconGlyph, so a hand-built glyph strokes like a
// decoded one that names no width.
IconGlyph glyphOf(std::vector<IconElement> elements, double stroke_width = 1.4) {
  return IconGlyph{stroke_width, std::move(elements)};
}
// Being filled, the rectangle inks exactly x to x + w and y to y + h; a stroked one would spread
// half a stroke further on each side.
IconElement filledRect(double x, double y, double w, double h) {
  return IconElement{IconRectangle{x, y, w, h, 0}, true};
}

// The cases straddle the limits of the scaling: 18 / 20 reduces to 0.9, 18 / 12 = 1.5 is capped at
// 1.3, and 6 units lie below the 12-unit threshold and keep their size. The reader has no Q
// command, so that path yields no point and falls back to the default metrics.
TEST(OpticalMetricsTest, InkIsCentredAndScaledTowardEighteenUnits) {
  struct Case {
    const char* what;
    IconGlyph glyph;
    double scale;
    double cx;
    double cy;
  } const cases[] = {
      {"20 x 10 is reduced", glyphOf({filledRect(2, 7, 20, 10)}), 0.9, 12, 12},
      {"6 x 6 is only centred", glyphOf({filledRect(0, 0, 6, 6)}), 1.0, 3, 3},
      {"12 x 12 is enlarged by 1.3", glyphOf({filledRect(4, 4, 12, 12)}), 1.3, 10, 10},
      {"18 is drawn as is", glyphOf({filledRect(3, 3, 18, 18)}), 1.0, 12, 12},
      {"no elements", glyphOf({}), 1.0, 12, 12},
      {"no bounds at all", glyphOf({IconElement{IconPath{"Q1 1 2 2"}, false}}), 1.0, 12, 12},
      // A stroke of 2 around a circle of radius 4 inks 10 units.
      {"stroked circle", glyphOf({IconElement{IconCircle{12, 12, 4}, false}}, 2), 1.0, 12, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const OpticalMetrics metrics = OpticalMetrics::compute(c.glyph);
    EXPECT_DOUBLE_EQ(metrics.scale, c.scale);
    EXPECT_DOUBLE_EQ(metrics.centerX, c.cx);
    EXPECT_DOUBLE_EQ(metrics.centerY, c.cy);
  }
  // The outline runs from 8 to 16 on both axes, and half the stroke of 2 on either side widens
  // that to 7 to 17.
  const auto ink = glyphOf({IconElement{IconCircle{12, 12, 4}, false}}, 2).inkBounds();
  ASSERT_TRUE(ink);
  EXPECT_EQ(*ink, (IconRect{7, 7, 10, 10}));
}

// 48 / 24 * 1.3 gives 2.6 pixels per unit, so the ink centre at 10 lands on 26 and needs an offset
// of -2 to reach the box centre at 24.
TEST(OpticalMetricsTest, TransformPutsTheInkCentreOnTheBoxCentre) {
  const OpticalMetrics metrics{1.3, 10, 10};
  const IconTransform t = metrics.transformFor(48);
  EXPECT_DOUBLE_EQ(t.scale, 2.6);
  EXPECT_DOUBLE_EQ(t.dx, 24 - 26);
  EXPECT_DOUBLE_EQ(t.dy, 24 - 26);
  EXPECT_EQ(metrics.toString(), QStringLiteral("OpticalMetrics(scale: 1.3, center: (10.0, 10.0))"));
  EXPECT_EQ(IconTransform(2, 0, -1.5).toString(),
            QStringLiteral("IconTransform(scale: 2.0, d: (0.0, -1.5))"));
}

TEST(OpticalMetricsTest, CacheKeyDescribesTheDrawing) {
  const IconGlyph glyph = glyphOf(
      {IconElement{IconPath{"M0 0", true}, false}, IconElement{IconCircle{12, 12, 4.5}, true},
       IconElement{IconRectangle{1, 2, 3, 4, 0.5}, false}},
      2);
  EXPECT_EQ(glyph.cacheKey(),
            QStringLiteral("IconPath(M0 0, filled: false, evenOdd: true)|"
                           "IconCircle(12.0, 12.0, 4.5, filled: true)|"
                           "IconRectangle(1.0, 2.0, 3.0, 4.0, 0.5, filled: false)@2.0"));
  // Two equal drawings share one cache entry; metrics of the cached and computed forms agree.
  EXPECT_DOUBLE_EQ(OpticalMetrics::of(glyph).scale, OpticalMetrics::compute(glyph).scale);
  EXPECT_EQ(shortestReal(0.1), QStringLiteral("0.1"));
}

// The table outlives a single test, so it is cleared both before, against leftovers, and after, so
// that later tests start empty.
class GlyphLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override { AppIconGlyphs::resetForTesting(); }
  void TearDown() override { AppIconGlyphs::resetForTesting(); }
};

// The expected prefix names the member at which decoding stops: the circle has cx and cy, so r is
// the first one missed. The icon name "x" is not in AppIcon, yet the errors inside its entry still
// have to surface.
TEST_F(GlyphLoaderTest, MalformedFilesFailWithoutInstallingAnything) {
  struct Case {
    const char* json;
    const char* error_start;
  } const cases[] = {
      {"not json", "图标字形不是有效的 JSON"},
      {R"({"icons":{"x":{"outline":{"elements":[{"type":"oval"}]}}}})", "未知的图标元素类型：oval"},
      {R"({"icons":{"x":{"outline":{"elements":[{"type":"circle","cx":1,"cy":1}]}}}})",
       "图标字形的成员“r”"},
      {R"({"icons":{"x":{"outline":{"elements":[{"type":"rect","x":1,"y":1,"width":2,"height":2}]}}}})",
       "图标字形的成员“rx”"},
      {R"({"icons":{"x":{"outline":{"elements":[{"type":"path","d":5}]}}}})", "图标字形的成员“d”"},
      {R"({"icons":{"x":{"outline":{"strokeWidth":"2","elements":[]}}}})",
       "图标字形的成员“strokeWidth”"},
      {R"({"icons":{"x":{"outline":{}}}})", "图标字形的成员“elements”"},
      {R"({"icons":{"x":{"outline":{"elements":[{"type":"path","d":"M0 0","filled":1}]}}}})",
       "图标字形的成员“filled”"},
      {R"({"icons":{"x":{}}})", "图标缺少轮廓字形：x"},
      {R"([])", "图标字形缺少“icons”对象"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto result = AppIconGlyphs::loadFromJson(QString::fromUtf8(c.json));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().startsWith(QString::fromUtf8(c.error_start)))
        << result.error().toStdString();
    // Nothing resets the table between cases, so a table installed by one case would also fail the
    // ones after it.
    EXPECT_FALSE(AppIconGlyphs::loaded());
  }
}

TEST_F(GlyphLoaderTest, EntryWithoutFilledServesBothVariants) {
  ASSERT_TRUE(AppIconGlyphs::loadFromJson(QStringLiteral(
      R"({"icons":{"check":{"outline":{"elements":[{"type":"path","d":"M5 12 L10 17","evenOdd":true}]}},
          "star":{"outline":{"elements":[]},"filled":{"strokeWidth":2,"elements":[]}}}})")));
  const IconGlyph* outline = AppIconGlyphs::glyph(AppIcon::check, AppIconVariant::outline);
  ASSERT_NE(outline, nullptr);
  // Comparing pointers shows that both variants share one glyph object, not merely equal drawings.
  EXPECT_EQ(AppIconGlyphs::glyph(AppIcon::check, AppIconVariant::filled), outline);
  EXPECT_DOUBLE_EQ(outline->strokeWidth, 1.4);
  EXPECT_DOUBLE_EQ(AppIconGlyphs::glyph(AppIcon::star, AppIconVariant::filled)->strokeWidth, 2);
  EXPECT_EQ(AppIconGlyphs::glyph(AppIcon::bell, AppIconVariant::outline), nullptr);
  // A second load keeps the installed table.
  ASSERT_TRUE(AppIconGlyphs::load());
  // The small table has no bell, so a null result here shows that load() did not replace it with
  // the embedded asset.
  EXPECT_EQ(AppIconGlyphs::glyph(AppIcon::bell, AppIconVariant::outline), nullptr);
}

TEST_F(GlyphLoaderTest, EmbeddedAssetDrawsEveryIconWithinTheGrid) {
  ASSERT_TRUE(AppIconGlyphs::load());
  // The cast depends on the enumerators running from 0 without gaps; window, the last, is 68.
  for (int i = 0; i < kAppIconCount; ++i) {
    const auto icon = static_cast<AppIcon>(i);
    SCOPED_TRACE(appIconName(icon).toStdString());
    EXPECT_EQ(appIconFromName(appIconName(icon)), icon);
    for (auto variant : {AppIconVariant::outline, AppIconVariant::filled}) {
      const IconGlyph* glyph = AppIconGlyphs::glyph(icon, variant);
      ASSERT_NE(glyph, nullptr);
      const auto ink = glyph->inkBounds();
      ASSERT_TRUE(ink);
      EXPECT_GE(ink->left, 0);
      EXPECT_GE(ink->top, 0);
      EXPECT_LE(ink->left + ink->width, 24);
      EXPECT_LE(ink->top + ink->height, 24);
    }
  }
}

// Counts columns in the half-open range from..to that have at least one pixel not fully
// transparent. The break makes a column count once, however many inked pixels it has.
int inkColumns(const QImage& image, int from, int to) {
  int count = 0;
  for (int x = from; x < to; ++x) {
    for (int y = 0; y < image.height(); ++y) {
      if (qAlpha(image.pixel(x, y)) > 0) {
        ++count;
        break;
      }
    }
  }
  return count;
}

// The centred square covers columns 24 to 48 at one pixel per grid unit. Ink of 18 units has scale
// 1, so it fills columns 27 to 44, and both outer thirds stay clear.
TEST(AppIconPaintTest, NonSquareAreaDrawsInTheCentredSquare) {
  const IconGlyph glyph = glyphOf({filledRect(3, 3, 18, 18)});
  QImage image(72, 24, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    // The inner block destroys the painter, which ends painting before the pixels are read.
    QPainter painter(&image);
    paintAppIcon(painter, QRectF(0, 0, 72, 24), glyph, Qt::black);
  }
  EXPECT_EQ(inkColumns(image, 0, 24), 0);
  EXPECT_EQ(inkColumns(image, 48, 72), 0);
  EXPECT_EQ(inkColumns(image, 24, 48), 18);
  EXPECT_EQ(qAlpha(image.pixel(36, 12)), 255);
}

TEST(AppIconPaintTest, ViewWithoutGlyphKeepsItsSizeAndStaysEmpty) {
  AppIconGlyphs::resetForTesting();
  AppIconView view(AppIcon::bell, AppIconVariant::outline, 20);
  EXPECT_EQ(view.size(), QSize(20, 20));
  QImage image(20, 20, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  // Passing DrawChildren alone leaves out the window background, which would otherwise count as
  // ink.
  view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  EXPECT_EQ(inkColumns(image, 0, 20), 0);
  ASSERT_TRUE(AppIconGlyphs::load());
  view.setColor(QColor(Qt::red));
  view.render(&image);
  EXPECT_GT(inkColumns(image, 0, 20), 10);
  EXPECT_EQ(view.effectiveColor(), QColor(Qt::red));
  AppIconGlyphs::resetForTesting();
}

}  // namespace
}  // namespace norvalet::ui

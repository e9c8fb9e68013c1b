/*
 * Checks SVG path reading at three levels: the token scanner, the painter path built from the
 * tokens, and the bounds worked out from the same strings. Most tests walk a table of inputs, with
 * SCOPED_TRACE naming the row that fails. Paths are compared as text through describe(), while
 * arcs and bounds are compared as numbers with a small tolerance. A shared expectation runs
 * through the tables: malformed or unsupported input ends the reading, and what was drawn before
 * it stays.
 */
#include "ui/icons/svg_path.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ui/icons/svg_path_bounds.h"
#include "ui/icons/svg_token_scanner.h"

namespace norvalet::ui {
namespace {

// One letter per element (M, L, C for a curve's end, c for its controls) and rounded points.
std::string describe(const QPainterPath& path) {
  std::string out;
  // Qt also calls a path empty when its only element is a moveto, so a lone "M3 3" is described as
  // an empty string, not as "M3,3".
  if (path.isEmpty()) return out;
  for (int i = 0; i < path.elementCount(); ++i) {
    const QPainterPath::Element e = path.elementAt(i);
    // A curve is its first control (C) followed by two data elements (c).
    const char kind = e.type == QPainterPath::MoveToElement    ? 'M'
                      : e.type == QPainterPath::LineToElement  ? 'L'
                      : e.type == QPainterPath::CurveToElement ? 'C'
                                                               : 'c';
    if (!out.empty()) out += ' ';
    out += kind;
    char buffer[64];
    // Rounding to thousandths hides the noise of arc arithmetic, so 9.9999999996 prints as 10, and
    // %g drops trailing zeros.
    std::snprintf(buffer, sizeof buffer, "%g,%g", std::round(e.x * 1000) / 1000,
                  std::round(e.y * 1000) / 1000);
    out += buffer;
  }
  return out;
}

TEST(SvgTokenScannerTest, NumbersNeedNoSeparatorsWhereASignOrPointStartsTheNext) {
  struct Case {
    const char* text;
    std::vector<double> numbers;
    // A null QChar means that the scanner reached the end of the text.
    QChar next;  // the character where reading stopped
  } const cases[] = {
      {"10-5", {10, -5}, QChar()},
      {".5.5", {0.5, 0.5}, QChar()},
      {"1e2", {100}, QChar()},
      {"1e 0", {1}, u'e'},
      {"1e+x", {1}, u'e'},
      {"+3,\t\r\n4", {3, 4}, QChar()},
      {"-.25E-1", {-0.025}, QChar()},
      {"- 1", {}, u'-'},
      {".", {}, u'.'},
      {"2.", {2}, QChar()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SvgTokenScanner scanner(QString::fromLatin1(c.text));
    std::vector<double> read;
    while (auto n = scanner.number()) read.push_back(*n);
    // Exact comparison works here because from_chars gives the nearest double, just as the
    // compiler does for the literal.
    EXPECT_EQ(read, c.numbers);
    EXPECT_EQ(scanner.peek(), c.next);
  }
}

TEST(SvgTokenScannerTest, FlagsReadOneDigitOrANumber) {
  SvgTokenScanner scanner(QStringLiteral("1110 2.5 0.0"));
  EXPECT_EQ(scanner.flag(), true);
  EXPECT_EQ(scanner.flag(), true);
  // The two flags took one character each from "1110", which leaves "10" to be read as a whole
  // number.
  EXPECT_EQ(scanner.number(), 10);
  // A 2 is no flag digit, so 2.5 is read in full and counts as true because it is not zero.
  EXPECT_EQ(scanner.flag(), true);
  EXPECT_EQ(scanner.flag(), false);
  EXPECT_EQ(scanner.flag(), false);  // "0" then ".0" reads as 0.0 as a number
  EXPECT_EQ(scanner.flag(), std::nullopt);
}

// Further pairs after a moveto are lines, and after "m" they are relative: 10+30, 20+40 gives
// L40,60. S mirrors the last control about the current point: (5,6) and (3,4) give (7,8); with no
// curve before it, the current point itself is used. A zero radius turns an arc into a line, and
// an arc that ends where it starts adds nothing. After "z" the current point is the subpath's
// start, so "m1 1" from (2,2) lands on (3,3).
TEST(SvgPathTest, CommandsDrawWhatTheyRead) {
  struct Case {
    const char* data;
    const char* path;
  } const cases[] = {
      {"M10 20 30 40", "M10,20 L30,40"},
      {"m10 20 30 40", "M10,20 L40,60"},
      {"M1e 0 L5 5", ""},
      {"M0 0 L4 0 Z 5 5", "M0,0 L4,0 L0,0"},  // the close, then reading stops at the first 5
      {"M1 2 H5 V7 h-1 v-1", "M1,2 L5,2 L5,7 L4,7 L4,6"},
      {"M0 0 C1 2 3 4 5 6 S9 9 10 10", "M0,0 C1,2 c3,4 c5,6 C7,8 c9,9 c10,10"},
      {"M0 0 s1 1 2 0", "M0,0 C0,0 c1,1 c2,0"},
      {"M0 0 L1 1 Q2 2 3 3", "M0,0 L1,1"},
      {"L1 1", "M0,0 L1,1"},  // lineto with no moveto starts at the origin
      {"5 5 L1 1", ""},
      {"M0 0 A0 5 0 0 1 10 0", "M0,0 L10,0"},
      {"M3 3 A5 5 0 0 1 3 3", ""},
      {"", ""},
      {"M2 2 h2 z m1 1 l1 0", "M2,2 L4,2 L2,2 M3,3 L4,3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(describe(buildSvgPath(QString::fromLatin1(c.data))), c.path);
  }
}

TEST(SvgPathTest, HalfCircleArcIsTwoQuarterCurves) {
  const QPainterPath path = buildSvgPath(QStringLiteral("M0 0 A5 5 0 0 1 10 0"));
  // Moveto plus two cubic segments of three elements each.
  ASSERT_EQ(path.elementCount(), 7);
  // Elements 3 and 6 are the ends of the two curves; those between are controls.
  EXPECT_NEAR(path.elementAt(6).x, 10, 1e-9);
  EXPECT_NEAR(path.elementAt(6).y, 0, 1e-9);
  EXPECT_NEAR(path.elementAt(3).x, 5, 1e-9);  // the sweep goes through the top, (5, -5)
  EXPECT_NEAR(path.elementAt(3).y, -5, 1e-9);
  // Radii far too small for the distance are scaled up until the ellipse just reaches.
  const QPainterPath scaled = buildSvgPath(QStringLiteral("M0 0 A1 1 0 0 1 10 0"));
  // Compared as rounded text, since scaling the radii from 1 to 5 may differ from a plain 5 in the
  // last bits.
  EXPECT_EQ(describe(scaled), describe(path));
}

TEST(SvgPathTest, FlagsWithoutSeparatorsAndTheFillRule) {
  // "1110 10" splits into the flags 1 and 1 and the relative end (10,10), so the arc ends at
  // (15,15).
  const QPainterPath path = buildSvgPath(QStringLiteral("M5 5 a1 1 0 1110 10"), true);
  const QPainterPath::Element arc_end = path.elementAt(path.elementCount() - 1);
  EXPECT_NEAR(arc_end.x, 15, 1e-6);
  EXPECT_NEAR(arc_end.y, 15, 1e-6);
  // After an arc the current point is exactly its end.
  const QPainterPath more = buildSvgPath(QStringLiteral("M5 5 a1 1 0 1110 10 l1 0"));
  // Exact on purpose: a relative command after an arc must not inherit its rounding error.
  EXPECT_EQ(more.elementAt(more.elementCount() - 1).x, 16);
  EXPECT_EQ(more.elementAt(more.elementCount() - 1).y, 15);
  EXPECT_EQ(path.fillRule(), Qt::OddEvenFill);
  EXPECT_EQ(buildSvgPath(QStringLiteral("M0 0")).fillRule(), Qt::WindingFill);
}

// In the first row the controls reach y = 10, but the curve peaks at t = 0.5 with 0.75 * 10 = 7.5.
// A lone moveto has bounds of zero size, whereas a path with nothing read has none.
TEST(SvgPathBoundsTest, BoundsFollowTheCurveNotItsControls) {
  struct Case {
    const char* data;
    std::optional<IconRect> bounds;
  } const cases[] = {
      {"M0 0 C0 10 10 10 10 0", IconRect{0, 0, 10, 7.5}},
      {"M5 5", IconRect{5, 5, 0, 0}},
      {"", std::nullopt},
      {"Q1 1 2 2", std::nullopt},
      {"M1 1 L4 5 Z", IconRect{1, 1, 3, 4}},
      {"M0 0 Z 5 5", IconRect{0, 0, 0, 0}},
      {"M1e 0 L5 5", std::nullopt},
      {"M0 0 A5 5 0 0 1 10 0", IconRect{0, -5, 10, 5}},
      {"M0 0 A0 3 0 0 1 4 4", IconRect{0, 0, 4, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    const std::optional<IconRect> bounds = svgPathBounds(QString::fromLatin1(c.data));
    // Must be an ASSERT: the lines below dereference both optionals.
    ASSERT_EQ(bounds.has_value(), c.bounds.has_value());
    if (!bounds) continue;
    EXPECT_NEAR(bounds->left, c.bounds->left, 1e-9);
    EXPECT_NEAR(bounds->top, c.bounds->top, 1e-9);
    EXPECT_NEAR(bounds->width, c.bounds->width, 1e-9);
    EXPECT_NEAR(bounds->height, c.bounds->height, 1e-9);
  }
}

TEST(SvgPathBoundsTest, CubicExtremaAddsInteriorTurningPointsOnly) {
  // The first two values are the curve's ends, listed even when equal; turning points follow.
  EXPECT_EQ(cubicExtrema(0, 10, 10, 0), (std::vector<double>{0, 0, 7.5}));
  EXPECT_EQ(cubicExtrema(0, 1, 2, 3), (std::vector<double>{0, 3}));  // straight: no turn
  EXPECT_EQ(IconRect(1, 2, 3.5, 4).toString(), QStringLiteral("IconRect(1, 2, 3.5, 4)"));
}

}  // namespace
}  // namespace norvalet::ui

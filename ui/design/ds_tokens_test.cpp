/*
 * Checks colour tokens, a text shadow and font scaling against literal expected values. Two
 * hand-made palettes, one dark and one light, go through every row of one table, so each token is
 * checked under both brightnesses. DSColors getters and WinColors functions are first brought to
 * one call shape, which lets a single loop cover both. The shadow and font tests stand apart and
 * use neither palette nor table.
 */
#include "ui/design/ds_tokens.h"

#include <gtest/gtest.h>

#include <functional>

#include "ui/design/font_scale.h"
#include "ui/design/win_metrics.h"

namespace norvalet::ui {
namespace {

// Sets two roles, each for all colour groups at once; the other roles keep what a default QPalette
// gives.
QPalette paletteWith(QRgb window, QRgb text) {
  QPalette palette;
  palette.setColor(QPalette::Window, QColor::fromRgba(window));
  palette.setColor(QPalette::WindowText, QColor::fromRgba(text));
  return palette;
}

// The dark text colour equals the dark value expected of "text", but the light one matches only
// the "toolbarIcon" row: "text" expects 0xFF19191A there, so reading the palette's foreground
// instead would fail.
const QPalette kDark = paletteWith(0xFF1E1E1F, 0xFFE1E1E5);
const QPalette kLight = paletteWith(0xFFFAFAFA, 0xFF123456);

struct TokenCase {
  const char* name;
  std::function<QRgb(const QPalette&)> token;
  QRgb dark;
  QRgb light;
};

std::vector<TokenCase> allTokens() {
  // Wraps a member getter as a function of a palette: each call builds the DSColors for that
  // palette and then calls the getter on it.
  auto ds = [](QRgb (DSColors::*getter)() const) {
    return [getter](const QPalette& p) { return (DSColors::of(p).*getter)(); };
  };
  return {
      {"rowSeparator", ds(&DSColors::rowSeparator), 0x0DFFFFFF, 0x0D000000},
      {"groupTileBackground", ds(&DSColors::groupTileBackground), 0xFF383838, 0xFFE5E5E7},
      {"incomingBubble", ds(&DSColors::incomingBubble), 0xFF454545, 0xFFF1F1F1},
      {"chatBackground", ds(&DSColors::chatBackground), 0xFF222222, 0xFFFAFAFA},
      {"personName", ds(&DSColors::personName), 0xFF7D90A9, 0xFF5973AD},
      {"listBackground", ds(&DSColors::listBackground), 0xFF363636, 0xFFF1F1F1},
      {"incomingText", ds(&DSColors::incomingText), 0xD8FFFFFF, 0xD8000000},
      {"time", &WinColors::time, 0xFF7B7B80, 0xFF9F9FA6},
      {"text", &WinColors::text, 0xFFE1E1E5, 0xFF19191A},
      {"list", &WinColors::list, 0xFF2F2F30, 0xFFEEEEF0},
      {"chat", &WinColors::chat, 0xFF1E1E1F, 0xFFFAFAFA},
      {"divider", &WinColors::divider, 0xFF252526, 0xFFF0F0F0},
      {"separator", &WinColors::separator, 0xFF353536, 0xFFE4E4E6},
      {"search", &WinColors::search, 0xFF39393A, 0xFFFAFAFA},
      {"selection", &WinColors::selection, 0xFF0DA869, 0xFF00AF69},
      {"outgoing", &WinColors::outgoing, 0xFF35D28D, 0xFF9DF29F},
      {"sendOn", &WinColors::sendOn, 0xFF00A361, 0xFF00C375},
      {"sendOff", &WinColors::sendOff, 0xFF29292A, 0xFFEDEDED},
      {"sendOffText", &WinColors::sendOffText, 0xFF69696A, 0xFFA5A5A5},
      // Light: the theme's own foreground, here deliberately an odd colour.
      {"toolbarIcon", &WinColors::toolbarIcon, 0xFFA5A5A5, 0xFF123456},
      {"quoteBarOf", &WinColors::quoteBarOf, 0xFF343435, 0xFFE0E0E0},
      {"composerBorderOf", &WinColors::composerBorderOf, 0xFF29292A, 0xFFEAEAEA},
      {"railOf", &WinColors::railOf, 0xFF2E2E2C, 0xFFE7E7E9},
  };
}

TEST(DesignTokensTest, EveryTokenAnswersItsValueForTheThemeBrightness) {
  EXPECT_EQ(brightnessOf(kDark), Brightness::dark);
  EXPECT_EQ(brightnessOf(kLight), Brightness::light);
  for (const TokenCase& c : allTokens()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.token(kDark), c.dark);
    EXPECT_EQ(c.token(kLight), c.light);
    // Checks the table's dark column rather than the tokens: alpha is 0x0D (13) and 0xD8 (216) in
    // the two named rows and 255 in the others, so a new translucent row must be named here too.
    const bool translucent =
        std::string(c.name) == "rowSeparator" || std::string(c.name) == "incomingText";
    EXPECT_EQ(qAlpha(c.dark) != 255, translucent);
  }
}

TEST(DesignTokensTest, CrispenGivesOneUnblurredShadowAtAlpha042) {
  const QList<TextShadow> shadows = WinFont::crispen(QColor(0x10, 0x20, 0x30));
  ASSERT_EQ(shadows.size(), 1);
  // The tolerance leaves room for alpha stored in whole steps: 0.42 × 255 = 107.1, and 107 / 255
  // is about 0.4196.
  EXPECT_NEAR(shadows[0].color.alphaF(), 0.42, 0.005);
  EXPECT_EQ(shadows[0].color.rgb() & 0xFFFFFF, 0x102030u);
  EXPECT_EQ(shadows[0].offset, QPointF(0.45, 0));
  EXPECT_EQ(shadows[0].blurRadius, 0);
}

TEST(ScaledFontTest, ScalesInTheUnitTheBaseUses) {
  QFont pixels;
  pixels.setPixelSize(14);
  // 14 × 1.8 = 25.2, rounded to whole pixels.
  EXPECT_EQ(scaledFont(pixels, 1.8).pixelSize(), 25);
  QFont points;
  points.setPointSizeF(10);
  EXPECT_DOUBLE_EQ(scaledFont(points, 1.8).pointSizeF(), 18);
  // A font set in points answers -1 for its pixel size, which shows that the unit was not
  // switched.
  EXPECT_EQ(scaledFont(points, 1.8).pixelSize(), -1);
}

}  // namespace
}  // namespace norvalet::ui

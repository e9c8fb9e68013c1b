/*
 * Checks the theme colours and font, the choice of brightness, the settings shortcut, the
 * application style's scroll bar, and the timed palette change. The palette, shortcut and
 * brightness tests work on plain values, while the transition test changes the style, font and
 * palette of the running QApplication and reads them back from there. Time is driven by hand
 * through the transition's animation, so no test waits for the 200 ms to pass.
 */
#include "ui/shell/app_theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionSlider>

#include "ui/shell/app_style.h"

namespace norvalet::ui {
namespace {

// The divider is compared with its alpha of 0x0D, so the test also fails if the palette is filled
// through a conversion that makes colours opaque.
TEST(AppThemeTest, ColoursFollowTheBrightness) {
  struct Case {
    Brightness brightness;
    QRgb text;
    QRgb surface;
    QRgb divider;
  } const cases[] = {{Brightness::light, 0xFF1D1D1D, 0xFFFAFAFA, 0x0D000000},
                     {Brightness::dark, 0xFFEDEDED, 0xFF222222, 0x0DFFFFFF}};
  for (const Case& c : cases) {
    const AppTheme theme = buildAppTheme(c.brightness);
    EXPECT_EQ(theme.palette.color(QPalette::WindowText).rgba(), c.text);
    EXPECT_EQ(theme.palette.color(QPalette::Text).rgba(), c.text);
    EXPECT_EQ(theme.palette.color(QPalette::Window).rgba(), c.surface);
    EXPECT_EQ(theme.palette.color(QPalette::Mid).rgba(), c.divider);
    EXPECT_EQ(theme.palette.color(QPalette::Highlight).rgba(), 0xFF07C160u);
    EXPECT_EQ(theme.palette.color(QPalette::HighlightedText).rgba(), 0xFFFFFFFFu);
    // The tokens read the brightness back from the palette.
    EXPECT_EQ(brightnessOf(theme.palette), c.brightness);
    EXPECT_EQ(theme.font.pixelSize(), 13);
    EXPECT_EQ(theme.font.weight(), QFont::Normal);
    EXPECT_EQ(theme.font.families().first(), "Microsoft YaHei UI");
    EXPECT_TRUE(theme.font.families().contains("Noto Color Emoji"));
  }
}

TEST(AppThemeTest, AppearanceChoosesTheBrightness) {
  EXPECT_EQ(themeBrightness(AppAppearance::system, Brightness::dark), Brightness::dark);
  EXPECT_EQ(themeBrightness(AppAppearance::system, Brightness::light), Brightness::light);
  // The system brightness passed here is the opposite of the preference, so the expected result
  // can come only from the preference.
  EXPECT_EQ(themeBrightness(AppAppearance::light, Brightness::dark), Brightness::light);
  EXPECT_EQ(themeBrightness(AppAppearance::dark, Brightness::light), Brightness::dark);
}

TEST(AppThemeTest, OnlyControlCommaOpensTheSettings) {
  // Each row after the first differs from plain Ctrl+comma in one respect: auto-repeat, an added
  // modifier, the missing Ctrl or another key.
  struct Case {
    Qt::KeyboardModifiers modifiers;
    int key;
    bool repeat;
    bool opens;
  } const cases[] = {
      {Qt::ControlModifier, Qt::Key_Comma, false, true},
      {Qt::ControlModifier, Qt::Key_Comma, true, true},
      {Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Comma, false, false},
      {Qt::ControlModifier | Qt::AltModifier, Qt::Key_Comma, false, false},
      {Qt::ControlModifier | Qt::MetaModifier, Qt::Key_Comma, false, false},
      {Qt::NoModifier, Qt::Key_Comma, false, false},
      {Qt::ControlModifier, Qt::Key_Period, false, false},
      {Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_Comma, false, true},
  };
  for (const Case& c : cases) {
    QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, QString(), c.repeat);
    EXPECT_EQ(isOpenSettingsShortcut(event), c.opens) << c.modifiers.toInt() << " " << c.key;
  }
}

TEST(AppThemeTest, TheStyleGivesThinTracklessScrollBarsAndTheTooltipDelay) {
  AppStyle style;
  EXPECT_EQ(style.styleHint(QStyle::SH_ToolTip_WakeUpDelay), 500);
  EXPECT_EQ(style.pixelMetric(QStyle::PM_ScrollBarExtent), 8);
  QScrollBar bar(Qt::Vertical);
  // setStyle() on a widget does not take ownership. The style is declared before the bar, so it is
  // destroyed after it.
  bar.setStyle(&style);
  bar.setRange(0, 900);
  bar.setPageStep(100);
  bar.resize(8, 208);
  QStyleOptionSlider option;
  // initFrom() fills only the general widget fields; the slider's range, page and position have to
  // be set by hand.
  option.initFrom(&bar);
  option.orientation = Qt::Vertical;
  option.minimum = 0;
  option.maximum = 900;
  option.pageStep = 100;
  option.sliderPosition = 0;
  option.rect = QRect(0, 0, 8, 208);
  // 4 pixels along the axis at both ends, 2 across at the far edge; a tenth of the track.
  EXPECT_EQ(style.subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider),
            QRect(0, 4, 6, 24));
  // At the maximum the thumb ends 4 pixels before the edge: 208 − 4 − 24 = 180.
  option.sliderPosition = 900;
  EXPECT_EQ(style.subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider),
            QRect(0, 180, 6, 24));
  EXPECT_TRUE(
      style.subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarAddLine).isEmpty());

  // Only the thumb is painted, in the text colour at 0.28 and at 0.42 while dragged.
  option.palette.setColor(QPalette::WindowText, Qt::black);
  // The position is still 900, so the thumb covers y 180 to 203 and x 0 to 5. The three samples
  // below therefore hit the empty track, the thumb and the 2-pixel margin. Black over a
  // transparent image leaves the opacity in the alpha channel: 0.28 × 255 ≈ 71 and 0.42 × 255 ≈
  // 107.
  for (const bool dragged : {false, true}) {
    QImage image(8, 208, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so without this the zero-alpha checks would read garbage.
    image.fill(Qt::transparent);
    option.state = dragged ? QStyle::State_Sunken : QStyle::State_None;
    option.activeSubControls = dragged ? QStyle::SC_ScrollBarSlider : QStyle::SC_None;
    {
      // The enclosing block ends the painter before the pixels are read.
      QPainter painter(&image);
      style.drawComplexControl(QStyle::CC_ScrollBar, &option, &painter);
    }
    EXPECT_EQ(qAlpha(image.pixel(4, 20)), 0) << "track";
    EXPECT_NEAR(qAlpha(image.pixel(3, 192)), dragged ? 107 : 71, 2);
    EXPECT_EQ(qAlpha(image.pixel(7, 192)), 0) << "margin across";
  }
}

TEST(AppThemeTest, ThemeChangesMoveThePaletteOver200Ms) {
  ThemeTransition transition;
  const AppTheme light = buildAppTheme(Brightness::light);
  const AppTheme dark = buildAppTheme(Brightness::dark);
  transition.apply(light, 1.0);
  // The first theme is put on at once.
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), light.palette.color(QPalette::Window));
  EXPECT_EQ(QApplication::font().pixelSize(), 13);
  EXPECT_NE(dynamic_cast<AppStyle*>(QApplication::style()), nullptr);

  // The scale works on the 13-pixel body size: 13 × 1.16 = 15.08, which becomes 15.
  transition.apply(dark, 1.16);
  // The text scale is not animated.
  EXPECT_EQ(QApplication::font().pixelSize(), 15);
  QVariantAnimation* animation = transition.animation();
  EXPECT_EQ(animation->duration(), 200);
  EXPECT_EQ(animation->state(), QAbstractAnimation::Running);
  // Paused, the animation no longer advances with the clock, so the times set below hold while the
  // palette is read.
  animation->pause();
  animation->setCurrentTime(100);
  // Half of the 200 ms is also half of the symmetric easing curve, so red is near 142, between 250
  // and 34. The bounds only require that it has left both ends.
  const QColor middle = QApplication::palette().color(QPalette::Window);
  EXPECT_GT(middle.red(), 0x22);
  EXPECT_LT(middle.red(), 0xFA);
  animation->setCurrentTime(200);
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), dark.palette.color(QPalette::Window));
  EXPECT_EQ(QApplication::palette().color(QPalette::Text), dark.palette.color(QPalette::Text));

  // Back to light during a transition starts from the colours of that moment.
  transition.apply(dark, 1.0);
  // Dark was already the target, so the call before this one changed only the font. This one takes
  // the dark palette on screen as its start, which time 0 then shows.
  transition.apply(light, 1.0);
  transition.animation()->pause();
  transition.animation()->setCurrentTime(0);
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), dark.palette.color(QPalette::Window));
  transition.animation()->setCurrentTime(200);
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), light.palette.color(QPalette::Window));
}

TEST(AppThemeTest, BlendingMixesEveryRole) {
  QPalette black(Qt::black);
  QPalette white(Qt::white);
  const QPalette half = blendPalettes(black, white, 0.5);
  for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Text}) {
    // Black and white meet at 127.5 in either direction, which rounds to 128.
    EXPECT_NEAR(half.color(role).red(), 128, 1) << role;
  }
  // The two ends must give back the input colours without a rounding error.
  EXPECT_EQ(blendPalettes(black, white, 0).color(QPalette::Window), QColor(Qt::black));
  EXPECT_EQ(blendPalettes(black, white, 1).color(QPalette::Window), QColor(Qt::white));
}

}  // namespace
}  // namespace norvalet::ui

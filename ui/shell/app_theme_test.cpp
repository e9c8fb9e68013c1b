#include "ui/shell/app_theme.h"

#include <gtest/gtest.h>

namespace norvalet::ui {
namespace {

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
    EXPECT_TRUE(theme.styleSheet.contains("width:6px"));
    EXPECT_TRUE(theme.styleSheet.contains("border-radius:3px"));
  }
}

TEST(AppThemeTest, AppearanceChoosesTheBrightness) {
  EXPECT_EQ(themeBrightness(AppAppearance::system, Brightness::dark), Brightness::dark);
  EXPECT_EQ(themeBrightness(AppAppearance::system, Brightness::light), Brightness::light);
  EXPECT_EQ(themeBrightness(AppAppearance::light, Brightness::dark), Brightness::light);
  EXPECT_EQ(themeBrightness(AppAppearance::dark, Brightness::light), Brightness::dark);
}

TEST(AppThemeTest, OnlyControlCommaOpensTheSettings) {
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

}  // namespace
}  // namespace norvalet::ui

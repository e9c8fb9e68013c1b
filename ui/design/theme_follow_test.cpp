#include "ui/design/theme_follow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include "ui/design/font_scale.h"
#include "ui/design/win_metrics.h"

namespace norvalet::ui {
namespace {

QPalette followTestPalette(QRgb window, QRgb text) {
  QPalette palette;
  for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base}) {
    palette.setColor(role, QColor::fromRgba(window));
  }
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text}) {
    palette.setColor(role, QColor::fromRgba(text));
  }
  return palette;
}

const QPalette kLightTheme = followTestPalette(0xFFFAFAFA, 0xFF1D1D1D);
const QPalette kDarkTheme = followTestPalette(0xFF222222, 0xFFEDEDED);

void deliverPaletteEvents() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

QColor textOf(const QWidget& widget) { return widget.palette().color(QPalette::WindowText); }
QColor fillOf(const QWidget& widget) { return widget.palette().color(QPalette::Window); }

QColor atOpacity(QRgb rgb, qreal opacity) {
  QColor colour = QColor::fromRgba(rgb);
  colour.setAlphaF(opacity);
  return colour;
}

class ThemeFollowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QApplication::setPalette(kLightTheme);
    deliverPaletteEvents();
  }
  void TearDown() override {
    QApplication::setPalette(kLightTheme);
    setTextScale(1);
    deliverPaletteEvents();
  }
};

// A dimmed text, a token's fill and a pane colour made in the light theme show the dark
// theme's after a switch, in a window that follows the application and in one whose own root
// carries the theme (the settings window), and again the light theme's after the way back.
TEST_F(ThemeFollowTest, FollowedColoursTakeEveryThemeTheWidgetComesTo) {
  QWidget appWindow;
  QWidget ownWindow;
  ownWindow.setPalette(kLightTheme);
  for (QWidget* window : {&appWindow, &ownWindow}) {
    SCOPED_TRACE(window == &appWindow ? "the application's palette" : "the window's own palette");
    QWidget middle(window);
    QLabel hint(QStringLiteral("提示"), &middle);
    followInk(&hint, QPalette::WindowText, inheritedText(0.5));
    QWidget list(&middle);
    followInk(&list, {QPalette::Window, QPalette::Base}, tokenInk(&DSColors::listBackground));
    QWidget pane(&middle);
    followInk(&pane, QPalette::Window, paletteInk(&WinColors::chat));
    QWidget shaded(&middle);
    followInk(&shaded, QPalette::Window, brightnessInk(0xFF101010, 0xFFEFEFEF));
    deliverPaletteEvents();
    EXPECT_EQ(textOf(hint), atOpacity(0xFF1D1D1D, 0.5));
    EXPECT_EQ(fillOf(list), QColor::fromRgba(0xFFF1F1F1));
    EXPECT_EQ(list.palette().color(QPalette::Base), QColor::fromRgba(0xFFF1F1F1));
    EXPECT_EQ(fillOf(pane), QColor::fromRgba(0xFFFAFAFA));
    EXPECT_EQ(fillOf(shaded), QColor::fromRgba(0xFFEFEFEF));

    for (const QPalette* theme : {&kDarkTheme, &kLightTheme}) {
      const bool dark = theme == &kDarkTheme;
      if (window == &appWindow) {
        QApplication::setPalette(*theme);
      } else {
        window->setPalette(*theme);
      }
      deliverPaletteEvents();
      EXPECT_EQ(textOf(hint), atOpacity(dark ? 0xFFEDEDED : 0xFF1D1D1D, 0.5)) << dark;
      EXPECT_EQ(fillOf(list), QColor::fromRgba(dark ? 0xFF363636 : 0xFFF1F1F1)) << dark;
      EXPECT_EQ(fillOf(pane), QColor::fromRgba(dark ? 0xFF1E1E1F : 0xFFFAFAFA)) << dark;
      EXPECT_EQ(fillOf(shaded), QColor::fromRgba(dark ? 0xFF101010 : 0xFFEFEFEF)) << dark;
      // What the widget does not follow it keeps inheriting.
      EXPECT_EQ(fillOf(hint), theme->color(QPalette::Window)) << dark;
    }
  }
}

// An ink works from what the widget inherits: a text inside a dimmed block is dimmed twice, as
// one built from its parent's palette is, and a widget moved under another parent takes the
// colours of its new place.
TEST_F(ThemeFollowTest, AnInkReadsThePaletteTheWidgetInheritsWhereverItIs) {
  QWidget window;
  QWidget block(&window);
  followInk(&block, QPalette::WindowText, inheritedText(0.5));
  // Moved between parents below, so owned by whichever holds it.
  auto* inner = new QLabel(QStringLiteral("说明"), &block);
  followInk(inner, QPalette::WindowText, inheritedText(0.5));
  deliverPaletteEvents();
  EXPECT_EQ(textOf(*inner), atOpacity(0xFF1D1D1D, 0.25));

  QWidget darkPanel(&window);
  darkPanel.setPalette(kDarkTheme);
  inner->setParent(&darkPanel);
  deliverPaletteEvents();
  EXPECT_EQ(textOf(*inner), atOpacity(0xFFEDEDED, 0.5));

  // A later ink for the same role takes the place of the first.
  followInk(inner, QPalette::WindowText, inheritedText(0.8));
  EXPECT_EQ(textOf(*inner), atOpacity(0xFFEDEDED, 0.8));
  QApplication::setPalette(kDarkTheme);
  darkPanel.setPalette(kLightTheme);
  deliverPaletteEvents();
  EXPECT_EQ(textOf(*inner), atOpacity(0xFF1D1D1D, 0.8));
}

// Every step of a theme's transition is a palette of its own: a followed colour is worked out
// again at each, so it moves with the ground it stands on.
TEST_F(ThemeFollowTest, AFollowedColourMovesWithEveryStepOfATransition) {
  QWidget window;
  QLabel hint(QStringLiteral("提示"), &window);
  followInk(&hint, QPalette::WindowText, inheritedText(0.6));
  for (int step = 0; step <= 4; ++step) {
    const QColor textNow = QColor::fromRgba(0xFF1D1D1D + step * 0x00202020);
    QPalette palette = kLightTheme;
    palette.setColor(QPalette::WindowText, textNow);
    QApplication::setPalette(palette);
    deliverPaletteEvents();
    QColor expected = textNow;
    expected.setAlphaF(0.6);
    EXPECT_EQ(textOf(hint), expected) << step;
  }
}

// A design size is drawn at the text scale in force: a label made before a change of the scale
// takes the new size as one made after it does, with its weight kept, and both go back with the
// scale. The window's own body font is the theme's business, not a followed size.
TEST_F(ThemeFollowTest, FollowedSizesTakeTheTextScaleInForce) {
  EXPECT_EQ(textPixels(14), 14);
  QWidget window;
  QLabel early(QStringLiteral("早"), &window);
  followTextSize(&early, 14, QFont::DemiBold);
  EXPECT_EQ(early.font().pixelSize(), 14);
  EXPECT_EQ(early.font().weight(), QFont::DemiBold);

  setTextScale(1.55);
  EXPECT_EQ(early.font().pixelSize(), 22);
  EXPECT_EQ(early.font().weight(), QFont::DemiBold);
  QLabel late(QStringLiteral("晚"), &window);
  followTextSize(&late, 14);
  EXPECT_EQ(late.font().pixelSize(), 22);
  EXPECT_EQ(textPixels(11), 17);
  EXPECT_EQ(textFont(QFont(), 13, QFont::Bold).pixelSize(), 20);
  EXPECT_EQ(textFont(QFont(), 13, QFont::Bold).weight(), QFont::Bold);

  setTextScale(1.16);
  EXPECT_EQ(early.font().pixelSize(), 16);
  EXPECT_EQ(late.font().pixelSize(), 16);
  // A freed label is forgotten: the next change of the scale reaches only the one left.
  {
    QLabel brief(QStringLiteral("短"), &window);
    followTextSize(&brief, 12);
  }
  // A fixed height holds its line: 36 for 14 pixels at 1, as much higher as the line grows.
  QWidget row(&window);
  followTextHeight(&row, 36, 14);
  EXPECT_EQ(row.height(), 38);  // 14 × 1.16 = 16
  setTextScale(1.55);
  EXPECT_EQ(row.minimumHeight(), 44);
  EXPECT_EQ(row.maximumHeight(), 44);
  EXPECT_EQ(heightForText(28, 14), 36);
  setTextScale(0.9);
  EXPECT_EQ(row.height(), 36);  // never below its design height
  EXPECT_EQ(early.font().pixelSize(), 13);
  // Nonsense scales are not taken.
  setTextScale(0);
  setTextScale(std::numeric_limits<double>::quiet_NaN());
  EXPECT_DOUBLE_EQ(textScale(), 0.9);
}

}  // namespace
}  // namespace norvalet::ui

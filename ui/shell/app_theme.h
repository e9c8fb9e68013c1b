// The application's theme as Qt Widgets take it: palette and font per brightness.
#pragma once

#include <QFont>
#include <QKeyEvent>
#include <QPalette>
#include <QString>
#include <QStringList>
#include <QVariantAnimation>

#include "ui/app/preferences.h"
#include "ui/design/ds_tokens.h"

namespace norvalet::ui {

// One brightness of the application's theme, as Qt Widgets take it.
struct AppTheme {
  Brightness brightness = Brightness::light;
  QPalette palette;
  // Body text: 13 px regular in the theme's family and fallbacks.
  QFont font;
};

AppTheme buildAppTheme(Brightness brightness);

// The font families in order of preference; the first found on the system is used.
QStringList appFontFamilies();

// The brightness that the appearance preference selects; `system` follows the desktop.
Brightness themeBrightness(AppAppearance appearance, Brightness systemBrightness);

// Ctrl+comma opens the settings window; with Shift, Alt or Meta it does nothing. Auto-repeats
// count.
bool isOpenSettingsShortcut(const QKeyEvent& event);

// Puts a theme on the whole application at once, scaled by the text-scale preference, with the
// application's style (its scroll bars and tooltip delay).
void applyAppTheme(const AppTheme& theme, double textScale);

// Every colour of every group and role, `progress` of the way from `from` to `to`.
QPalette blendPalettes(const QPalette& from, const QPalette& to, qreal progress);

// Changes of theme after the first: the font and the text scale apply at once, the palette moves
// from the colours shown now to the new ones over 200 ms. A change during a transition starts
// from the colours of that moment.
class ThemeTransition : public QObject {
 public:
  static constexpr int kDurationMs = 200;

  explicit ThemeTransition(QObject* parent = nullptr);

  void apply(const AppTheme& theme, double textScale);
  // Exposed so tests can step through the transition without waiting for it.
  QVariantAnimation* animation() const { return m_animation; }
  const QPalette& target() const { return m_to; }

 private:
  QVariantAnimation* m_animation;
  QPalette m_from;
  QPalette m_to;
  bool m_applied = false;
};

}  // namespace norvalet::ui

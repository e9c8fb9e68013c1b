#pragma once

#include <QFont>
#include <QKeyEvent>
#include <QPalette>
#include <QString>
#include <QStringList>

#include "ui/app/preferences.h"
#include "ui/design/ds_tokens.h"

namespace norvalet::ui {

// One brightness of the application's theme, as Qt Widgets take it.
struct AppTheme {
  Brightness brightness = Brightness::light;
  QPalette palette;
  // Body text: 13 px regular in the theme's family and fallbacks.
  QFont font;
  // Thin scroll bars without a track; the thumb darkens while dragged.
  QString styleSheet;
};

AppTheme buildAppTheme(Brightness brightness);

// The font families in order of preference; the first found on the system is used.
QStringList appFontFamilies();

// The brightness that the appearance preference selects; `system` follows the desktop.
Brightness themeBrightness(AppAppearance appearance, Brightness systemBrightness);

// Ctrl+comma opens the settings window; with Shift, Alt or Meta it does nothing. Auto-repeats
// count.
bool isOpenSettingsShortcut(const QKeyEvent& event);

// Puts a theme on the whole application, scaled by the text-scale preference.
void applyAppTheme(const AppTheme& theme, double textScale);

}  // namespace norvalet::ui

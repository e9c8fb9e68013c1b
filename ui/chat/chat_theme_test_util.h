// The application's palette as each theme sets it, for tests of what follows a switch of theme.
#pragma once

#include <QApplication>
#include <QPalette>

#include "testing/ui/qt_wait.h"
#include "ui/design/ds_tokens.h"

namespace norvalet::ui::testing {

// The surface and foreground colours of a theme of this brightness.
inline QPalette themePalette(Brightness brightness) {
  const bool dark = brightness == Brightness::dark;
  const QColor surface = QColor::fromRgba(dark ? 0xFF222222 : 0xFFFAFAFA);
  const QColor text = QColor::fromRgba(dark ? 0xFFEDEDED : 0xFF1D1D1D);
  QPalette palette;
  for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button}) {
    palette.setColor(role, surface);
  }
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(role, text);
  }
  return palette;
}

// Sets the application's theme for a test and puts the palette back as it was.
class AppTheme {
 public:
  explicit AppTheme(Brightness brightness) : m_saved(QApplication::palette()) { set(brightness); }
  ~AppTheme() { QApplication::setPalette(m_saved); }
  AppTheme(const AppTheme&) = delete;
  AppTheme& operator=(const AppTheme&) = delete;

  static void set(Brightness brightness) {
    QApplication::setPalette(themePalette(brightness));
    settle();
  }

 private:
  QPalette m_saved;
};

}  // namespace norvalet::ui::testing

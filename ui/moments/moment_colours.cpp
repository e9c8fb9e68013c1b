/*
 * Reads light or dark from the application palette and paints a widget's Window role with the
 * matching colour token.
 */
#include "ui/moments/moment_colours.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>

namespace norvalet::ui {

Brightness themeBrightness() { return brightnessOf(QGuiApplication::palette()); }

void fillWithToken(QWidget* widget, QRgb (DSColors::*token)() const) {
  const QColor colour = QColor::fromRgba((DSColors(themeBrightness()).*token)());
  widget->setAutoFillBackground(true);
  // Setting a palette sends the widget another PaletteChange, so without this early return a
  // caller that refills on theme changes would loop.
  if (widget->palette().color(QPalette::Window) == colour) return;
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, colour);
  widget->setPalette(palette);
}

bool isThemeChange(const QEvent* event) {
  return event->type() == QEvent::PaletteChange ||
         event->type() == QEvent::ApplicationPaletteChange;
}

}  // namespace norvalet::ui

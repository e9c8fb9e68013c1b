#include "ui/design/win_metrics.h"

#include "ui/design/ds_tokens.h"

namespace norvalet::ui {

bool WinColors::dark(const QPalette& context) { return brightnessOf(context) == Brightness::dark; }

QRgb WinColors::toolbarIcon(const QPalette& context) {
  return dark(context) ? 0xFFA5A5A5 : context.color(QPalette::WindowText).rgba();
}

QList<TextShadow> WinFont::crispen(const QColor& color) {
  QColor shadow = color;
  shadow.setAlphaF(0.42f);
  return {TextShadow{shadow, QPointF(0.45, 0), 0}};
}

}  // namespace norvalet::ui

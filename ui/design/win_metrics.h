// The main window's pane colours and metrics, per brightness.
#pragma once

#include <QColor>
#include <QList>
#include <QPalette>
#include <QPointF>
#include <QRgb>

namespace norvalet::ui {

// Colours of the main window's panes; each reads the brightness of the palette it is given.
class WinColors {
 public:
  static QRgb time(const QPalette& context) { return pick(context, 0xFF7B7B80, 0xFF9F9FA6); }
  static QRgb text(const QPalette& context) { return pick(context, 0xFFE1E1E5, 0xFF19191A); }
  static QRgb list(const QPalette& context) { return pick(context, 0xFF2F2F30, 0xFFEEEEF0); }
  static QRgb chat(const QPalette& context) { return pick(context, 0xFF1E1E1F, 0xFFFAFAFA); }
  static QRgb divider(const QPalette& context) { return pick(context, 0xFF252526, 0xFFF0F0F0); }
  static QRgb separator(const QPalette& context) { return pick(context, 0xFF353536, 0xFFE4E4E6); }
  static QRgb search(const QPalette& context) { return pick(context, 0xFF39393A, 0xFFFAFAFA); }
  static QRgb selection(const QPalette& context) { return pick(context, 0xFF0DA869, 0xFF00AF69); }
  static QRgb outgoing(const QPalette& context) { return pick(context, 0xFF35D28D, 0xFF9DF29F); }
  static QRgb sendOn(const QPalette& context) { return pick(context, 0xFF00A361, 0xFF00C375); }
  static QRgb sendOff(const QPalette& context) { return pick(context, 0xFF29292A, 0xFFEDEDED); }
  static QRgb sendOffText(const QPalette& context) { return pick(context, 0xFF69696A, 0xFFA5A5A5); }
  // Light themes follow the theme's own foreground colour rather than a fixed grey.
  static QRgb toolbarIcon(const QPalette& context);
  static QRgb quoteBarOf(const QPalette& context) { return pick(context, 0xFF343435, 0xFFE0E0E0); }
  static QRgb composerBorderOf(const QPalette& context) {
    return pick(context, 0xFF29292A, 0xFFEAEAEA);
  }
  static QRgb railOf(const QPalette& context) { return pick(context, 0xFF2E2E2C, 0xFFE7E7E9); }

 private:
  static bool dark(const QPalette& context);
  static QRgb pick(const QPalette& context, QRgb dark_value, QRgb light_value) {
    return dark(context) ? dark_value : light_value;
  }
};

struct TextShadow {
  QColor color;
  QPointF offset;
  qreal blurRadius = 0;
};

class WinFont {
 public:
  // A faint shadow a little to the right makes thin body strokes render slightly heavier.
  static QList<TextShadow> crispen(const QColor& color);
};

}  // namespace norvalet::ui

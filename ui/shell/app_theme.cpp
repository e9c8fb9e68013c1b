#include "ui/shell/app_theme.h"

#include <QApplication>
#include <cmath>

namespace norvalet::ui {
namespace {

constexpr QRgb kAccent = 0xFF07C160;
constexpr QRgb kSecondary = 0xFF12AA78;
constexpr QRgb kError = 0xFFFA453D;

QString scrollBarSheet(QColor thumb, QColor dragged) {
  auto rgba = [](const QColor& c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(QString::number(c.alphaF(), 'f', 2));
  };
  return QStringLiteral(
             "QScrollBar:vertical{width:6px;background:transparent;margin:4px 2px 4px 0px;}"
             "QScrollBar:horizontal{height:6px;background:transparent;margin:0px 4px 2px 4px;}"
             "QScrollBar::handle{background:%1;border-radius:3px;min-height:24px;min-width:24px;}"
             "QScrollBar::handle:pressed{background:%2;}"
             "QScrollBar::add-line,QScrollBar::sub-line{width:0px;height:0px;}"
             "QScrollBar::add-page,QScrollBar::sub-page{background:transparent;}")
      .arg(rgba(thumb), rgba(dragged));
}

}  // namespace

QStringList appFontFamilies() {
  return {QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Microsoft YaHei"),
          QStringLiteral("Segoe UI"), QStringLiteral("PingFang SC"),
          QStringLiteral("Helvetica Neue"),
          // Present on this system's desktops; the CJK face covers the Chinese texts.
          QStringLiteral("Noto Sans CJK SC"), QStringLiteral("sans-serif")};
}

AppTheme buildAppTheme(Brightness brightness) {
  const bool dark = brightness == Brightness::dark;
  const QColor text = QColor::fromRgba(dark ? 0xFFEDEDED : 0xFF1D1D1D);
  const QColor surface = QColor::fromRgba(dark ? 0xFF222222 : 0xFFFAFAFA);
  AppTheme theme;
  theme.brightness = brightness;
  QPalette& p = theme.palette;
  for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button}) {
    p.setColor(role, surface);
  }
  p.setColor(QPalette::AlternateBase, QColor::fromRgba(DSColors(brightness).listBackground()));
  for (QPalette::ColorRole role :
       {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText}) {
    p.setColor(role, text);
  }
  p.setColor(QPalette::ToolTipBase, surface);
  QColor placeholder = text;
  placeholder.setAlphaF(0.5f);
  p.setColor(QPalette::PlaceholderText, placeholder);
  p.setColor(QPalette::Highlight, QColor::fromRgba(kAccent));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Link, QColor::fromRgba(kSecondary));
  p.setColor(QPalette::BrightText, QColor::fromRgba(kError));
  // The divider colour of both themes.
  p.setColor(QPalette::Mid, QColor::fromRgba(DSColors(brightness).rowSeparator()));
  QColor disabled = text;
  disabled.setAlphaF(0.38f);
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, role, disabled);
  }

  theme.font.setFamilies(appFontFamilies());
  theme.font.setPixelSize(13);
  theme.font.setWeight(QFont::Normal);

  QColor thumb = text;
  thumb.setAlphaF(0.28f);
  QColor dragged = text;
  dragged.setAlphaF(0.42f);
  theme.styleSheet = scrollBarSheet(thumb, dragged);
  return theme;
}

Brightness themeBrightness(AppAppearance appearance, Brightness systemBrightness) {
  switch (appearance) {
    case AppAppearance::light:
      return Brightness::light;
    case AppAppearance::dark:
      return Brightness::dark;
    case AppAppearance::system:
      return systemBrightness;
  }
  return systemBrightness;
}

bool isOpenSettingsShortcut(const QKeyEvent& event) {
  const Qt::KeyboardModifiers others = Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier;
  return event.type() == QEvent::KeyPress && event.key() == Qt::Key_Comma &&
         (event.modifiers() & Qt::ControlModifier) && !(event.modifiers() & others);
}

void applyAppTheme(const AppTheme& theme, double textScale) {
  QApplication::setPalette(theme.palette);
  QFont font = theme.font;
  font.setPixelSize(static_cast<int>(std::lround(13 * textScale)));
  QApplication::setFont(font);
  qApp->setStyleSheet(theme.styleSheet);
}

}  // namespace norvalet::ui

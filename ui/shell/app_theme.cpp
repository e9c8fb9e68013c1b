/*
 * Builds the light and dark themes from fixed colours and design tokens, and puts them on the
 * whole QApplication, either at once or as a palette fade. A theme from buildAppTheme() goes to
 * applyAppTheme() or to a ThemeTransition; both first run applyStyleAndFont() for the style, text
 * scale and font, and only then touch the palette. The transition keeps the palettes it moves from
 * and to, and its animation callback mixes them with blendPalettes().
 */
#include "ui/shell/app_theme.h"

#include <QApplication>
#include <algorithm>
#include <cmath>

#include "ui/design/ds_tokens.h"
#include "ui/design/font_scale.h"
#include "ui/shell/app_style.h"

namespace norvalet::ui {
namespace {

constexpr QRgb kSecondary = 0xFF12AA78;
constexpr QRgb kError = 0xFFFA453D;

}  // namespace

QStringList appFontFamilies() {
  return {QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Microsoft YaHei"),
          QStringLiteral("Segoe UI"), QStringLiteral("PingFang SC"),
          QStringLiteral("Helvetica Neue"),
          // Present on this system's desktops; the CJK face covers the Chinese texts.
          QStringLiteral("Noto Sans CJK SC"),
          // Colour emoji are drawn only when their face is named in the list.
          QStringLiteral("Noto Color Emoji"), QStringLiteral("sans-serif")};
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
  // fromRgba() keeps the alpha byte of a token, which the plain QColor(QRgb) constructor would
  // drop. The divider below depends on it, being almost transparent.
  p.setColor(QPalette::AlternateBase, QColor::fromRgba(DSColors(brightness).listBackground()));
  for (QPalette::ColorRole role :
       {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText}) {
    p.setColor(role, text);
  }
  p.setColor(QPalette::ToolTipBase, surface);
  QColor placeholder = text;
  placeholder.setAlphaF(0.5f);
  p.setColor(QPalette::PlaceholderText, placeholder);
  p.setColor(QPalette::Highlight, QColor::fromRgba(kAccentColor));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Link, QColor::fromRgba(kSecondary));
  p.setColor(QPalette::BrightText, QColor::fromRgba(kError));
  // The divider colour of both themes.
  p.setColor(QPalette::Mid, QColor::fromRgba(DSColors(brightness).rowSeparator()));
  QColor disabled = text;
  disabled.setAlphaF(0.38f);
  // The calls above name no group and so write the disabled group too; these overrides must come
  // after them or they would be lost.
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, role, disabled);
  }

  theme.font.setFamilies(appFontFamilies());
  theme.font.setPixelSize(13);
  theme.font.setWeight(QFont::Normal);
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
  // Reached only by a value outside the three enumerators, which then counts as `system`.
  return systemBrightness;
}

bool isOpenSettingsShortcut(const QKeyEvent& event) {
  // The keypad modifier is not in this set, so Ctrl with a keypad comma is accepted.
  const Qt::KeyboardModifiers others = Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier;
  return event.type() == QEvent::KeyPress && event.key() == Qt::Key_Comma &&
         (event.modifiers() & Qt::ControlModifier) && !(event.modifiers() & others);
}

namespace {

void applyStyleAndFont(const AppTheme& theme, double scale) {
  // Installed only when the current style is not yet an AppStyle, so later theme changes keep the
  // same object, which QApplication owns. A style change can reset the palette, so callers set
  // theirs after this function.
  if (!dynamic_cast<AppStyle*>(QApplication::style())) QApplication::setStyle(new AppStyle);
  // Before the font: the widgets that lay their text out again on the font change read it.
  setTextScale(scale);
  QApplication::setFont(textFont(theme.font, 13));
}

}  // namespace

void applyAppTheme(const AppTheme& theme, double textScale) {
  applyStyleAndFont(theme, textScale);
  QApplication::setPalette(theme.palette);
}

QPalette blendPalettes(const QPalette& from, const QPalette& to, qreal progress) {
  const qreal t = std::clamp(progress, 0.0, 1.0);
  // Rounds to the nearest step: 250 to 34 at 0.5 gives 250 − 216 × 0.5 = 142.
  const auto mix = [t](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
  QPalette blended = to;
  for (int group = 0; group < QPalette::NColorGroups; ++group) {
    const auto g = static_cast<QPalette::ColorGroup>(group);
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
      const auto r = static_cast<QPalette::ColorRole>(role);
      // NoRole lies inside the counted range but stands for no colour.
      if (r == QPalette::NoRole) continue;
      const QColor a = from.color(g, r);
      const QColor b = to.color(g, r);
      blended.setColor(g, r,
                       QColor(mix(a.red(), b.red()), mix(a.green(), b.green()),
                              mix(a.blue(), b.blue()), mix(a.alpha(), b.alpha())));
    }
  }
  return blended;
}

ThemeTransition::ThemeTransition(QObject* parent)
    : QObject(parent), m_animation(new QVariantAnimation(this)) {
  m_animation->setStartValue(0.0);
  m_animation->setEndValue(1.0);
  m_animation->setDuration(kDurationMs);
  m_animation->setEasingCurve(QEasingCurve::InOutCubic);
  // Connected last, so setting up the animation cannot touch the application's palette. The final
  // step sets m_to itself instead of a blend, so the end state is exactly the target.
  connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    const qreal progress = value.toReal();
    QApplication::setPalette(progress >= 1.0 ? m_to : blendPalettes(m_from, m_to, progress));
  });
}

void ThemeTransition::apply(const AppTheme& theme, double textScale) {
  applyStyleAndFont(theme, textScale);
  if (!m_applied) {
    m_applied = true;
    m_from = m_to = theme.palette;
    QApplication::setPalette(theme.palette);
    return;
  }
  // A call that changes only the text size ends here and leaves a running fade undisturbed.
  if (theme.palette == m_to) return;
  // start() does nothing on a running animation, so it has to be stopped to begin again at 0.
  m_animation->stop();
  m_from = QApplication::palette();
  m_to = theme.palette;
  m_animation->start();
}

}  // namespace norvalet::ui

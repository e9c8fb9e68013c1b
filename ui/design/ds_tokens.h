// Design tokens shared by every screen: the accent, the brightness of a palette, and the colours
// a screen's builders take for one brightness.
#pragma once

#include <QPalette>
#include <QRgb>

namespace norvalet::ui {

enum class Brightness { dark, light };

// The one accent of both themes: selection, focus, the selected rail entry, mentions and the
// primary buttons.
inline constexpr QRgb kAccentColor = 0xFF07C160;
// The accent at the given opacity (0 to 255), for tints behind text.
constexpr QRgb accentAtAlpha(int alpha) { return (kAccentColor & 0x00FFFFFFu) | (QRgb(alpha) << 24); }

// The theme of a view is its palette: both themes are built as palettes, and the dark one is the
// one whose window colour is dark.
Brightness brightnessOf(const QPalette& palette);

// Shared colours handed to the builders of a screen, made for one brightness.
class DSColors {
 public:
  explicit DSColors(Brightness brightness) : m_brightness(brightness) {}
  static DSColors of(const QPalette& palette) { return DSColors(brightnessOf(palette)); }

  Brightness brightness() const { return m_brightness; }

  QRgb rowSeparator() const { return pick(0x0DFFFFFF, 0x0D000000); }
  QRgb groupTileBackground() const { return pick(0xFF383838, 0xFFE5E5E7); }
  QRgb incomingBubble() const { return pick(0xFF454545, 0xFFF1F1F1); }
  QRgb chatBackground() const { return pick(0xFF222222, 0xFFFAFAFA); }
  QRgb personName() const { return pick(0xFF7D90A9, 0xFF5973AD); }
  QRgb listBackground() const { return pick(0xFF363636, 0xFFF1F1F1); }
  QRgb incomingText() const { return pick(0xD8FFFFFF, 0xD8000000); }

 private:
  QRgb pick(QRgb dark, QRgb light) const { return m_brightness == Brightness::dark ? dark : light; }

  Brightness m_brightness;
};

}  // namespace norvalet::ui

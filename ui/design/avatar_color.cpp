/*
 * Hashes a name to 32 bits, reduces the hash to a whole degree and turns that hue into RGB at a
 * fixed saturation and value. The last function runs the whole chain: "abc" hashes to 193485963,
 * which gives 3 degrees and the colour #AD6865.
 */
#include "ui/design/avatar_color.h"

#include <algorithm>
#include <cmath>

namespace norvalet::ui {
namespace {

constexpr double kSaturation = 0.42;
constexpr double kValue = 0.68;

int toByte(double fraction) {
  // std::round rounds halves away from zero, as the colour rule asks.
  return std::clamp(static_cast<int>(std::round(fraction * 255)), 0, 255);
}

}  // namespace

AvatarColor AvatarColor::fromHue(double hue) {
  const double x = (hue - std::floor(hue)) * 6;
  // For a tiny negative hue such as -1e-20 the fraction rounds to exactly 1 and x to 6; the
  // remainder puts it in sector 0, red like hue 0.
  const int i = static_cast<int>(std::floor(x)) % 6;
  const double f = x - std::floor(x);
  const double v = kValue;
  const double p = v * (1 - kSaturation);
  const double q = v * (1 - kSaturation * f);
  const double t = v * (1 - kSaturation * (1 - f));
  switch (i) {
    case 0:
      return {v, t, p};
    case 1:
      return {q, v, p};
    case 2:
      return {p, v, t};
    case 3:
      return {p, q, v};
    case 4:
      return {t, p, v};
    default:
      return {v, p, q};
  }
}

QRgb AvatarColor::argb() const {
  return 0xFF000000u | static_cast<uint32_t>(toByte(m_red)) << 16 |
         static_cast<uint32_t>(toByte(m_green)) << 8 | static_cast<uint32_t>(toByte(m_blue));
}

QString AvatarColor::toString() const {
  return QStringLiteral("AvatarColor(#%1)").arg(argb(), 8, 16, QLatin1Char('0'));
}

uint32_t avatarNameHash(const QString& name) {
  // An empty name keeps this seed, hence 5381 % 360 = 341 degrees. Being unsigned, the hash wraps
  // modulo 2^32 on long names.
  uint32_t hash = 5381;
  // Code points, not UTF-16 units: a character outside the basic plane counts once.
  for (uint code_point : name.toUcs4()) hash = hash * 33u + static_cast<uint32_t>(code_point);
  return hash;
}

// The remainder is taken while the hash is unsigned, so it is 0 to 359.
int avatarHueDegrees(const QString& name) { return static_cast<int>(avatarNameHash(name) % 360); }

double avatarHue(const QString& name) { return avatarHueDegrees(name) / 360.0; }

AvatarColor avatarColor(const QString& name) { return AvatarColor::fromHue(avatarHue(name)); }

QRgb avatarColorValue(const QString& name) { return avatarColor(name).argb(); }

}  // namespace norvalet::ui

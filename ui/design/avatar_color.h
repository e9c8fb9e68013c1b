// The colour behind a picture-less person or group, computed from the name alone.
#pragma once

#include <QList>
#include <QRgb>
#include <QString>
#include <cstdint>

namespace norvalet::ui {

// The colour behind a person's initial or a group's icon when there is no picture: a pure
// function of the name, so every device shows the same colour.
class AvatarColor {
 public:
  AvatarColor(double red, double green, double blue) : m_red(red), m_green(green), m_blue(blue) {}
  static AvatarColor fromHue(double hue);

  double red() const { return m_red; }
  double green() const { return m_green; }
  double blue() const { return m_blue; }
  QRgb argb() const;
  QString toString() const;

 private:
  double m_red;
  double m_green;
  double m_blue;
};

uint32_t avatarNameHash(const QString& name);
int avatarHueDegrees(const QString& name);
double avatarHue(const QString& name);
AvatarColor avatarColor(const QString& name);
QRgb avatarColorValue(const QString& name);

}  // namespace norvalet::ui

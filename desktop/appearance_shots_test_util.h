// What the screenshot cases through the real window share: the appearance switched as the
// settings window switches it, and a picture of what is shown in both appearances.
#pragma once

#include <QColor>
#include <QGuiApplication>
#include <QPalette>
#include <QString>

#include "desktop/window_road_test_util.h"

namespace norvalet::desktop::e2e {

// True once the palette's move (200 ms) to the appearance `name` has ended.
inline bool inAppearance(Interface& ui, const char* name) {
  if (!ui.setPreference(QStringLiteral("appearance"), ui::ChannelValue(name))) return false;
  const QColor settled =
      QString(name) == "dark" ? QColor(0x22, 0x22, 0x22) : QColor(0xFA, 0xFA, 0xFA);
  return waitFor([&] { return QGuiApplication::palette().color(QPalette::Window) == settled; });
}

// The window (or a dialog of it) in both appearances, light first; it is left light.
inline void shootBoth(Interface& ui, QWidget* shown, const QString& name) {
  ASSERT_TRUE(inAppearance(ui, "light"));
  shoot(shown, name + "-light");
  ASSERT_TRUE(inAppearance(ui, "dark"));
  shoot(shown, name + "-dark");
  ASSERT_TRUE(inAppearance(ui, "light"));
}

}  // namespace norvalet::desktop::e2e

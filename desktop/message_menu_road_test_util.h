// A message's menu in the real window as the roads reach it: the right click on a message's tile
// at window coordinates, the menu's rows as accessibility reads them, and a row clicked.
#pragma once

#include <QAbstractButton>
#include <QStringList>
#include <QWidget>

#include "desktop/window_road_test_util.h"

namespace norvalet::desktop::e2e {

// The open message menu, found by its panel's name.
inline QWidget* shownMenu(QWidget* window) { return shownNamed(window, QStringLiteral("菜单")); }

inline QStringList menuRows(QWidget* menu) {
  QStringList rows;
  for (QAbstractButton* row : menu->findChildren<QAbstractButton*>()) {
    if (row->isVisible()) rows << row->accessibleName();
  }
  return rows;
}

// The menu's row of this label, clicked once it is shown.
inline bool pick(const WindowDriver& hands, QWidget* menu, const QString& label) {
  QWidget* row = nullptr;
  if (!waitFor([&] { return (row = shownNamed(menu, label)) != nullptr; })) {
    ADD_FAILURE() << "no row " << label.toStdString() << " in "
                  << menuRows(menu).join(' ').toStdString() << " of "
                  << menu->metaObject()->className() << " window names "
                  << ui::testing::accessibleNames(menu->window()).join('|').toStdString();
    return false;
  }
  return hands.click(row);
}

// A shown widget of this object name inside the message row that reads `part`.
inline QWidget* tileIn(QWidget* window, const QString& part, const QString& objectName) {
  QWidget* chat = shownChat(window);
  if (!chat) return nullptr;
  for (QWidget* row : chat->findChildren<QWidget*>(QStringLiteral("message-row"))) {
    if (!row->isVisible() || !row->accessibleName().contains(part)) continue;
    for (QWidget* tile : row->findChildren<QWidget*>(objectName)) {
      if (tile->isVisible()) return tile;
    }
  }
  return nullptr;
}

// The right click on the tile of the row that reads `part`, found afresh: a row is built again
// when its message changes (a download done). The menu once it is shown.
inline QWidget* rightClickOn(const WindowDriver& hands, QWidget* window, const QString& part,
                      const QString& objectName) {
  QWidget* tile = nullptr;
  if (!waitFor([&] { return (tile = tileIn(window, part, objectName)) != nullptr; }))
    return nullptr;
  if (!hands.moveTo(tile) || !hands.xdotool({"click", "3"})) return nullptr;
  QWidget* menu = nullptr;
  waitFor([&] { return (menu = shownMenu(window)) != nullptr; });
  return menu;
}

}  // namespace norvalet::desktop::e2e

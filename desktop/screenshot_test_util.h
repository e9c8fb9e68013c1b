// Where the desktop tests keep their pictures for a person to look at: NORVALET_SCREENSHOT_DIR,
// else the build folder's "screenshots".
#pragma once

#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QString>
#include <QWidget>

#include "testing/support/tree_paths.h"

namespace norvalet::desktop {

inline QString screenshotFolder() {
  QString folder = qEnvironmentVariable("NORVALET_SCREENSHOT_DIR");
  if (folder.isEmpty()) {
    folder = QString::fromStdString(::norvalet::testsupport::BinaryDir()) +
             QStringLiteral("/screenshots");
  }
  QDir().mkpath(folder);
  return folder;
}

// <folder>/<name>.png
inline QString screenshotPath(const QString& name) {
  return QDir(screenshotFolder()).filePath(name + QStringLiteral(".png"));
}

// The window as the X server shows it (its frame's content, web views and all); true once saved.
inline bool shootWindow(QWidget* window, const QString& name) {
  const QPixmap picture = window->screen()->grabWindow(window->winId());
  return !picture.isNull() && picture.save(screenshotPath(name));
}

}  // namespace norvalet::desktop

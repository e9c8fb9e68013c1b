/*
 * Decides where the main window opens and records where it closed. placeAndRemember reads the
 * saved frame, picks a screen, lets fitWindow turn both into a frame and a minimum, applies them,
 * and hooks the close signal to write the next frame. An unreadable or unusable file counts as no
 * saved place, so opening falls back to the preferred size.
 */
#include "ui/shell/window_placement.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QScreen>
#include <algorithm>

#include "ui/engine/window_controller.h"

namespace norvalet::ui {

WindowPlacement fitWindow(const std::optional<QRect>& saved, QSize preferred, QSize minimum,
                          const QRect& area) {
  WindowPlacement placement;
  // Cut to the area first, because the size is later raised to this minimum. On an 800 by 500
  // area, 700 by 560 becomes 700 by 500; uncut, it would push the window past the bottom.
  placement.minimum = minimum.boundedTo(area.size());
  // A valid saved size is used even when its position is rejected below.
  QSize size = saved && saved->isValid() ? saved->size() : preferred;
  size = size.boundedTo(area.size()).expandedTo(placement.minimum);
  QRect frame(QPoint(), size);
  if (saved && saved->isValid() && area.intersects(*saved)) {
    // The upper bound avoids QRect::right(), which is one less than left plus width. A saved x of
    // 1500 with width 1000 on a 1920 area becomes 920. The bounds cannot cross, since size never
    // exceeds the area.
    const int x = std::clamp(saved->x(), area.left(), area.left() + area.width() - size.width());
    const int y = std::clamp(saved->y(), area.top(), area.top() + area.height() - size.height());
    frame.moveTopLeft(QPoint(x, y));
  } else {
    frame.moveCenter(area.center());
    frame.moveTopLeft(QPoint(std::max(frame.x(), area.x()), std::max(frame.y(), area.y())));
  }
  placement.frame = frame;
  return placement;
}

QString windowPlacementFile(const QString& preferencesFile) {
  if (preferencesFile.isEmpty()) return {};
  return QFileInfo(preferencesFile).absoluteDir().filePath(QStringLiteral("window-placement.json"));
}

std::optional<QRect> loadWindowPlacement(const QString& file) {
  if (file.isEmpty()) return std::nullopt;
  QFile in(file);
  if (!in.open(QIODevice::ReadOnly)) return std::nullopt;
  // Text that does not parse yields an empty object, and missing numbers read as 0. Zero width or
  // height then makes the frame invalid, so it is rejected below.
  const QJsonObject o = QJsonDocument::fromJson(in.read(4096)).object();
  const QRect frame(o.value("x").toInt(), o.value("y").toInt(), o.value("width").toInt(),
                    o.value("height").toInt());
  if (!frame.isValid()) return std::nullopt;
  return frame;
}

bool saveWindowPlacement(const QString& file, const QRect& frame) {
  if (file.isEmpty() || !frame.isValid()) return false;
  // QSaveFile does not create missing directories.
  QDir().mkpath(QFileInfo(file).absolutePath());
  QSaveFile out(file);
  if (!out.open(QIODevice::WriteOnly)) return false;
  const QJsonObject o{
      {"x", frame.x()}, {"y", frame.y()}, {"width", frame.width()}, {"height", frame.height()}};
  out.write(QJsonDocument(o).toJson(QJsonDocument::Compact));
  return out.commit();
}

void placeAndRemember(WindowController& window, const QString& file, QSize preferred,
                      QSize minimum) {
  const std::optional<QRect> saved = loadWindowPlacement(file);
  // The centre decides the screen; when no screen contains it, the primary one is used and
  // fitWindow moves or centres the frame.
  QScreen* screen = saved ? QGuiApplication::screenAt(saved->center()) : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) {
    window.setSize(preferred);
    window.setMinimumSize(minimum);
    window.center();
  } else {
    const WindowPlacement placement =
        fitWindow(saved, preferred, minimum, screen->availableGeometry());
    window.setMinimumSize(placement.minimum);
    window.setSize(placement.frame.size());
    window.setPosition(placement.frame.topLeft());
  }
  // The window is both sender and context, so the connection ends with it and the captured
  // reference cannot dangle. The file name is captured by copy because the handler runs after this
  // function returns.
  QObject::connect(&window, &WindowController::closeRequested, &window, [&window, file] {
    if (window.isMaximized() || window.isMinimized() || window.isFullScreen()) return;
    saveWindowPlacement(file, window.bounds());
  });
}

}  // namespace norvalet::ui

// What the preview tests read off the screen.
#pragma once

#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QWidget>

#include "desktop/preview/preview_schemes.h"

namespace norvalet::desktop {

// Before the application exists: the preview schemes, one GL context for the web engine, and its
// GPU switch off (the test's environment brings it too, where discovery passes it on).
inline void prepareWebEngineTests() {
  if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS")) {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
  }
  registerPreviewSchemes();
  QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

// The web engine's PDF viewer draws in a frame the page cannot read: its page has been drawn
// once the window shows a white page with dark text below its top quarter.
inline bool showsDrawnPdfPage(QWidget* window) {
  const QImage shown = window->screen()->grabWindow(window->winId()).toImage();
  bool white = false, dark = false;
  for (int y = shown.height() / 4; y < shown.height(); y += 2) {
    for (int x = shown.width() / 3; x < shown.width() - 20; x += 2) {
      const int gray = qGray(shown.pixel(x, y));
      white = white || gray > 250;
      dark = dark || gray < 40;
    }
  }
  return white && dark;
}

}  // namespace norvalet::desktop

// What the preview tests read off the screen.
#pragma once

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QScreen>
#include <QWidget>

#include "desktop/preview/preview_schemes.h"
#include "ui/engine/channel_value.h"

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

// A one-page PDF with one line of Latin and Chinese text near its top.
inline void writeTrainsPdf(const QString& path) {
  QPdfWriter pdf(path);
  QPainter painter(&pdf);
  QFont font("Noto Sans CJK SC");
  font.setPointSize(28);
  painter.setFont(font);
  painter.drawText(QRect(0, 0, pdf.width(), pdf.height() / 4), Qt::AlignCenter,
                   "Morning trains 晨间列车");
}

// The "open" of the PDF above, staged in dir, with the web view's data in userDataDir.
inline ui::ChannelValue trainsPdfOpen(const QString& dir, const QString& userDataDir) {
  return ui::ChannelValue::Map{{"category", "pdf"},        {"dir", dir},
                               {"fileName", "trains.pdf"}, {"title", "trains.pdf"},
                               {"sizeText", "1 KB"},       {"mode", "pdf"},
                               {"messageId", "m-pdf"},     {"userDataDir", userDataDir}};
}

}  // namespace norvalet::desktop

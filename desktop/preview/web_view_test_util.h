// What the tests of the preview windows on the real web engine share: a shell that opens nothing,
// the shown window's web view, its page's script answers, and its pictures.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <memory>
#include <optional>
#include <vector>

#include "desktop/preview/preview_page.h"
#include "desktop/screenshot_test_util.h"
#include "testing/support/tree_paths.h"
#include "testing/ui/qt_wait.h"
#include "ui/bridges/media_viewer_launcher.h"

namespace norvalet::desktop {

// No default program, "open with" only noted, no file copied.
class NoShell final : public PreviewShell {
 public:
  std::optional<QString> defaultAppName(const QString&) override { return std::nullopt; }
  void openWith(const QString& path) override { openedWith.push_back(path); }
  bool copyFile(const QString&) override { return false; }
  std::vector<QString> openedWith;
};

// The committed picture of one line of Latin text, as a media viewer's image.
inline ui::MediaViewerEntry latinLineEntry() {
  return {"0f1e",
          "trains.png",
          ui::MediaViewerKind::image,
          2048,
          QString::fromStdString(::norvalet::testsupport::SourceDir()) +
              "/recognizer/testdata/latin_line.png",
          std::nullopt};
}

// The web view of a shown top-level window whose title contains `title` (any when empty).
inline QWebEngineView* shownWebView(const QString& title = {}) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible() || !top->windowTitle().contains(title)) continue;
    if (auto* view = top->findChild<QWebEngineView*>()) return view;
  }
  return nullptr;
}

// The page's answer to a script, once it came.
inline QVariant evaluateIn(QWebEngineView* view, const QString& script) {
  auto result = std::make_shared<std::optional<QVariant>>();
  view->page()->runJavaScript(script, [result](const QVariant& v) { *result = v; });
  EXPECT_TRUE(ui::testing::waitUntil([&] { return result->has_value(); })) << script.toStdString();
  return result->value_or(QVariant());
}

inline bool waitForScript(QWebEngineView* view, const QString& condition, int limitMs = 20000) {
  return ui::testing::waitUntil([&] { return evaluateIn(view, condition).toBool(); }, limitMs);
}

// Two frames drawn since now: what the page holds is on screen.
inline bool waitForFrames(QWebEngineView* view) {
  evaluateIn(view,
             "window.framed=false;requestAnimationFrame(function(){requestAnimationFrame("
             "function(){window.framed=true;});});true");
  return waitForScript(view, "window.framed === true");
}

}  // namespace norvalet::desktop

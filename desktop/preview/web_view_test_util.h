// What the tests of the preview windows on the real web engine share: a shell that opens nothing,
// the shown window's web view, its page's script answers and elements, its pictures, and its
// window brought within the screen.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QWebEnginePage>
#include <QScreen>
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

// The centre of a page element in the web view's coordinates.
inline QPoint elementCentre(QWebEngineView* view, const QString& selector) {
  const QVariantList box =
      evaluateIn(view, QStringLiteral("(function(){var r=document.querySelector('%1')"
                                      ".getBoundingClientRect();return [r.x+r.width/2,"
                                      "r.y+r.height/2];})()")
                           .arg(selector))
          .toList();
  if (box.size() != 2) return {};
  return QPoint(int(box[0].toDouble()), int(box[1].toDouble()));
}

// A preview window opens at 900 by 680, larger than the virtual screen at scale 2 (960 by 540):
// its top, with the page's buttons, lies above the screen. Brought within the screen, as a person
// would move and shrink it, it can be read and used.
inline void fitOnScreen(QWidget* window) {
  const QRect area = window->screen()->availableGeometry();
  if (area.contains(window->frameGeometry())) return;
  window->setGeometry(
      area.intersected(QRect(area.topLeft(), window->minimumSize().expandedTo(area.size()))));
  ASSERT_TRUE(ui::testing::waitUntil([&] { return area.contains(window->frameGeometry()); }))
      << window->frameGeometry().x() << "," << window->frameGeometry().y();
  // The page lays itself out at the new size before its buttons are where a click goes.
  if (auto* view = window->findChild<QWebEngineView*>()) {
    ASSERT_TRUE(waitForScript(view, QStringLiteral("window.innerWidth === %1 && "
                                                   "window.innerHeight === %2")
                                        .arg(view->width())
                                        .arg(view->height())))
        << view->width() << "x" << view->height();
  }
}

}  // namespace norvalet::desktop

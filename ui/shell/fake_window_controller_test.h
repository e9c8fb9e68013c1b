// A window controller for the shell's tests: it records sizes and answers its flags.
#pragma once

#include "ui/engine/window_controller.h"

#include <QRect>
#include <vector>

namespace norvalet::ui::testing {

// A window of the given client and frame widths on a work area that ends at `edge`.
class FakeWindow : public WindowController {
 public:
  void setContent(QWidget*) override {}
  void setFrameless(bool) override {}
  void setTitle(const QString&) override {}
  void setSize(QSize size) override {
    sizes.push_back(size);
    outer = QRect(outer.topLeft(), size);
  }
  void setMinimumSize(QSize) override {}
  QRect bounds() const override { return outer; }
  void center() override {}
  void show() override {}
  void hide() override {}
  void focus() override {}
  bool isVisible() const override { return true; }
  void minimize() override {}
  void maximize() override {
    maximised = true;
    emit maximized();
  }
  void unmaximize() override {
    maximised = false;
    emit unmaximized();
  }
  bool isMaximized() const override { return maximised; }
  bool isMinimized() const override { return false; }
  bool isFullScreen() const override { return fullScreen; }
  void restoreNormal() override {}
  void setAlwaysOnTop(bool value) override { onTop = value; }
  bool isAlwaysOnTop() const override { return onTop; }
  void startDragging() override {}
  void startResizing(Qt::Edges) override {}
  void setPreventClose(bool) override {}
  void destroy() override {}

  QRect outer{100, 50, 1030, 700};
  int frame = 30;
  int edge = 1700;
  bool maximised = false;
  bool fullScreen = false;
  bool onTop = false;
  std::vector<QSize> sizes;
};

}  // namespace norvalet::ui::testing

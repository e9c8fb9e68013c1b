// A window caption that does nothing, for the shell's tests that build whole windows.
#pragma once

#include <qcoro/qcorotask.h>

#include "ui/shell/window_caption.h"

namespace norvalet::ui::shell_test {

class NoCaption : public WindowCaptionController {
 public:
  QCoro::Task<> initialize() override { co_return; }
  QCoro::Task<> minimize() override { co_return; }
  QCoro::Task<> maximize() override { co_return; }
  QCoro::Task<> unmaximize() override { co_return; }
  QCoro::Task<> close() override { co_return; }
  QCoro::Task<> setAlwaysOnTop(bool) override { co_return; }
  void startDragging() override {}
};

}  // namespace norvalet::ui::shell_test

// Asking the main window for room: growing it so a pane fits, within the monitor's work area.
#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QWidget>
#include <memory>
#include <stdexcept>

namespace norvalet::ui {

class PlatformChannel;
class WindowController;

// The window could not tell its limits: no native channel, a platform error, or an answer
// without the numbers. Callers then stay within the room they already have.
class PaneWindowUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Grows the main window so that its client area is at least a width, within the monitor's work
// area.
class WindowManagerPaneController {
 public:
  virtual ~WindowManagerPaneController() = default;
  // Answers the client width the window has afterwards.
  virtual QCoro::Task<double> ensureContentWidth(double required) = 0;
};

// The controller over the window backdrop channel ("getResizeLimits") and the window itself.
class ChannelPaneController : public WindowManagerPaneController {
 public:
  ChannelPaneController(PlatformChannel* backdrop, WindowController* window);
  QCoro::Task<double> ensureContentWidth(double required) override;

 private:
  QPointer<PlatformChannel> m_backdrop;
  QPointer<WindowController> m_window;
};

// Carries one controller to the panes below a widget; without one the shared fallback answers
// that the window cannot be asked.
class PaneWindowScope {
 public:
  static void install(QWidget* root, std::shared_ptr<WindowManagerPaneController> controller);
  static std::shared_ptr<WindowManagerPaneController> of(const QWidget* context);
};

}  // namespace norvalet::ui

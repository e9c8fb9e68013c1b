// The user interface's window services over the desktop program's HostWindow.
#pragma once

#include "desktop/host_window.h"
#include "ui/engine/window_controller.h"

namespace norvalet::desktop {

// Gives the interface its window operations by delegating to a HostWindow, and relays that
// window's close, state and activation signals.
class HostWindowController final : public ui::WindowController {
  Q_OBJECT

 public:
  // The window must not be null, as its signals are connected at once. The parent owns this
  // controller, not the window.
  explicit HostWindowController(HostWindow* window, QObject* parent = nullptr);

  void setContent(QWidget* content) override;
  void setFrameless(bool frameless) override;
  void setTitle(const QString& title) override;
  void setSize(QSize size) override;
  void setMinimumSize(QSize size) override;
  void setPosition(QPoint topLeft) override;
  QRect bounds() const override;
  void center() override;
  void show() override;
  void hide() override;
  void focus() override;
  bool isVisible() const override;
  void minimize() override;
  void maximize() override;
  void unmaximize() override;
  bool isMaximized() const override;
  bool isMinimized() const override;
  bool isFullScreen() const override;
  void restoreNormal() override;
  void setAlwaysOnTop(bool onTop) override;
  bool isAlwaysOnTop() const override;
  void startDragging() override;
  void startResizing(Qt::Edges edges) override;
  void setPreventClose(bool prevent) override;
  void destroy() override;

 private:
  // Shared by setFrameless and setAlwaysOnTop, so that both keep a visible window visible when its
  // flag changes.
  void setFlag(Qt::WindowType flag, bool on);

  // Not owned: destroy closes the window but does not delete it here.
  HostWindow* m_window;
};

}  // namespace norvalet::desktop

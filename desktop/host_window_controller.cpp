/*
 * Passes the interface's window requests on to one HostWindow and turns that window's signals back
 * into the controller's own. Visibility, window state and flags are read from the window at each
 * question and not kept here, so the answers also follow changes the window manager made. The
 * constructor makes the connections, and the later calls use the window pointer without a check,
 * so the window has to exist first and outlast them.
 */
#include "desktop/host_window_controller.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace norvalet::desktop {

HostWindowController::HostWindowController(HostWindow* window, QObject* parent)
    : WindowController(parent), m_window(window) {
  connect(window, &HostWindow::closeRequested, this, &WindowController::closeRequested);
  // Old and new state are compared so that a signal marks a change and not a state. From maximized
  // to maximized and minimized only minimized is emitted, and on the way back only restored; a
  // change to full screen alone emits none of the four.
  connect(window, &HostWindow::stateChanged, this, [this](Qt::WindowStates previous) {
    const Qt::WindowStates now = m_window->windowState();
    if ((now & Qt::WindowMaximized) && !(previous & Qt::WindowMaximized)) emit maximized();
    if (!(now & Qt::WindowMaximized) && (previous & Qt::WindowMaximized)) emit unmaximized();
    if ((now & Qt::WindowMinimized) && !(previous & Qt::WindowMinimized)) emit minimized();
    if (!(now & Qt::WindowMinimized) && (previous & Qt::WindowMinimized)) emit restored();
  });
  connect(window, &HostWindow::activeChanged, this, [this](bool active) {
    if (active) {
      emit focused();
    } else {
      emit blurred();
    }
  });
}

void HostWindowController::setContent(QWidget* content) { m_window->setChildContent(content); }

void HostWindowController::setFlag(Qt::WindowType flag, bool on) {
  // Setting a flag to the value it already has would re-create the window for nothing.
  if (m_window->windowFlags().testFlag(flag) == on) return;
  // Read before the flag changes, since afterwards the window is hidden either way; a window that
  // was hidden stays hidden.
  const bool visible = m_window->isVisible();
  // Changing a flag re-creates the native window, which hides it.
  m_window->setWindowFlag(flag, on);
  if (visible) m_window->show();
}

void HostWindowController::setFrameless(bool frameless) {
  setFlag(Qt::FramelessWindowHint, frameless);
}

void HostWindowController::setTitle(const QString& title) { m_window->setWindowTitle(title); }

void HostWindowController::setSize(QSize size) { m_window->resize(size); }

void HostWindowController::setMinimumSize(QSize size) { m_window->setMinimumSize(size); }

void HostWindowController::setPosition(QPoint topLeft) { m_window->move(topLeft); }

// Includes the window manager's frame, so a framed window reports more than the size given to
// setSize.
QRect HostWindowController::bounds() const { return m_window->frameGeometry(); }

void HostWindowController::center() {
  QScreen* screen = m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect frame = m_window->frameGeometry();
  // The available area leaves out panels. With 1920x1040 available from 0,0 and a frame of
  // 800x600, the centre is 959,519 and the frame's corner lands on 560,220.
  frame.moveCenter(screen->availableGeometry().center());
  m_window->move(frame.topLeft());
}

void HostWindowController::show() { m_window->show(); }
void HostWindowController::hide() { m_window->hide(); }

void HostWindowController::focus() {
  m_window->raise();
  m_window->activateWindow();
}

bool HostWindowController::isVisible() const { return m_window->isVisible(); }
void HostWindowController::minimize() { m_window->showMinimized(); }
void HostWindowController::maximize() { m_window->showMaximized(); }
void HostWindowController::unmaximize() { m_window->showNormal(); }
bool HostWindowController::isMaximized() const { return m_window->isMaximized(); }
bool HostWindowController::isMinimized() const { return m_window->isMinimized(); }
bool HostWindowController::isFullScreen() const { return m_window->isFullScreen(); }

// Drops full screen, maximized and minimized in one step. Unlike the showNormal in unmaximize,
// setWindowState does not make a hidden window visible.
void HostWindowController::restoreNormal() {
  if (m_window->windowState() & (Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized)) {
    m_window->setWindowState(Qt::WindowNoState);
  }
}

void HostWindowController::setAlwaysOnTop(bool onTop) {
  setFlag(Qt::WindowStaysOnTopHint, onTop);
}

bool HostWindowController::isAlwaysOnTop() const {
  return m_window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

void HostWindowController::startDragging() {
  // There is no handle until the native window exists; a drag asked for earlier is dropped.
  if (QWindow* handle = m_window->windowHandle()) handle->startSystemMove();
}

void HostWindowController::startResizing(Qt::Edges edges) {
  if (QWindow* handle = m_window->windowHandle()) handle->startSystemResize(edges);
}

void HostWindowController::setPreventClose(bool prevent) { m_window->setPreventClose(prevent); }

// Closes even while prevent-close is set. Called from a closeRequested handler, it lets the close
// already under way go through.
void HostWindowController::destroy() { m_window->closeForGood(); }

}  // namespace norvalet::desktop

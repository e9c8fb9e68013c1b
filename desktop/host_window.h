// The top-level window that holds one user-interface root: hidden when created, one child
// content, quit-on-close, and an invisible band along its edges that starts a system resize, so
// a frameless window stays resizable on X11 and Wayland.
#pragma once

#include <QPoint>
#include <QSize>
#include <QWidget>

namespace norvalet::desktop {

class HostWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kResizeBand = 6;
  // The interface's own exit takes at most some 6 s (its drafts 2 s, then the core's end of
  // input 2 s and its exit 2 s before the kill); this is the last resort beyond that.
  static constexpr int kQuitBoundMs = 10000;

  HostWindow();

  // Title, origin and size in logical pixels; the window stays hidden.
  void create(const QString& title, QPoint origin, QSize size);
  void setChildContent(QWidget* content);
  QWidget* childContent() const { return m_content; }
  void setQuitOnClose(bool quit) { m_quitOnClose = quit; }

  // While set, a close request only emits closeRequested.
  void setPreventClose(bool prevent) { m_preventClose = prevent; }
  // Closes for good, whatever prevent-close says.
  void closeForGood();
  // A close that the program itself asks for, to end: the tray lets it through (a close from the
  // window manager would hide the window to the tray).
  void requestQuit() {
    m_quitRequested = true;
    close();
  }
  // From now on the program ends within the bound, whatever the interface still waits for: a
  // person who asked to quit is never left with a process that does not end.
  void boundQuit();
  bool quitRequested() const { return m_quitRequested; }
  bool isClosedForGood() const { return m_closedForGood; }

 signals:
  void closeRequested();
  void stateChanged(Qt::WindowStates previous);
  void activeChanged(bool active);
  void closedForGood();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void placeBands();

  QWidget* m_content = nullptr;
  std::vector<QWidget*> m_bands;
  bool m_quitOnClose = false;
  bool m_preventClose = false;
  bool m_forceClose = false;
  bool m_inCloseRequest = false;
  bool m_closedForGood = false;
  bool m_quitRequested = false;
  bool m_quitBound = false;
};

}  // namespace norvalet::desktop

#include "desktop/host_window.h"

#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace norvalet::desktop {

namespace {

// One edge or corner of the resize band: transparent, above the content, with the cursor of
// its direction.
class ResizeBand : public QWidget {
 public:
  ResizeBand(QWidget* parent, Qt::Edges edges) : QWidget(parent), m_edges(edges) {
    setAttribute(Qt::WA_NoSystemBackground);
    setCursor(cursorFor(edges));
    setAccessibleName(QString());
    setFocusPolicy(Qt::NoFocus);
  }
  Qt::Edges edges() const { return m_edges; }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    if (QWindow* handle = window()->windowHandle()) handle->startSystemResize(m_edges);
  }

 private:
  static Qt::CursorShape cursorFor(Qt::Edges edges) {
    const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
    const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
    if (horizontal && vertical) {
      const bool falling = (edges & Qt::TopEdge && edges & Qt::LeftEdge) ||
                           (edges & Qt::BottomEdge && edges & Qt::RightEdge);
      return falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
    }
    return horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor;
  }

  Qt::Edges m_edges;
};

// The window reads as a frame named by its title, as every application's window does, not as
// the plain area Qt makes of a widget without a class of its own.
QAccessibleInterface* frameInterface(const QString& className, QObject* object) {
  if (className != QLatin1String(HostWindow::staticMetaObject.className()) ||
      !object->isWidgetType()) {
    return nullptr;
  }
  return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
}

}  // namespace

HostWindow::HostWindow() {
  static const bool installed = [] {
    QAccessible::installFactory(frameInterface);
    return true;
  }();
  (void)installed;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (Qt::Edges edges : {Qt::Edges(Qt::LeftEdge), Qt::Edges(Qt::RightEdge),
                          Qt::Edges(Qt::TopEdge), Qt::Edges(Qt::BottomEdge),
                          Qt::TopEdge | Qt::LeftEdge, Qt::TopEdge | Qt::RightEdge,
                          Qt::BottomEdge | Qt::LeftEdge, Qt::BottomEdge | Qt::RightEdge}) {
    m_bands.push_back(new ResizeBand(this, edges));
  }
}

void HostWindow::create(const QString& title, QPoint origin, QSize size) {
  setWindowTitle(title);
  move(origin);
  resize(size);
}

void HostWindow::setChildContent(QWidget* content) {
  if (m_content == content) return;
  if (m_content) {
    layout()->removeWidget(m_content);
    m_content->deleteLater();
  }
  m_content = content;
  if (content) {
    layout()->addWidget(content);
    // No focus on the content's container: a window that becomes active hands the focus to its
    // first control, which a screen reader can name.
  }
  for (QWidget* band : m_bands) band->raise();
}

void HostWindow::closeForGood() {
  m_forceClose = true;
  // Asked from inside the close request (an owner that had nothing to wait for): Qt ignores a
  // close within a close, so the request's own event is accepted instead.
  if (m_inCloseRequest) return;
  close();
}

void HostWindow::boundQuit() {
  if (!m_quitOnClose || m_quitBound) return;
  m_quitBound = true;
  QTimer::singleShot(kQuitBoundMs, this, [] { QCoreApplication::exit(0); });
}

void HostWindow::closeEvent(QCloseEvent* event) {
  if (m_preventClose && !m_forceClose) {
    // A close that reaches the window ends the program (the tray takes the others first).
    boundQuit();
    m_inCloseRequest = true;
    emit closeRequested();
    m_inCloseRequest = false;
    if (!m_forceClose) {
      event->ignore();
      return;
    }
  }
  event->accept();
  if (m_closedForGood) return;
  m_closedForGood = true;
  emit closedForGood();
  // exit, not quit: a quit asks every other window to close first and is dropped when one
  // declines, as the settings window does until its own close has run, which left a process
  // without a window.
  if (m_quitOnClose) QCoreApplication::exit(0);
}

void HostWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange) {
    emit stateChanged(static_cast<QWindowStateChangeEvent*>(event)->oldState());
  } else if (event->type() == QEvent::ActivationChange) {
    emit activeChanged(isActiveWindow());
  }
  QWidget::changeEvent(event);
}

void HostWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeBands();
}

void HostWindow::placeBands() {
  const int b = kResizeBand;
  const int w = width();
  const int h = height();
  for (QWidget* widget : m_bands) {
    const Qt::Edges edges = static_cast<ResizeBand*>(widget)->edges();
    const int x = edges & Qt::LeftEdge ? 0 : (edges & Qt::RightEdge ? w - b : b);
    const int y = edges & Qt::TopEdge ? 0 : (edges & Qt::BottomEdge ? h - b : b);
    const int bw = (edges & (Qt::LeftEdge | Qt::RightEdge)) ? b : w - 2 * b;
    const int bh = (edges & (Qt::TopEdge | Qt::BottomEdge)) ? b : h - 2 * b;
    widget->setGeometry(x, y, bw, bh);
    // Only a frameless window needs a band of its own; a framed one has the manager's borders.
    widget->setVisible(windowFlags() & Qt::FramelessWindowHint);
    widget->raise();
  }
}

}  // namespace norvalet::desktop

// A file dragged out of a window of this process onto a drop target, through the X server: the
// button is pressed over the source, the channel's "start" is called while it is held, and
// xdotool moves the pointer over the target and lets go inside the drag's own event loop, so
// the toolkit's drag-and-drop protocol carries the staged file's URL as it would to a file
// manager.
#pragma once

#include <gtest/gtest.h>

#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <optional>

#include "desktop/file_drag_source.h"
#include "desktop/window_driver_test_util.h"
#include "testing/ui/qt_wait.h"
#include "ui/engine/platform_channel.h"

namespace norvalet::desktop::e2e {

// Takes what a file manager takes: a list of file URLs, copied.
class DropTarget : public QWidget {
 public:
  DropTarget() { setAcceptDrops(true); }
  int entered = 0, moved = 0;
  QList<QUrl> dropped;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override {
    if (!event->mimeData()->hasFormat("text/uri-list")) return;
    ++entered;
    event->acceptProposedAction();
  }
  void dragMoveEvent(QDragMoveEvent* event) override {
    ++moved;
    event->acceptProposedAction();
  }
  void dropEvent(QDropEvent* event) override {
    dropped = event->mimeData()->urls();
    event->setDropAction(Qt::CopyAction);
    event->accept();
  }
};

// Shows both windows side by side and waits until the X server shows them.
inline bool showSideBySide(QWidget& source, DropTarget& target) {
  source.setGeometry(100, 100, 200, 200);
  target.setGeometry(600, 100, 200, 200);
  source.show();
  target.show();
  return ui::testing::waitUntil(
      [&] { return source.windowHandle()->isExposed() && target.windowHandle()->isExposed(); });
}

// The steps of the hands while the drag from source runs, each once what it waits for has
// happened: over the target, a move inside it, then the release. Ends at 3, or at 9 when
// xdotool failed.
class DropHands {
 public:
  DropHands(QWidget& source, DropTarget& target) : m_at(&target) {
    QObject::connect(&m_timer, &QTimer::timeout, [this, &source, &target] {
      // The drag's object is the source window's child while the drag runs.
      if (m_step == 0 && source.findChild<QDrag*>()) {
        m_step = m_at.moveTo(&target, QPoint(40, 40)) ? 1 : 9;
      } else if (m_step == 1 && target.entered > 0) {
        m_step = m_at.moveTo(&target, QPoint(60, 60)) ? 2 : 9;
      } else if (m_step == 2 && target.moved > 1) {
        m_step = m_at.xdotool({"mouseup", "1"}) ? 3 : 9;
      }
    });
    m_timer.start(10);
  }
  int step() const { return m_step; }

 private:
  WindowDriver m_at;
  QTimer m_timer;
  int m_step = 0;
};

// Presses the button over source, then calls "start" on the file-drag channel with path and
// name; the channel's answer once the drop is done.
inline std::optional<ui::ChannelReply> dragOut(QWidget& source, ui::PlatformChannel* channel,
                                               const QString& path, const QString& name) {
  const WindowDriver atSource(&source);
  if (!atSource.moveTo(&source) || !atSource.xdotool({"mousedown", "1"})) return std::nullopt;
  if (!ui::testing::waitUntil(
          [] { return QGuiApplication::mouseButtons().testFlag(Qt::LeftButton); })) {
    ADD_FAILURE() << "the button never came down";
    return std::nullopt;
  }
  auto reply = std::make_shared<std::optional<ui::ChannelReply>>();
  channel->invoke(ui::ChannelSide::Interface, "start",
                  ui::ChannelValue::Map{{"path", path}, {"name", name}},
                  [reply](const ui::ChannelReply& r) { *reply = r; });
  ui::testing::waitUntil([&] { return reply->has_value(); }, 60000);
  return *reply;
}

}  // namespace norvalet::desktop::e2e

// A file dragged out of one window and dropped on another, through the X server: the button is
// pressed, moved and released by xdotool, so the toolkit's own drag-and-drop protocol carries the
// staged file's URL to the target, as it would to a file manager.
#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include "desktop/file_drag_source.h"
#include "desktop/window_driver_test_util.h"
#include "testing/ui/qt_wait.h"
#include "ui/app/private_temp_root.h"

namespace norvalet::desktop {
namespace {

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

TEST(FileDragDrop, TheTargetGetsTheStagedCopysUrl) {
  QTemporaryDir dir;
  const QString source = dir.filePath("stored-blob");
  {
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("the file's bytes");
  }

  QWidget window;
  window.setGeometry(100, 100, 200, 200);
  DropTarget target;
  target.setGeometry(600, 100, 200, 200);
  window.show();
  target.show();
  ASSERT_TRUE(ui::testing::waitUntil(
      [&] { return window.windowHandle()->isExposed() && target.windowHandle()->isExposed(); }));

  const e2e::WindowDriver atSource(&window), atTarget(&target);
  bool dragging = false;
  ui::ChannelHub hub;
  FileDragSource host(hub.channel(kFileDragChannel), &window, {}, [&](QMimeData* data) {
    dragging = true;
    return runCopyDrag(&window, data);
  });

  // The drag runs its own event loop; these steps run inside it, each once what it waits for
  // has happened.
  int step = 0;
  QTimer hands;
  QObject::connect(&hands, &QTimer::timeout, [&] {
    if (step == 0 && dragging) {
      step = atTarget.moveTo(&target, QPoint(40, 40)) ? 1 : 9;
    } else if (step == 1 && target.entered > 0) {
      step = atTarget.moveTo(&target, QPoint(60, 60)) ? 2 : 9;
    } else if (step == 2 && target.moved > 1) {
      step = atTarget.xdotool({"mouseup", "1"}) ? 3 : 9;
    }
  });
  hands.start(10);

  ASSERT_TRUE(atSource.moveTo(&window));
  ASSERT_TRUE(atSource.xdotool({"mousedown", "1"}));
  ASSERT_TRUE(ui::testing::waitUntil(
      [] { return QGuiApplication::mouseButtons().testFlag(Qt::LeftButton); }));

  std::optional<ui::ChannelReply> reply;
  hub.channel(kFileDragChannel)
      ->invoke(ui::ChannelSide::Interface, "start",
               ui::ChannelValue::Map{{"path", source}, {"name", "报告:终稿.txt"}},
               [&](const ui::ChannelReply& r) { reply = r; });
  ASSERT_TRUE(ui::testing::waitUntil([&] { return reply.has_value(); }));
  EXPECT_EQ(step, 3);
  EXPECT_EQ(*reply, ui::ChannelReply::success(true));

  ASSERT_EQ(target.dropped.size(), 1);
  const QString staged = target.dropped[0].toLocalFile();
  EXPECT_TRUE(staged.startsWith(*ui::privateTempFolder(kDragStagingFolder) + "/{"));
  EXPECT_TRUE(staged.endsWith("/报告_终稿.txt"));
  QFile copy(staged);
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), "the file's bytes");
}

}  // namespace
}  // namespace norvalet::desktop

// A file dragged out of one window and dropped on another, through the X server (see
// file_drag_test_util.h).
#include <gtest/gtest.h>

#include <QFile>
#include <QMouseEvent>
#include <QTemporaryDir>

#include "desktop/file_drag_test_util.h"
#include "ui/app/private_temp_root.h"

namespace norvalet::desktop {
namespace {

using e2e::DropTarget;

// The user interface's window: it counts what its pointer buttons do.
class PressedWindow : public QWidget {
 public:
  int presses = 0, releases = 0;

 protected:
  void mousePressEvent(QMouseEvent*) override { ++presses; }
  void mouseReleaseEvent(QMouseEvent*) override { ++releases; }
};

TEST(FileDragDrop, TheTargetGetsTheStagedCopysUrl) {
  QTemporaryDir dir;
  const QString source = dir.filePath("stored-blob");
  {
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("the file's bytes");
  }

  PressedWindow window;
  DropTarget target;
  ASSERT_TRUE(e2e::showSideBySide(window, target));
  ui::ChannelHub hub;
  FileDragSource host(hub.channel(kFileDragChannel), &window);
  const e2e::DropHands hands(window, target);

  const auto reply = e2e::dragOut(window, hub.channel(kFileDragChannel), source, "报告:终稿.txt");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(hands.step(), 3);
  EXPECT_EQ(*reply, ui::ChannelReply::success(true));

  ASSERT_EQ(target.dropped.size(), 1);
  const QString staged = target.dropped[0].toLocalFile();
  EXPECT_TRUE(staged.startsWith(*ui::privateTempFolder(kDragStagingFolder) + "/{"));
  EXPECT_TRUE(staged.endsWith("/报告_终稿.txt"));
  QFile copy(staged);
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), "the file's bytes");

  // The drag's loop took the release of the press that started it; the window is not left
  // pressed for that, and the next click reaches it whole.
  EXPECT_EQ(QGuiApplication::mouseButtons(), Qt::NoButton);
  ASSERT_TRUE(e2e::WindowDriver(&window).click(&window));
  EXPECT_TRUE(ui::testing::waitUntil([&] { return window.presses == 2 && window.releases == 1; }))
      << window.presses << " presses, " << window.releases << " releases";
}

}  // namespace
}  // namespace norvalet::desktop

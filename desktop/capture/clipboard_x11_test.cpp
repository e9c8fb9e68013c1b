// The clipboard as other programs see it through the X server: xclip lists and reads what we
// wrote while this process serves the selection.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>

#include "desktop/capture/clipboard_transfer.h"
#include "testing/ui/qt_wait.h"

namespace norvalet::desktop {
namespace {

// xclip's output; our own event loop keeps running meanwhile, since it answers xclip's request.
QByteArray xclip(const QStringList& arguments) {
  QProcess tool;
  tool.start(QStringLiteral("xclip"), QStringList{"-selection", "clipboard", "-o"} + arguments);
  EXPECT_TRUE(ui::testing::waitUntil([&] { return tool.state() == QProcess::NotRunning; }));
  EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
  return tool.readAllStandardOutput();
}

TEST(ClipboardOnX11, OtherProgramsReadOurTargets) {
  QTemporaryDir dir;
  const QString source = dir.filePath("shot.png");
  QImage image(30, 20, QImage::Format_ARGB32);
  image.fill(QColor(0, 128, 255));
  ASSERT_TRUE(image.save(source));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(QImageWriter(&buffer, "png").write(image));

  ASSERT_EQ(answerWriteClipboard(
                *QGuiApplication::clipboard(),
                ui::ChannelValue::Map{
                    {"png", png}, {"text", "截图"}, {"fragment", "<img>"}, {"sourcePath", source}}),
            ui::ChannelReply::success());
  const QList<QByteArray> targets = xclip({"-t", "TARGETS"}).split('\n');
  for (const char* target : {"image/png", "text/uri-list", "x-special/gnome-copied-files",
                             "UTF8_STRING", "application/x-norvalet-composer-v1"}) {
    EXPECT_TRUE(targets.contains(target)) << target;
  }
  const QImage read = QImage::fromData(xclip({"-t", "image/png"}), "png");
  EXPECT_EQ(read.size(), QSize(30, 20));
  EXPECT_EQ(QString::fromUtf8(xclip({"-t", "UTF8_STRING"})), QStringLiteral("截图"));
  EXPECT_EQ(xclip({"-t", "x-special/gnome-copied-files"}),
            "copy\n" + QUrl::fromLocalFile(source).toEncoded());
}

}  // namespace
}  // namespace norvalet::desktop

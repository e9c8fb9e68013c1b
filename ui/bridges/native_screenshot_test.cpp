/*
 * Drives NativeScreenshot against a fake channel host, a fake window and a fake clock, with a real
 * drafts store in a temporary folder. A test scripts the host's answer where it needs one, starts
 * the call through probe, which records the outcome, and then pumps time with finish until that
 * outcome is done. The checks read what the call left behind: the arguments the host received, the
 * window's log of hide, show and focus, and the files in the drafts folder. The answer has to be
 * scripted before the call starts.
 */
#include "ui/bridges/native_screenshot.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>

#include "testing/ui/fake_channel_host.h"
#include "testing/ui/fake_scheduler.h"
#include "testing/ui/fake_window_controller.h"
#include "testing/ui/png_test_util.h"
#include "testing/ui/qt_wait.h"
#include "testing/ui/task_probe.h"
#include "ui/composer/rich_composer_drafts.h"

namespace norvalet::ui {
namespace {

using testing::FakeChannelHost;

// Width and height differ, so the size check in the encodePng test would also notice swapped
// sides.
QByteArray somePng() { return testing::pngOf({3, 2}, Qt::green); }

// Member order matters: host is built on hub and drafts on a path inside dir. Destruction runs
// backwards, so drafts is gone before dir deletes its folder.
class NativeScreenshotTest : public ::testing::Test {
 protected:
  // Raw pointers into the fixture: a task started with them must be done before the test ends,
  // which is what finish waits for.
  NativeScreenshotLinks links() {
    return {hub.channel(kScreenshotChannelName), &window, &drafts, &scheduler};
  }
  template <typename T>
  void finish(const std::shared_ptr<testing::Outcome<T>>& outcome) {
    // Each poll moves the fake clock 10 ms, so the 180 ms wait before a grab passes after 18 polls
    // without real waiting. A failed ASSERT returns from finish only; the calling test goes on to
    // its own checks, and a done outcome may still hold an error.
    ASSERT_TRUE(ui::testing::waitUntil([&] {
      scheduler.advance(Millis(10));
      return outcome->done;
    }));
  }

  ChannelHub hub;
  FakeChannelHost host{hub};
  testing::FakeWindowController window;
  QTemporaryDir dir;
  RichComposerDrafts drafts{dir.filePath("drafts")};
  testing::FakeScheduler scheduler;
};

TEST_F(NativeScreenshotTest, HidesAroundACaptureAndStoresTheImage) {
  const QByteArray png = somePng();
  host.answer(kScreenshotChannelName, "capture", ChannelReply::success(ChannelValue(png)));
  // Without this the window counts as hidden and capture would not touch it, as the next test
  // shows.
  window.visible = true;
  auto outcome = testing::probe(NativeScreenshot::capture(links(), true));
  // Lets the task run as far as it can while the fake clock stands still. A channel call seen now
  // would mean the grab did not wait.
  ui::testing::settle();
  EXPECT_TRUE(host.calls().empty()) << "the grab waits for the window to leave the screen";
  scheduler.advance(kHideBeforeCapture);
  finish(outcome);
  ASSERT_TRUE(outcome->succeeded()) << outcome->errorMessage().toStdString();
  ASSERT_TRUE(outcome->value->has_value());
  // Two levels to unwrap: the outer one is the task's result, the inner one is the draft's path,
  // absent after a cancel.
  QFile stored(**outcome->value);
  ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
  // Equal bytes, not just an equal picture: the image is stored as it came, without another
  // encoding.
  EXPECT_EQ(stored.readAll(), png);
  EXPECT_EQ(window.log, (QStringList{"hide", "show", "focus"}));
}

TEST_F(NativeScreenshotTest, AnAlreadyHiddenWindowIsLeftAloneAndACancelStoresNothing) {
  // A success without a value is how the channel reports that the user cancelled; it is not an
  // error.
  host.answer(kScreenshotChannelName, "capture", ChannelReply::success());
  auto outcome = testing::probe(NativeScreenshot::capture(links(), true));
  finish(outcome);
  ASSERT_TRUE(outcome->succeeded());
  EXPECT_FALSE(outcome->value->has_value());
  // Hiding was asked for, but the window was not visible, so it must not be shown or focused
  // afterwards either.
  EXPECT_TRUE(window.log.isEmpty());
  // Holds as well when the folder was never created, since the listing of a missing folder is
  // empty.
  EXPECT_TRUE(QDir(drafts.folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(NativeScreenshotTest, AFailedCaptureStillShowsTheWindowAndPassesTheError) {
  host.answer(
      kScreenshotChannelName, "capture",
      ChannelReply::error("capture_failed", QStringLiteral("显示器设置已变化，请重新截图。")));
  window.visible = true;
  auto outcome = testing::probe(NativeScreenshot::capture(links(), true));
  finish(outcome);
  // Gives null when the task ended with another error or none, so it is checked before the code
  // and the message are read.
  const auto* failure = outcome->errorAs<ChannelFailure>();
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->code(), "capture_failed");
  EXPECT_EQ(failure->message(), QStringLiteral("显示器设置已变化，请重新截图。"));
  // The same log as after a good capture: the refusal must not leave the user without the main
  // window.
  EXPECT_EQ(window.log, (QStringList{"hide", "show", "focus"}));
}

TEST_F(NativeScreenshotTest, EditSendsTheBytesThemselves) {
  const QByteArray png = somePng();
  host.answer(kScreenshotChannelName, "edit", ChannelReply::success(ChannelValue(png)));
  auto outcome = testing::probe(NativeScreenshot::edit(links(), png));
  finish(outcome);
  ASSERT_TRUE(outcome->succeeded());
  EXPECT_TRUE(outcome->value->has_value());
  ASSERT_EQ(host.calls().size(), 1u);
  // The argument is the byte array alone, not a map with a "png" key as writeClipboard sends.
  EXPECT_EQ(host.calls()[0].arguments, ChannelValue(png));
}

TEST_F(NativeScreenshotTest, WriteClipboardSendsExactlyTheNamedKeys) {
  host.answer(kScreenshotChannelName, "writeClipboard", ChannelReply::success());
  // The bytes need not be an image: they are handed on without being decoded.
  finish(testing::probe(NativeScreenshot::writeClipboard(links(), "png")));
  finish(testing::probe(NativeScreenshot::writeClipboard(links(), "png", "t", "f", "/a.png")));
  finish(testing::probe(NativeScreenshot::writeFilesClipboard(links(), {"/a", "/b"})));
  ASSERT_EQ(host.calls().size(), 3u);
  // Text and fragment are sent as empty strings when not given, while a missing source path gets
  // no key at all: three keys here, four in the next call.
  EXPECT_EQ(host.calls()[0].arguments,
            ChannelValue(ChannelValue::Map{{"png", ChannelValue(QByteArray("png"))},
                                           {"text", ChannelValue(QString())},
                                           {"fragment", ChannelValue(QString())}}));
  EXPECT_EQ(host.calls()[1].arguments.asMap()->size(), 4u);
  EXPECT_EQ(host.calls()[2].arguments,
            ChannelValue(ChannelValue::Map{
                {"files", ChannelValue(ChannelValue::List{ChannelValue(QString("/a")),
                                                          ChannelValue(QString("/b"))})}}));
}

TEST_F(NativeScreenshotTest, AClipboardWithoutNativeSideIsAMarkedFailure) {
  // No answer is scripted, so the call meets a channel with nobody behind it. The failure's
  // notImplemented mark lets callers tell this from a refusal such as "capture_failed".
  auto outcome = testing::probe(NativeScreenshot::readClipboard(links()));
  finish(outcome);
  const auto* failure = outcome->errorAs<ChannelFailure>();
  ASSERT_NE(failure, nullptr);
  EXPECT_TRUE(failure->notImplemented());
}

TEST_F(NativeScreenshotTest, EncodePngReadsAFileOrFails) {
  const QString path = dir.filePath("x.png");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(somePng());
  // Closing flushes the bytes to disk; encodePng opens the path on its own and could otherwise
  // find a partial file.
  file.close();
  // Compares the decoded size because the PNG is encoded anew and its bytes may differ from the
  // file's.
  EXPECT_EQ(QImage::fromData(NativeScreenshot::encodePng(path)).size(), QSize(3, 2));
  EXPECT_THROW(NativeScreenshot::encodePng(dir.filePath("missing.png")), ImageReadError);
}

}  // namespace
}  // namespace norvalet::ui

/*
 * Checks the tiles and helpers of a message's media row, from picture boxes, placeholder lines,
 * file cards and voice waveforms to the stacked picture group and the dragging of files. The pure
 * helpers are compared with fixed numbers and texts, while the tiles are built as real widgets and
 * asked what they show or say. Files come from a temporary directory that lives as long as one
 * test. Decoding for a paint and the calls over the drag channel finish later, so those tests poll
 * until the result arrives. Time in the drag tests is a fake clock that moves only when a test
 * advances it.
 */
#include "ui/chat/media_bubbles.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFile>
#include <QMouseEvent>
#include <QTest>

#include "testing/support/temp_dir.h"
#include "testing/ui/accessibility_walk.h"
#include "testing/ui/fake_scheduler.h"
#include "testing/ui/png_test_util.h"
#include "testing/ui/qt_wait.h"
#include "ui/chat/native_file_drag.h"
#include "ui/engine/platform_channel.h"
#include "ui/icons/app_icon.h"

namespace norvalet::ui {
namespace {

class MediaBubblesTest : public ::testing::Test {
 protected:
  // The tiles draw glyphs from the icon set, so it has to load first; a fatal failure here keeps
  // the test body from running.
  void SetUp() override { ASSERT_TRUE(AppIconGlyphs::load().has_value()); }
  // Returns the path of a finished file: the QFile closes when it goes out of scope, so the bytes
  // are on disk before anyone reads them.
  QString write(const char* name, const QByteArray& bytes) {
    const QString path = QString::fromStdString((dir.path() / name).string());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  }
  testsupport::TempDir dir;
};

// The blob id is set before fill runs, so a test may replace it, and one that sets nothing still
// has "b1" to fall back on, as DragNames expects.
Shared<MessageAttachment> attachment(std::function<void(MessageAttachment&)> fill) {
  auto a = std::make_shared<MessageAttachment>();
  a->blobId = QStringLiteral("b1");
  fill(*a);
  return a;
}

TEST_F(MediaBubblesTest, ImageBoxes) {
  // The longer side becomes 220 and the other follows: 220 * 3000 / 4000 = 165. In the next case
  // 220 * 1000 / 4000 = 55 is raised to the least width of 80, and in the last 5.5 is raised to
  // the least height of 60. Small pictures are enlarged, and without dimensions the box is that of
  // a 4:3 picture.
  EXPECT_EQ(imageBoxSize(4000, 3000), QSize(220, 165));
  EXPECT_EQ(imageBoxSize(1000, 4000), QSize(80, 220));
  EXPECT_EQ(imageBoxSize(100, 100), QSize(220, 220));
  EXPECT_EQ(imageBoxSize(std::nullopt, std::nullopt), QSize(220, 165));
  EXPECT_EQ(imageBoxSize(4000, 100), QSize(220, 60));
}

TEST_F(MediaBubblesTest, ACorruptPictureFallsBackToItsThumbnailThenToThePlaceholder) {
  const QByteArray png = testing::pngOf(QSize(40, 30), Qt::red);
  // Half of the bytes keep the start of a real PNG but lose its end, so the file exists and looks
  // like a picture until it is decoded.
  const QString broken = write("broken.png", png.left(png.size() / 2));
  const QString thumb = write("thumb.png", png);
  ImageBubble good(attachment([&](MessageAttachment& a) {
                     a.localPath = broken;
                     a.thumbPath = thumb;
                   }),
                   {}, false);
  // The query decodes on the spot, so no event loop has to run before the answer is known.
  EXPECT_EQ(good.shownFile(), thumb);
  EXPECT_FALSE(good.decodeFailed());
  const QString brokenThumb = write("broken-thumb.png", png.left(20));
  ImageBubble bad(attachment([&](MessageAttachment& a) {
                    a.localPath = broken;
                    a.thumbPath = brokenThumb;
                  }),
                  {}, false);
  EXPECT_TRUE(bad.decodeFailed());
  EXPECT_EQ(bad.placeholderText(), QStringLiteral("这张图打不开"));
}

// A WebP photograph from a peer is decoded at its box's size and painted there, not the
// placeholder.
TEST_F(MediaBubblesTest, AWebPPictureIsPaintedInItsBox) {
  QImage photo(1200, 900, QImage::Format_RGB32);
  photo.fill(QColor(20, 160, 90));
  const QString path = QString::fromStdString((dir.path() / "photo.webp").string());
  ASSERT_TRUE(photo.save(path, "webp", 100));
  ImageBubble bubble(attachment([&](MessageAttachment& a) {
                       a.name = QStringLiteral("photo.webp");
                       a.width = 1200;
                       a.height = 900;
                       a.localPath = path;
                     }),
                     {}, false);
  bubble.resize(bubble.sizeHint());
  EXPECT_EQ(bubble.sizeHint(), QSize(220, 165));
  EXPECT_EQ(bubble.shownFile(), path);
  EXPECT_FALSE(bubble.decodeFailed());
  // The decode runs away from the event loop; the tile paints its picture once it is back.
  QColor centre;
  // Grabbing paints the tile, and that paint is what asks for the decode, so the condition both
  // starts the work and looks for its result. The point (110, 82) is the middle of the 220 by 165
  // box; the 8 steps of tolerance leave room for encoding and scaling.
  ASSERT_TRUE(testing::waitUntil([&] {
    centre = bubble.grab().toImage().pixelColor(110, 82);
    return std::abs(centre.green() - 160) <= 8 && std::abs(centre.red() - 20) <= 8;
  })) << centre.name().toStdString();
}

TEST_F(MediaBubblesTest, PlaceholderTexts) {
  const struct {
    const char* what;
    qint64 state;
    bool hasThumb;
    bool opening;
    const char16_t* text;
  } cases[] = {
      {"opening", 0, false, true, u"正在下载…"},
      {"failed", 3, false, false, u"图片下载失败，点击重试"},
      {"expired", 4, false, false, u"图片下载失败，点击重试"},
      {"a thumbnail on its way", 0, true, false, u"正在下载…"},
      {"nothing yet", 0, false, false, u"点击下载图片"},
  };
  // The download that is already running and the thumbnail still to come share one line, while
  // failed and expired share another.
  for (const auto& c : cases) {
    const auto a = attachment([&](MessageAttachment& m) {
      m.state = c.state;
      m.hasThumb = c.hasThumb;
    });
    EXPECT_EQ(imagePlaceholderText(*a, c.opening, false), QString::fromUtf16(c.text)) << c.what;
  }
}

TEST_F(MediaBubblesTest, FileCards) {
  const struct {
    const char* what;
    qint64 state;
    bool local;
    const char16_t* subtitle;
    bool reacts;
  } cases[] = {
      {"not downloaded", 0, false, u"2KB 未下载", true},
      {"downloading", 1, false, u"2KB 下载中…", false},
      {"ready", 0, true, u"2KB", true},
      {"failed", 3, false, u"2KB 下载失败，点击重试", true},
      {"expired", 4, false, u"已过期", false},
  };
  for (const auto& c : cases) {
    const auto a = attachment([&](MessageAttachment& m) {
      m.name = QStringLiteral("report.pdf");
      m.size = 2048;
      m.state = c.state;
      if (c.local) m.localPath = QStringLiteral("/tmp/report.pdf");
    });
    // The card is given an action in each case, so a false reacts() comes from the attachment's
    // state and not from a missing action.
    FileBubble card(
        a, [] {}, false);
    EXPECT_EQ(card.subtitle(), QString::fromUtf16(c.subtitle)) << c.what;
    EXPECT_EQ(card.reacts(), c.reacts) << c.what;
    EXPECT_EQ(card.accessibleName(),
              QStringLiteral("文件 report.pdf，") + QString::fromUtf16(c.subtitle));
  }
  EXPECT_EQ(fileDisplayName(*attachment([](MessageAttachment&) {})), QStringLiteral("未命名文件"));
}

TEST_F(MediaBubblesTest, VoiceWidthsAndLabels) {
  EXPECT_EQ(voiceBubbleWidth(0), 72);
  EXPECT_EQ(voiceSeconds(0), 0);
  // A length past a minute stops at the widest bubble, while the seconds still count on: 60500 ms
  // is 60.5 s and reads as 61.
  EXPECT_EQ(voiceBubbleWidth(60500), 198);
  EXPECT_EQ(voiceSeconds(60500), 61);
  EXPECT_EQ(voiceSeconds(1001), 2);
  VoiceBubble voice(attachment([](MessageAttachment& m) { m.durationMs = 12000; }), false, {},
                    false, false);
  EXPECT_EQ(voice.label(), QStringLiteral("12\""));
  EXPECT_EQ(voice.accessibleName(), QStringLiteral("语音 12 秒"));
}

TEST_F(MediaBubblesTest, WaveformSampling) {
  QByteArray samples(120, char(0));
  // The values climb from 0 to 238, which fits a byte read as unsigned. A width of 100 gives 100 /
  // 4 = 25 bars, and bar i takes sample i * 120 / 25: bar 1 reads sample 4, bar 24 reads sample
  // 115.
  for (int i = 0; i < 120; ++i) samples[i] = char(i * 2);
  const std::vector<WaveformBar> bars = waveformBars(samples, 100);
  ASSERT_EQ(bars.size(), 25u);
  for (int i = 0; i < 25; ++i) EXPECT_EQ(bars[static_cast<size_t>(i)].sample, i * 120 / 25);
  EXPECT_DOUBLE_EQ(bars[0].amplitude, 0.08) << "silence is drawn at the least height";
  EXPECT_TRUE(waveformBars(QByteArray(), 100).empty());
  // Three samples limit the bars to three although 25 would fit; a width of 1, less than one step
  // of 4 pixels, still gives one bar.
  EXPECT_EQ(waveformBars(QByteArray(3, char(255)), 100).size(), 3u);
  EXPECT_EQ(waveformBars(QByteArray(3, char(255)), 1).size(), 1u);
}

TEST_F(MediaBubblesTest, AGroupOfFiveStacksThreeAndSpreadsOnTheToggle) {
  std::vector<ImageBubble*> tiles;
  for (int i = 0; i < 5; ++i) {
    tiles.push_back(new ImageBubble(
        attachment([](MessageAttachment&) {}), [] {}, false));
  }
  std::vector<bool> reported;
  ImageGroup group(tiles, false, false, [&](bool expanded) { reported.push_back(expanded); });
  group.show();
  testing::settle();
  EXPECT_EQ(group.toggle()->text(), QStringLiteral("展开 5"));
  EXPECT_EQ(group.toggle()->accessibleName(), QStringLiteral("展开 5 张图片"));
  // isVisible() is true only once the parent is on screen too, which is why the group is shown and
  // settled before counting.
  int shown = 0;
  for (ImageBubble* tile : group.tiles()) shown += tile->isVisible() ? 1 : 0;
  EXPECT_EQ(shown, 1) << "only the top tile takes the pointer";
  QTest::mouseClick(group.toggle(), Qt::LeftButton);
  EXPECT_EQ(group.toggle()->text(), QStringLiteral("收起"));
  EXPECT_EQ(group.toggle()->accessibleName(), QStringLiteral("收起图片组"));
  for (ImageBubble* tile : group.tiles()) EXPECT_TRUE(tile->isVisible());
  // The callback ran once for the click, with the new state, and not while the group was being
  // built collapsed.
  EXPECT_EQ(reported, std::vector<bool>{true});
  EXPECT_EQ(testing::accessibilityFaults(&group), QStringList());
}

TEST_F(MediaBubblesTest, DragNames) {
  // The order of choice is the trimmed name, then the last part of the local path, backslashes
  // included, then the blob id.
  EXPECT_EQ(attachmentDragName(*attachment([](MessageAttachment& m) { m.name = " a.txt "; })),
            "a.txt");
  EXPECT_EQ(attachmentDragName(*attachment(
                [](MessageAttachment& m) { m.localPath = QStringLiteral("C:\\files\\b.txt"); })),
            "b.txt");
  EXPECT_EQ(attachmentDragName(*attachment([](MessageAttachment&) {})), "b1");
}

// A drag source on a plain widget, with the channel's calls counted.
struct DragFixture {
  explicit DragFixture(const QString& path) {
    // Plays the host's side of the channel: counts the call, keeps the path it carried and answers
    // with success or, when fail is set, with an error.
    channel.setHandler(
        ChannelSide::Host, [this](const ChannelCall& call, const ChannelResponder& responder) {
          ++calls;
          lastPath = call.arguments.value(QStringLiteral("path")).asText().value_or(QString());
          if (fail) {
            responder.error(QStringLiteral("prepare_failed"), QStringLiteral("x"));
          } else {
            responder.success(ChannelValue(true));
          }
        });
    // The scheduler is shared by the whole process, so the destructor has to take it back before
    // this clock is gone.
    NativeFileDrag::setSchedulerForTesting(&clock);
    source = NativeFileDragSource::attach(&tile, path, QStringLiteral("n"), &channel);
    tile.resize(300, 300);
    tile.show();
  }
  ~DragFixture() { NativeFileDrag::setSchedulerForTesting(nullptr); }
  void press(Qt::MouseButtons buttons, Qt::MouseButton button = Qt::LeftButton) {
    QMouseEvent event(QEvent::MouseButtonPress, QPointF(10, 10), tile.mapToGlobal(QPointF(10, 10)),
                      button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&tile, &event);
  }
  // The distance counts from the press at (10, 10) and not from the last move: moveBy(35) followed
  // by moveBy(36) is 36 pixels away, not 71.
  void moveBy(double dx, Qt::MouseButtons buttons = Qt::LeftButton) {
    const QPointF at(10 + dx, 10);
    QMouseEvent event(QEvent::MouseMove, at, tile.mapToGlobal(at), Qt::NoButton, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(&tile, &event);
  }

  // Members are destroyed in reverse order, so the tile goes before the channel and the clock that
  // its drag source was set up with.
  testing::FakeScheduler clock;
  PlatformChannel channel{QStringLiteral("drag")};
  QWidget tile;
  NativeFileDragSource* source = nullptr;
  int calls = 0;
  bool fail = false;
  QString lastPath;
};

TEST_F(MediaBubblesTest, ADragStartsOnceAt36PixelsWithThePrimaryButtonAlone) {
  const QString path = write("f.txt", "bytes");
  DragFixture drag(path);
  drag.press(Qt::LeftButton);
  drag.moveBy(35);
  EXPECT_EQ(drag.source->started(), 0);
  drag.moveBy(36);
  // Moving on after the start must not begin a second drag, so the count stays at 1.
  drag.moveBy(200);
  EXPECT_EQ(drag.source->started(), 1);
  EXPECT_TRUE(NativeFileDrag::dragging());
  ASSERT_TRUE(testing::waitUntil([&] { return drag.calls == 1; }));
  EXPECT_EQ(drag.lastPath, path);
  // Neither the right button alone nor both buttons together may start a drag; only the first
  // gesture is counted.
  drag.press(Qt::RightButton, Qt::RightButton);
  drag.moveBy(100, Qt::RightButton);
  drag.press(Qt::LeftButton | Qt::RightButton);
  drag.moveBy(100, Qt::LeftButton | Qt::RightButton);
  EXPECT_EQ(drag.source->started(), 1);
}

TEST_F(MediaBubblesTest, AMissingFileStartsNothingAndTheFlagFallsAfterAFailedCall) {
  const QString path = write("gone.txt", "x");
  DragFixture drag(path);
  // The file disappears after the source was attached, so the check that matters is the one made
  // when the drag would start.
  QFile::remove(path);
  drag.press(Qt::LeftButton);
  drag.moveBy(50);
  EXPECT_EQ(drag.source->started(), 0);
  EXPECT_EQ(NativeFileDragSource::attach(&drag.tile, std::nullopt, "n", &drag.channel), nullptr);
  const QString present = write("here.txt", "x");
  // This fixture puts its own clock in place of the first one's, so from here on only
  // failing.clock moves the drag's time.
  DragFixture failing(present);
  failing.fail = true;
  failing.press(Qt::LeftButton);
  failing.moveBy(40);
  ASSERT_TRUE(testing::waitUntil([&] { return failing.calls == 1; }));
  // Lets the error answer arrive before the clock moves; the flag then stays up for 300 ms, still
  // set at 299 and down one millisecond later.
  testing::settle();
  EXPECT_TRUE(NativeFileDrag::dragging());
  failing.clock.advance(Millis(299));
  EXPECT_TRUE(NativeFileDrag::dragging());
  failing.clock.advance(Millis(1));
  EXPECT_FALSE(NativeFileDrag::dragging());
}

}  // namespace
}  // namespace norvalet::ui

#include "ui/bridges/local_recognition.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "testing/support/tree_paths.h"
#include "testing/ui/fake_scheduler.h"
#include "ui/bridges/local_recognition_test_util.h"
#include "ui/bridges/ocr_layout.h"

namespace norvalet::ui {
namespace {

using testing::finishRecognition;
using testing::recognizeNow;
using testing::startRecognition;

const QString kTooLong = QStringLiteral("识别结果过长，请分段识别。");
const QString kBusy = QStringLiteral("正在识别，请稍候。");
const QString kCancelled = QStringLiteral("已取消");

// fake-recognition with a script per request, on the fake clock.
class LocalRecognitionTest : public ::testing::Test {
 protected:
  QString script(const QString& lines) { return m_scripts.write(lines); }
  LocalRecognitionOptions fake() {
    return {QString::fromUtf8(NORVALET_FAKE_RECOGNITION), kRecognitionTimeout, &m_clock};
  }

  testing::RecognitionScripts m_scripts;
  testing::FakeScheduler m_clock;
};

TEST_F(LocalRecognitionTest, ExitCodesGiveTheirTextsByKind) {
  const QString image = QStringLiteral("无法读取这张图片，请尝试 PNG 或 JPEG 图片。");
  const QString voice = QStringLiteral("无法读取这条语音，文件可能已损坏或格式不受支持。");
  const QString generic = QStringLiteral("识别失败，请重试。");
  struct Case {
    int exit;
    RecognitionKind kind;
    QString text;
  } cases[] = {
      {3, RecognitionKind::voice, QStringLiteral("识别组件不完整，请重新安装 Norvalet。")},
      {4, RecognitionKind::image, image},
      {4, RecognitionKind::imageLayout, image},
      {4, RecognitionKind::voice, voice},
      {4, RecognitionKind::playVoice, voice},
      {5, RecognitionKind::image,
       QStringLiteral("文件过大，请使用较小的图片或不超过 10 分钟的语音。")},
      {7, RecognitionKind::playVoice, QStringLiteral("无法播放语音，请检查音频输出设备。")},
      {2, RecognitionKind::image, generic},
      {6, RecognitionKind::voice, generic},
      {9, RecognitionKind::image, generic},
  };
  LocalRecognition recognition(fake());
  for (const Case& c : cases) {
    const QString path = script(QStringLiteral("stderr never shown\nexit %1\n").arg(c.exit));
    EXPECT_EQ(recognizeNow(recognition, path, c.kind), c.text) << c.exit;
  }
  EXPECT_EQ(recognizeNow(recognition, script("text  \ntext 你好 \n"), RecognitionKind::voice),
            QStringLiteral("ok:你好"));
}

TEST_F(LocalRecognitionTest, OutputUpToFourMebibytesIsKeptAndOneByteMoreIsRefused) {
  LocalRecognition recognition(fake());
  const QString exact =
      recognizeNow(recognition, script("bytes 4194304\n"), RecognitionKind::image);
  EXPECT_EQ(exact.size(), 3 + 4194304);
  EXPECT_EQ(recognizeNow(recognition, script("bytes 4194305\nhang\n"), RecognitionKind::image),
            kTooLong);
}

TEST_F(LocalRecognitionTest, TheTimeOutWinsOverTheKilledProgramsExit) {
  LocalRecognition recognition(fake());
  auto answer = startRecognition(recognition, script("hang\n"), RecognitionKind::voice);
  m_clock.advance(kRecognitionTimeout - Millis(1));
  EXPECT_FALSE(answer->done);
  m_clock.advance(Millis(1));
  EXPECT_EQ(finishRecognition(answer), QStringLiteral("识别超时，请尝试较短的语音或较小的图片。"));
  EXPECT_EQ(m_clock.pendingCount(), 0);
  EXPECT_FALSE(recognition.busy());
}

TEST_F(LocalRecognitionTest, BusyAndCancelledInstancesRefuseWithoutStarting) {
  LocalRecognition recognition(fake());
  auto first = startRecognition(recognition, script("hang\n"), RecognitionKind::image);
  EXPECT_EQ(recognizeNow(recognition, script("text second\n"), RecognitionKind::image), kBusy);
  recognition.cancel();
  EXPECT_EQ(finishRecognition(first), kCancelled);
  EXPECT_EQ(recognizeNow(recognition, script("text late\n"), RecognitionKind::image), kCancelled);
  EXPECT_EQ(m_clock.pendingCount(), 0);
}

TEST_F(LocalRecognitionTest, AMissingProgramAsksForAReinstall) {
  LocalRecognitionOptions options = fake();
  options.executable = m_scripts.filePath("no-such-program");
  LocalRecognition recognition(options);
  EXPECT_EQ(recognizeNow(recognition, script("text x\n"), RecognitionKind::image),
            QStringLiteral("无法启动识别组件，请重新安装 Norvalet。"));
  EXPECT_FALSE(recognition.busy());
}

TEST_F(LocalRecognitionTest, AnInstanceThatGoesKillsItsProgram) {
  auto recognition = std::make_unique<LocalRecognition>(fake());
  auto answer = startRecognition(*recognition, script("hang\n"), RecognitionKind::playVoice);
  recognition.reset();
  EXPECT_EQ(finishRecognition(answer), kCancelled);
}

#ifdef NORVALET_RECOGNITION
// The real program, a cold process per request.
class RealRecognition : public ::testing::Test {
 protected:
  static QString fixture(const char* name) {
    return QString::fromStdString(testsupport::SourceDir()) + "/recognizer/testdata/" + name;
  }
  LocalRecognition m_recognition{{QString::fromUtf8(NORVALET_RECOGNITION)}};
};

TEST_F(RealRecognition, ReadsTheLayoutOfALatinLine) {
  const QString answer =
      recognizeNow(m_recognition, fixture("latin_line.png"), RecognitionKind::imageLayout);
  ASSERT_TRUE(answer.startsWith("ok:")) << answer.toStdString();
  const OcrLayout layout = OcrLayout::parse(answer.mid(3));
  ASSERT_EQ(layout.lines().size(), 1);
  EXPECT_EQ(layout.lines()[0].text, "Morning trains run every hour");
  for (const QPointF& p : layout.lines()[0].points) {
    EXPECT_TRUE(p.x() >= 0 && p.x() <= layout.width() && p.y() >= 0 && p.y() <= layout.height())
        << p.x() << "," << p.y();
  }
}

TEST_F(RealRecognition, ReadsAChineseLineAndRefusesWhatIsNoImage) {
  EXPECT_EQ(recognizeNow(m_recognition, fixture("chinese_line.png"), RecognitionKind::image),
            QStringLiteral("ok:我们明天早上见面"));
  LocalRecognition again({QString::fromUtf8(NORVALET_RECOGNITION)});
  QTemporaryDir dir;
  QFile text(dir.filePath("not-an-image.png"));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("plain words");
  text.close();
  EXPECT_EQ(recognizeNow(again, text.fileName(), RecognitionKind::image),
            QStringLiteral("无法读取这张图片，请尝试 PNG 或 JPEG 图片。"));
}

// The speech models are not installed yet: a voice that decodes asks for a reinstall, and one
// that does not decode is told as such before any sound device is asked.
TEST_F(RealRecognition, VoiceAnswersThatTheInstallIsIncomplete) {
  const QString voice = QString::fromStdString(testsupport::SourceDir()) +
                        "/recognizer/voice/testdata/decoder_corpus/tone.m4a";
  EXPECT_EQ(recognizeNow(m_recognition, voice, RecognitionKind::voice),
            QStringLiteral("识别组件不完整，请重新安装 Norvalet。"));
  LocalRecognition play({QString::fromUtf8(NORVALET_RECOGNITION)});
  EXPECT_EQ(recognizeNow(play, fixture("latin_line.png"), RecognitionKind::playVoice),
            QStringLiteral("无法读取这条语音，文件可能已损坏或格式不受支持。"));
}
#else
TEST(RealRecognition, SkippedWithoutTheRecognizer) {
  GTEST_SKIP() << "the recognition program is not built (NORVALET_BUILD_RECOGNIZER is off)";
}
#endif

}  // namespace
}  // namespace norvalet::ui

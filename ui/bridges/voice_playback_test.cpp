#include "ui/bridges/voice_playback.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "testing/ui/fake_scheduler.h"
#include "testing/ui/qt_wait.h"
#include "ui/bridges/local_recognition_test_util.h"

namespace norvalet::ui {
namespace {

using testing::waitUntil;

// Voice files are fake-recognition scripts; every engine made is counted and kept.
class VoiceBridgeTest : public ::testing::Test {
 protected:
  QString script(const QString& lines) { return m_scripts.write(lines); }
  RecognitionFactory engines() {
    return [this] {
      auto engine = std::make_shared<LocalRecognition>(LocalRecognitionOptions{
          QString::fromUtf8(NORVALET_FAKE_RECOGNITION), kPlaybackTimeout, &m_clock});
      m_made.push_back(engine);
      return engine;
    };
  }
  // A file that arrives after delay on the fake clock, as a fetch would.
  VoicePlayback::PathSource later(QString path, Millis delay = Millis(0)) {
    return [this, path, delay]() -> QCoro::Task<QString> {
      co_await m_clock.sleep(delay);
      co_return path;
    };
  }
  VoiceTranscript::FilesSource files(QStringList paths) {
    return [paths]() -> QCoro::Task<QStringList> { co_return paths; };
  }
  bool engineRuns(size_t index) {
    return m_made.size() > index && m_made[index] && m_made[index]->busy();
  }

  testing::RecognitionScripts m_scripts;
  testing::FakeScheduler m_clock;
  std::vector<std::shared_ptr<LocalRecognition>> m_made;
  std::vector<QString> m_errors;
  VoicePlayback::ErrorSink errors() {
    return [this](const QString& message) { m_errors.push_back(message); };
  }
};

TEST_F(VoiceBridgeTest, TheSameKeyStopsAndAnotherKeyTakesOver) {
  VoicePlayback playback(engines());
  const QString hang = script("hang\n");
  playback.toggle("a", later(hang), errors());
  m_clock.runDue();
  ASSERT_TRUE(waitUntil([&] { return engineRuns(0); }));
  EXPECT_EQ(playback.playingKey(), "a");
  EXPECT_FALSE(playback.preparing());
  playback.toggle("a", later(hang), errors());
  EXPECT_FALSE(playback.playingKey());
  ASSERT_TRUE(waitUntil([&] { return !engineRuns(0); }));

  playback.toggle("a", later(hang), errors());
  m_clock.runDue();
  ASSERT_TRUE(waitUntil([&] { return engineRuns(1); }));
  playback.toggle("b", later(hang), errors());
  m_clock.runDue();
  ASSERT_TRUE(waitUntil([&] { return engineRuns(2) && !engineRuns(1); }));
  testing::settle();
  EXPECT_EQ(playback.playingKey(), "b");  // a's late end changed nothing
  playback.stop();
  ASSERT_TRUE(waitUntil([&] { return !engineRuns(2); }));
  EXPECT_TRUE(m_errors.empty());
}

TEST_F(VoiceBridgeTest, AStopDuringTheFetchPlaysNothing) {
  VoicePlayback playback(engines());
  QSignalSpy changes(&playback, &VoicePlayback::changed);
  playback.toggle("a", later(script("text played\n"), Millis(1000)), errors());
  EXPECT_TRUE(playback.preparing());
  playback.stop();
  m_clock.advance(Millis(1000));
  testing::settle();
  EXPECT_TRUE(m_made.empty());
  EXPECT_FALSE(playback.playingKey());
  EXPECT_EQ(changes.count(), 2);
}

TEST_F(VoiceBridgeTest, APlaybackFailureIsReportedOnceAndTheStateResets) {
  VoicePlayback playback(engines());
  playback.toggle("a", later(script("exit 7\n")), errors());
  m_clock.runDue();
  ASSERT_TRUE(waitUntil([&] { return !m_errors.empty() && !playback.playingKey(); }));
  EXPECT_EQ(m_errors, std::vector<QString>{QStringLiteral("无法播放语音，请检查音频输出设备。")});
  VoicePlayback::PathSource broken = []() -> QCoro::Task<QString> {
    throw std::runtime_error("fetch failed");
    co_return QString();
  };
  playback.toggle("b", broken, errors());
  ASSERT_TRUE(waitUntil([&] { return m_errors.size() == 2; }));
  EXPECT_EQ(m_errors.back(), QStringLiteral("语音读取失败，请重试。"));
}

TEST_F(VoiceBridgeTest, ADisposedPlaybackKillsItsProgramAndIsSilent) {
  VoicePlayback playback(engines());
  QSignalSpy changes(&playback, &VoicePlayback::changed);
  playback.toggle("a", later(script("hang\n")), errors());
  m_clock.runDue();
  ASSERT_TRUE(waitUntil([&] { return engineRuns(0); }));
  const int before = changes.count();
  playback.dispose();
  ASSERT_TRUE(waitUntil([&] { return !engineRuns(0); }));
  testing::settle();
  EXPECT_EQ(changes.count(), before);
  EXPECT_TRUE(m_errors.empty());
}

TEST_F(VoiceBridgeTest, TranscriptsJoinTheTextsAndAFailedRetryKeepsTheOldOne) {
  VoiceTranscript transcript(engines());
  transcript.transcribe(files({script("text first line\n"), script("text   \n")}));
  ASSERT_TRUE(waitUntil([&] { return !transcript.running(); }));
  EXPECT_EQ(transcript.text(), "first line");
  EXPECT_FALSE(transcript.error());

  transcript.transcribe(files({script("exit 4\n")}));
  ASSERT_TRUE(waitUntil([&] { return !transcript.running(); }));
  EXPECT_EQ(transcript.text(), "first line");
  EXPECT_EQ(transcript.error(), QStringLiteral("无法读取这条语音，文件可能已损坏或格式不受支持。"));

  transcript.transcribe(files({}));
  ASSERT_TRUE(waitUntil([&] { return !transcript.running(); }));
  EXPECT_EQ(transcript.error(), QStringLiteral("语音不可用，请重新下载。"));
}

TEST_F(VoiceBridgeTest, ADisposedTranscriptKillsItsProgramAndIsSilent) {
  VoiceTranscript transcript(engines());
  QSignalSpy changes(&transcript, &VoiceTranscript::changed);
  transcript.transcribe(files({script("hang\n")}));
  ASSERT_TRUE(waitUntil([&] { return engineRuns(0); }));
  transcript.dispose();
  ASSERT_TRUE(waitUntil([&] { return !engineRuns(0); }));
  testing::settle();
  EXPECT_EQ(changes.count(), 1);  // running, and nothing after
  EXPECT_FALSE(transcript.text());
  EXPECT_FALSE(transcript.error());
}

}  // namespace
}  // namespace norvalet::ui

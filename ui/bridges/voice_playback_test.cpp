/*
 * Tests the states of VoicePlayback with a fake clock for the file's arrival and scripts run in
 * place of the recognition program. Fake time moves only when a test moves it, while the programs
 * start and end in real time, so their state is polled with waitUntil. Engines are numbered in the
 * order they are made, which lets a test tell an old run from the new one.
 */
#include "ui/bridges/voice_playback.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "testing/ui/qt_wait.h"
#include "ui/bridges/local_recognition_test_util.h"

namespace norvalet::ui {
namespace {

using testing::waitUntil;

// Voice files are fake-recognition scripts; every engine made is counted and kept.
class VoicePlaybackTest : public ::testing::Test {
 protected:
  QString script(const QString& lines) { return m_scripts.write(lines); }
  // A file that arrives after delay on the fake clock, as a fetch would.
  VoicePlayback::PathSource later(QString path, Millis delay = Millis(0)) {
    // The wait is on the fake clock, so after toggle a test calls runDue or advance to let the
    // path through.
    return [this, path, delay]() -> QCoro::Task<QString> {
      co_await m_engines.clock().sleep(delay);
      co_return path;
    };
  }
  bool engineRuns(size_t index) { return m_engines.runs(index); }
  VoicePlayback::ErrorSink errors() {
    return [this](const QString& message) { m_errors.push_back(message); };
  }

  testing::RecognitionScripts m_scripts;
  testing::FakeEngines m_engines;
  // Refers into m_engines and so has to be declared after it.
  testing::FakeScheduler& m_clock = m_engines.clock();
  std::vector<QString> m_errors;
};

TEST_F(VoicePlaybackTest, TheSameKeyStopsAndAnotherKeyTakesOver) {
  VoicePlayback playback(m_engines.factory(kPlaybackTimeout));
  const QString hang = script("hang\n");
  playback.toggle("a", later(hang), errors());
  m_clock.runDue();
  ASSERT_TRUE(waitUntil([&] { return engineRuns(0); }));
  EXPECT_EQ(playback.playingKey(), "a");
  EXPECT_FALSE(playback.preparing());
  // Toggling the playing key stops it. The key is cleared at once; the program needs a moment to
  // end, hence the wait below.
  playback.toggle("a", later(hang), errors());
  EXPECT_FALSE(playback.playingKey());
  ASSERT_TRUE(waitUntil([&] { return !engineRuns(0); }));

  playback.toggle("a", later(hang), errors());
  m_clock.runDue();
  // Index 1, because playing the same key again makes a new engine.
  ASSERT_TRUE(waitUntil([&] { return engineRuns(1); }));
  playback.toggle("b", later(hang), errors());
  m_clock.runDue();
  // Taking over means both: the new program runs and the old one has ended.
  ASSERT_TRUE(waitUntil([&] { return engineRuns(2) && !engineRuns(1); }));
  // Gives the overtaken run time to finish, so that a wrong reset by it would show in the next
  // check.
  testing::settle();
  EXPECT_EQ(playback.playingKey(), "b");  // a's late end changed nothing
  playback.stop();
  ASSERT_TRUE(waitUntil([&] { return !engineRuns(2); }));
  // Stopping is not a failure, so nothing is reported for any of the three runs.
  EXPECT_TRUE(m_errors.empty());
}

TEST_F(VoicePlaybackTest, AStopDuringTheFetchPlaysNothing) {
  VoicePlayback playback(m_engines.factory(kPlaybackTimeout));
  QSignalSpy changes(&playback, &VoicePlayback::changed);
  playback.toggle("a", later(script("text played\n"), Millis(1000)), errors());
  EXPECT_TRUE(playback.preparing());
  playback.stop();
  // The file arrives after the stop. The run finds its generation outdated and returns before an
  // engine is made.
  m_clock.advance(Millis(1000));
  testing::settle();
  EXPECT_EQ(m_engines.made(), 0u);
  EXPECT_FALSE(playback.playingKey());
  // One signal for entering the preparing state and one for the stop; the late file adds none.
  EXPECT_EQ(changes.count(), 2);
}

TEST_F(VoicePlaybackTest, APlaybackFailureIsReportedOnceAndTheStateResets) {
  VoicePlayback playback(m_engines.factory(kPlaybackTimeout));
  playback.toggle("a", later(script("exit 7\n")), errors());
  m_clock.runDue();
  ASSERT_TRUE(waitUntil([&] { return !m_errors.empty() && !playback.playingKey(); }));
  // The message is the one carried by the engine's RecognitionFailure, passed on unchanged, and it
  // is reported once.
  EXPECT_EQ(m_errors, std::vector<QString>{QStringLiteral("无法播放语音，请检查音频输出设备。")});
  VoicePlayback::PathSource broken = []() -> QCoro::Task<QString> {
    throw std::runtime_error("fetch failed");
    // Makes the lambda a coroutine, so the exception is kept in the task and comes out where
    // toggle awaits the path.
    co_return QString();
  };
  playback.toggle("b", broken, errors());
  // This error is no RecognitionFailure, so toggle falls back to its general text.
  ASSERT_TRUE(waitUntil([&] { return m_errors.size() == 2; }));
  EXPECT_EQ(m_errors.back(), QStringLiteral("语音读取失败，请重试。"));
}

TEST_F(VoicePlaybackTest, ADisposedPlaybackKillsItsProgramAndIsSilent) {
  VoicePlayback playback(m_engines.factory(kPlaybackTimeout));
  QSignalSpy changes(&playback, &VoicePlayback::changed);
  playback.toggle("a", later(script("hang\n")), errors());
  m_clock.runDue();
  ASSERT_TRUE(waitUntil([&] { return engineRuns(0); }));
  // Taken once the program runs, when the signals for preparing and playing are already counted.
  const int before = changes.count();
  playback.dispose();
  ASSERT_TRUE(waitUntil([&] { return !engineRuns(0); }));
  testing::settle();
  // Neither dispose nor the end of the killed run may emit changed.
  EXPECT_EQ(changes.count(), before);
  EXPECT_TRUE(m_errors.empty());
}

}  // namespace
}  // namespace norvalet::ui

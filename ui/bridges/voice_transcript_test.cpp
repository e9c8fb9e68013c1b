/*
 * Drives VoiceTranscript with scripted fake engines and waits for running() or the engine to
 * change, since transcribe() can return before its work is done. One test follows text and errors
 * across three runs on the same object, the other disposes a transcript in mid-run.
 */
#include "ui/bridges/voice_transcript.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "testing/ui/qt_wait.h"
#include "ui/bridges/local_recognition_test_util.h"

namespace norvalet::ui {
namespace {

using testing::waitUntil;

// Voice files are fake-recognition scripts.
class VoiceTranscriptTest : public ::testing::Test {
 protected:
  QString script(const QString& lines) { return m_scripts.write(lines); }
  bool engineRuns(size_t index) { return m_engines.runs(index); }

  testing::RecognitionScripts m_scripts;
  testing::FakeEngines m_engines;
};

TEST_F(VoiceTranscriptTest, TranscriptsJoinTheTextsAndAFailedRetryKeepsTheOldOne) {
  VoiceTranscript transcript(m_engines.factory());
  // The blank second text must add nothing, not even a trailing line feed.
  transcript.transcribe(testing::filesNow({script("text first line\n"), script("text   \n")}));
  ASSERT_TRUE(waitUntil([&] { return !transcript.running(); }));
  EXPECT_EQ(transcript.text(), "first line");
  EXPECT_FALSE(transcript.error());

  transcript.transcribe(testing::filesNow({script("exit 4\n")}));
  ASSERT_TRUE(waitUntil([&] { return !transcript.running(); }));
  EXPECT_EQ(transcript.text(), "first line");
  EXPECT_EQ(transcript.error(), QStringLiteral("无法读取这条语音，文件可能已损坏或格式不受支持。"));

  // An empty file list is an error of its own and replaces the one left by the previous run.
  transcript.transcribe(testing::filesNow({}));
  ASSERT_TRUE(waitUntil([&] { return !transcript.running(); }));
  EXPECT_EQ(transcript.error(), QStringLiteral("语音不可用，请重新下载。"));
}

TEST_F(VoiceTranscriptTest, ADisposedTranscriptKillsItsProgramAndIsSilent) {
  VoiceTranscript transcript(m_engines.factory());
  QSignalSpy changes(&transcript, &VoiceTranscript::changed);
  transcript.transcribe(testing::filesNow({script("hang\n")}));
  // Disposing before the program runs would leave nothing to kill, and the wait below would prove
  // nothing.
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

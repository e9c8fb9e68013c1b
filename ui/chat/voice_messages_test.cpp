/*
 * Drives VoiceMessages against fake engines whose behaviour is written in small script files. The
 * fixture builds messages whose blob ids lead to those scripts, and the tests then watch engine
 * runs, collected errors and the card's text. Engines start and stop asynchronously, so each check
 * on a run waits for its condition first.
 */
#include "ui/chat/voice_messages.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include "testing/ui/qt_wait.h"
#include "ui/bridges/local_recognition_test_util.h"
#include "ui/bridges/voice_files_test_util.h"
#include "ui/chat/voice_transcript_card.h"

namespace norvalet::ui {
namespace {

using testing::waitUntil;

// Voice messages whose audio files are fake-recognition scripts the device holds.
class VoiceMessagesTest : public ::testing::Test {
 protected:
  // Ids count up from the message id: voice("m", two scripts) gives "m-blob-0" and "m-blob-1". The
  // number is read before the attachment is appended.
  MessageSummary voice(const QString& msgId, const QStringList& scripts) {
    MessageSummary message;
    message.msgId = msgId;
    message.kind = QStringLiteral("voice");
    for (const QString& lines : scripts) {
      auto attachment = std::make_shared<MessageAttachment>();
      attachment->blobId = msgId + "-blob-" + QString::number(message.attachments.size());
      // The held entry is the path of a script file, which rewrite later opens by the same blob
      // id.
      m_core.held[attachment->blobId] = m_scripts.write(lines);
      message.attachments.push_back(attachment);
    }
    return message;
  }
  // Rewrites what the program will do with a message's first file.
  void rewrite(const MessageSummary& message, const QString& lines) {
    QFile file(m_core.held[message.attachments.front()->blobId]);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(lines.toUtf8());
  }
  VoiceMessages::Engines engines() {
    // Playback comes first, as Engines declares it. Both factories count in m_engines, so made()
    // and runs(i) number playbacks and transcripts together in the order they were made.
    return {m_engines.factory(kPlaybackTimeout), m_engines.factory()};
  }

  testing::RecognitionScripts m_scripts;
  testing::FakeAttachments m_core;
  testing::FakeEngines m_engines;
  std::vector<QString> m_errors;
  VoicePlayback::ErrorSink errors() {
    return [this](const QString& message) { m_errors.push_back(message); };
  }
};

TEST_F(VoiceMessagesTest, OneMessagePlaysAtATimeByItsVoicesKey) {
  VoiceMessages voices(m_core.actions(), engines());
  QSignalSpy changes(&voices, &VoiceMessages::playbackChanged);
  const MessageSummary a = voice("a", {"hang\n"}), b = voice("b", {"hang\n"});
  EXPECT_EQ(voiceKeyOf(a), "a-blob-0");

  voices.togglePlayback(a, errors());
  ASSERT_TRUE(waitUntil([&] { return m_engines.runs(0); }));
  EXPECT_TRUE(voices.isPlaying(a));
  EXPECT_FALSE(voices.isPlaying(b));
  voices.togglePlayback(b, errors());
  // Engine 1 running is not enough: engine 0 must also have ended, or two voices would play at
  // once.
  ASSERT_TRUE(waitUntil([&] { return m_engines.runs(1) && !m_engines.runs(0); }));
  EXPECT_TRUE(voices.isPlaying(b));
  EXPECT_FALSE(voices.isPlaying(a));
  voices.togglePlayback(b, errors());
  ASSERT_TRUE(waitUntil([&] { return !m_engines.runs(1); }));
  EXPECT_FALSE(voices.isPlaying(b));
  EXPECT_GE(changes.count(), 4);

  MessageSummary silent;
  silent.msgId = "c";
  voices.togglePlayback(silent, errors());
  EXPECT_EQ(m_errors, std::vector<QString>{QStringLiteral("语音不可用，请重新下载。")});
  // Still the two engines of a and b: a message without attachments fails before an engine is
  // asked for.
  EXPECT_EQ(m_engines.made(), 2u);
}

TEST_F(VoiceMessagesTest, ATranscriptIsMadeOnceAndItsCardRetries) {
  VoiceMessages voices(m_core.actions(), engines());
  const MessageSummary message = voice("m", {"exit 4\n", "text 第二段\n"});
  EXPECT_EQ(voices.transcriptOf("m"), nullptr);
  QWidget bubble;
  EXPECT_EQ(voices.cardFor(message, &bubble), nullptr);

  VoiceTranscript& transcript = voices.transcribe(message);
  EXPECT_EQ(voices.transcriptOf("m"), &transcript);
  EXPECT_EQ(&voices.transcribe(message), &transcript);  // running: left to finish
  ASSERT_TRUE(waitUntil([&] { return !transcript.running(); }));
  // Two requests but one engine, since the second found the transcript running.
  EXPECT_EQ(m_engines.made(), 1u);

  VoiceTranscriptCard* card = voices.cardFor(message, &bubble);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->parentWidget(), &bubble);
  EXPECT_EQ(card->shownText(), QStringLiteral("无法读取这条语音，文件可能已损坏或格式不受支持。"));
  bubble.show();
  ASSERT_TRUE(card->retryButton()->isVisible());
  // The card's retry holds blob ids, not contents, so a new script under the same id changes what
  // the retry gets.
  rewrite(message, "text 第一段\n");
  QTest::mouseClick(card->retryButton(), Qt::LeftButton);
  // running() is false after the failed run too, so the wait also asks for a text.
  ASSERT_TRUE(waitUntil([&] { return !transcript.running() && transcript.text(); }));
  EXPECT_EQ(card->shownText(), QStringLiteral("第一段\n第二段"));
}

TEST_F(VoiceMessagesTest, AViewThatGoesKillsWhatRunsAndLeavesItsCardsQuiet) {
  auto voices = std::make_unique<VoiceMessages>(m_core.actions(), engines());
  const MessageSummary message = voice("m", {"hang\n"});
  voices->togglePlayback(voice("p", {"hang\n"}), errors());
  voices->transcribe(message);
  QWidget bubble;
  // The card is a child of bubble, so it is still there to be pressed after voices is gone.
  VoiceTranscriptCard* card = voices->cardFor(message, &bubble);
  // Both must be seen running before the reset, or their absence afterwards would prove nothing.
  ASSERT_TRUE(waitUntil([&] { return m_engines.runs(0) && m_engines.runs(1); }));
  voices.reset();
  ASSERT_TRUE(waitUntil([&] { return !m_engines.runs(0) && !m_engines.runs(1); }));
  testing::settle();
  // An error reported by the killed playback would have been collected here.
  EXPECT_TRUE(m_errors.empty());
  QTest::mouseClick(card->retryButton(), Qt::LeftButton);  // hidden, and nothing behind it
  EXPECT_EQ(m_engines.made(), 2u);
}

}  // namespace
}  // namespace norvalet::ui

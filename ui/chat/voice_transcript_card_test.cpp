/*
 * Checks what the card shows for each outcome of a transcript: not started, running, finished with
 * or without text, and failed. Scripts stand behind the fake engines, and one further test runs
 * the real program when the build provides its path. The tests connect card and transcript
 * directly, with a plain lambda as the retry. They show the card before checking the button,
 * because visibility depends on the parent too.
 */
#include "ui/chat/voice_transcript_card.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QTest>

#include "testing/support/tree_paths.h"
#include "testing/ui/accessibility_walk.h"
#include "testing/ui/qt_wait.h"
#include "ui/bridges/local_recognition_test_util.h"

namespace norvalet::ui {
namespace {

using testing::waitUntil;

const QString kIncomplete = QStringLiteral("识别组件不完整，请重新安装 Norvalet。");

// A card under a bubble-wide column, over fake-recognition scripts.
class VoiceTranscriptCardTest : public ::testing::Test {
 protected:
  QString script(const QString& lines) { return m_scripts.write(lines); }
  void show(VoiceTranscriptCard& card) {
    // The height is worked out for the same 260 px the card is given, so wrapped text fits.
    card.resize(260, card.heightForWidth(260));
    card.show();
  }
  QLabel* body(VoiceTranscriptCard& card) {
    for (QLabel* label : card.findChildren<QLabel*>()) {
      // The caption is a QLabel as well, so the body is recognised by carrying the shown text.
      if (label->text() == card.shownText()) return label;
    }
    return nullptr;
  }
  bool retryShown(VoiceTranscriptCard& card) { return card.retryButton()->isVisible(); }
  // For a person to look at: the card in the build folder's "screenshots".
  void shoot(VoiceTranscriptCard& card, const QString& name) {
    const QString dir =
        QString::fromStdString(testsupport::BinaryDir()) + QStringLiteral("/screenshots");
    // Creates the folder when absent; saving a picture does not.
    QDir().mkpath(dir);
    card.resize(260, card.heightForWidth(260));
    EXPECT_TRUE(card.grab().save(dir + "/voice-transcript-card-" + name + ".png"));
  }

  testing::RecognitionScripts m_scripts;
  testing::FakeEngines m_engines;
};

TEST_F(VoiceTranscriptCardTest, ShowsEachStateOfItsTranscript) {
  VoiceTranscript transcript(m_engines.factory());
  int retries = 0;
  VoiceTranscriptCard card(&transcript, [&] { ++retries; });
  show(card);
  EXPECT_EQ(card.shownText(), QStringLiteral("未识别到语音内容。"));  // before any run
  EXPECT_FALSE(retryShown(card));

  transcript.transcribe(testing::filesNow({script("hang\n")}));
  // No wait before this check: transcribe has to report the running state before it returns.
  EXPECT_EQ(card.shownText(), QStringLiteral("正在转文字…"));
  EXPECT_FALSE(retryShown(card));
  // The script hangs, so disposing is what ends the run; the wait then confirms that its engine
  // stopped.
  transcript.dispose();
  ASSERT_TRUE(waitUntil([&] { return !m_engines.runs(0); }));

  // The first case covers two things: tags stay literal text, and a second file that yields only
  // blanks adds no empty line. The second joins two files with a line break. The third is a
  // success with nothing in it, so it shows the notice with neither selection nor retry.
  struct Case {
    QStringList scripts;
    QString shown;
    bool selectable;
  } cases[] = {
      {{"text 明天 <b>见</b>\n", "text   \n"}, QStringLiteral("明天 <b>见</b>"), true},
      {{"text 第一段\n", "text 第二段\n"}, QStringLiteral("第一段\n第二段"), true},
      {{"text  \n"}, QStringLiteral("未识别到语音内容。"), false},
  };
  for (const Case& c : cases) {
    // Each case gets its own transcript, so no text or error carries over. The card is declared
    // after it and is therefore destroyed first.
    VoiceTranscript done(m_engines.factory());
    VoiceTranscriptCard shown(&done, {});
    show(shown);
    QStringList files;
    for (const QString& lines : c.scripts) files << script(lines);
    done.transcribe(testing::filesNow(files));
    ASSERT_TRUE(waitUntil([&] { return !done.running(); }));
    EXPECT_EQ(shown.shownText(), c.shown);
    EXPECT_FALSE(retryShown(shown));
    QLabel* label = body(shown);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->textInteractionFlags().testFlag(Qt::TextSelectableByMouse), c.selectable)
        << c.shown.toStdString();
    // The first two cases both match and write the same file name, so the picture that stays is
    // the second one's.
    if (c.scripts.size() == 2 && c.selectable) shoot(shown, "text");
  }
  EXPECT_EQ(retries, 0);
}

TEST_F(VoiceTranscriptCardTest, AFailedRetryShowsTheErrorWithRetryAndKeepsTheText) {
  VoiceTranscript transcript(m_engines.factory());
  QStringList next = {script("text 先到的文字\n")};
  // next is captured by reference, so assigning to it later changes what both a direct call and
  // the card's button will run.
  const auto run = [&] { transcript.transcribe(testing::filesNow(next)); };
  VoiceTranscriptCard card(&transcript, run);
  show(card);
  run();
  ASSERT_TRUE(waitUntil([&] { return !transcript.running(); }));
  EXPECT_EQ(card.shownText(), QStringLiteral("先到的文字"));

  next = {script("exit 4\n")};
  run();
  ASSERT_TRUE(waitUntil([&] { return !transcript.running(); }));
  EXPECT_EQ(card.shownText(), QStringLiteral("无法读取这条语音，文件可能已损坏或格式不受支持。"));
  // The transcript holds error and text at once here; the card shows just the error.
  EXPECT_EQ(transcript.text(), QStringLiteral("先到的文字"));
  ASSERT_TRUE(retryShown(card));
  EXPECT_EQ(card.retryButton()->text(), QStringLiteral("重试"));
  EXPECT_TRUE(testing::accessibilityFaults(&card).isEmpty())
      << testing::accessibilityFaults(&card).join("; ").toStdString();

  // The press on the button runs the bubble's retry, which succeeds this time.
  next = {script("text 重试后的文字\n")};
  QTest::mouseClick(card.retryButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !transcript.running(); }));
  EXPECT_EQ(card.shownText(), QStringLiteral("重试后的文字"));
  EXPECT_FALSE(retryShown(card));
}

#ifdef NORVALET_RECOGNITION
// A recorded voice through the real program, which has no speech model installed.
TEST_F(VoiceTranscriptCardTest, TheRealProgramsAnswerForARecordingIsShownWithRetry) {
  VoiceTranscript transcript([] {
    // The factory makes a new LocalRecognition on each call, pointed at the program whose path the
    // build defines.
    return std::make_shared<LocalRecognition>(
        LocalRecognitionOptions{QString::fromUtf8(NORVALET_RECOGNITION)});
  });
  const QString recording = QString::fromStdString(testsupport::SourceDir()) +
                            "/recognizer/voice/testdata/decoder_corpus/tone.m4a";
  VoiceTranscriptCard card(&transcript, {});
  show(card);
  transcript.transcribe(testing::filesNow({recording}));
  // The real process gets up to 120 s in place of the helper's default wait.
  ASSERT_TRUE(waitUntil([&] { return !transcript.running(); }, 120'000));
  EXPECT_EQ(card.shownText(), kIncomplete);
  EXPECT_TRUE(retryShown(card));
  shoot(card, "error");
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(0x22, 0x22, 0x22));
  dark.setColor(QPalette::WindowText, QColor(0xE1, 0xE1, 0xE5));
  // Setting the palette sends the card a palette change, which recolours caption and button before
  // the second picture.
  card.setPalette(dark);
  // The card itself paints just a faint tint, so the dark window colour has to be filled in behind
  // it.
  card.setAutoFillBackground(true);
  shoot(card, "error-dark");
}
#else
// Keeps a visible skipped entry in the results when the build has no recognition program.
TEST(VoiceTranscriptCardReal, SkippedWithoutTheRecognizer) {
  GTEST_SKIP() << "the recognition program is not built (NORVALET_BUILD_RECOGNIZER is off)";
}
#endif

}  // namespace
}  // namespace norvalet::ui

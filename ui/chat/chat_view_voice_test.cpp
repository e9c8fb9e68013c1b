// A voice message's transcript in the chat view: the card under the bubble and its row's height.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFile>
#include <QTest>

#include "testing/ui/fake_scheduler.h"
#include "testing/ui/qt_wait.h"
#include "ui/bridges/local_recognition_test_util.h"
#include "ui/bridges/voice_files_test_util.h"
#include "ui/chat/attachment_hosts.h"
#include "ui/chat/chat_view.h"
#include "ui/chat/message_bubble.h"
#include "ui/chat/message_list.h"
#include "ui/chat/message_row.h"
#include "ui/chat/voice_messages.h"
#include "ui/chat/voice_transcript_card.h"
#include "ui/icons/app_icon.h"

namespace norvalet::ui {
namespace {

using testing::waitUntil;

constexpr qint64 kVoiceSentMillis = 1'767'600'000'000;

// Shows one voice message, v1, whose attachment b1 is a script that steers the fake recognition:
// "hang" leaves a run without a result, "text ..." gives it one. A test chooses the next outcome
// by rewriting that file.
class ChatViewVoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(AppIconGlyphs::load().has_value());
    auto conversation = std::make_shared<ConversationSummary>();
    conversation->convId = QStringLiteral("c1");
    conversation->title = QStringLiteral("甲");
    state.chat().setConversations(makeList(std::vector<Shared<ConversationSummary>>{conversation}));
    state.chat().selectConversation(QStringLiteral("c1"));
    // Only the two actions that find and fetch an attachment's file come from the fake; the other
    // slots stay as they are.
    const AppActions files = m_core.actions();
    state.actions().attachmentLocalPath = files.attachmentLocalPath;
    state.actions().fetchAttachment = files.fetchAttachment;

    auto voice = std::make_shared<MessageSummary>();
    voice->msgId = QStringLiteral("v1");
    voice->kind = QStringLiteral("voice");
    voice->senderUserId = QStringLiteral("u1");
    voice->senderName = QStringLiteral("甲");
    voice->state = MessageState::delivered;
    voice->sentAt = timeFromMillis(kVoiceSentMillis);
    auto attachment = std::make_shared<MessageAttachment>();
    attachment->blobId = QStringLiteral("b1");
    attachment->durationMs = 4000;
    voice->attachments = {attachment};
    // The same path is kept twice: as the file behind blob b1 and in m_script, so that rewrite()
    // changes what the next run reads.
    m_core.held["b1"] = m_script = m_scripts.write("hang\n");
    m_voice = voice;
    state.chat().setMessages(makeList(std::vector<Shared<MessageSummary>>{voice}));

    auto hosts = std::make_shared<AttachmentHosts>();
    hosts->voiceEngines = m_engines.factory();
    // The hosts are in place on the window before the view is built as its child, so they are
    // there whenever the view first needs them.
    AttachmentHostsScope::install(&m_window, hosts);
    m_view = new ChatView(state, nullptr, QStringLiteral("c1"), clock, &m_window);
    m_window.resize(919, 803);
    m_view->resize(919, 803);
    m_window.show();
    testing::settle();
  }

  // Looks the bubble up afresh on each call, so a rebuilt row does not leave a test with an old
  // pointer. Null while the row is not built.
  MessageBubble* bubble() {
    QWidget* row = m_view->list()->builtRow(QStringLiteral("v1"));
    return row ? row->findChild<MessageBubble*>() : nullptr;
  }
  VoiceTranscriptCard* card() {
    MessageBubble* shown = bubble();
    return shown ? dynamic_cast<VoiceTranscriptCard*>(shown->transcript()) : nullptr;
  }
  int rowHeight() { return m_view->list()->builtRow(QStringLiteral("v1"))->height(); }
  // Truncating matters when the new script is shorter than the old one. The QFile closes at the
  // end of the function, so its content is on disk before the next run starts.
  void rewrite(const QString& lines) {
    QFile file(m_script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(lines.toUtf8());
  }

  // The window comes after the state, the clock and the fakes and is destroyed before them, taking
  // the view with it.
  testing::FakeScheduler clock;
  AppState state{clock};
  testing::RecognitionScripts m_scripts;
  testing::FakeAttachments m_core;
  testing::FakeEngines m_engines;
  QString m_script;
  Shared<MessageSummary> m_voice;
  QWidget m_window;
  ChatView* m_view = nullptr;
};

TEST_F(ChatViewVoiceTest, TranscribingShowsTheCardsStatesUnderTheBubbleAndTheRowFollows) {
  ASSERT_NE(bubble(), nullptr);
  EXPECT_EQ(bubble()->transcript(), nullptr);
  // The height without a card is the measure for the growth checked below.
  const int bare = rowHeight();

  m_view->transcribeVoice(*m_voice);
  testing::settle();
  ASSERT_NE(card(), nullptr);
  EXPECT_TRUE(card()->isVisible());
  EXPECT_EQ(card()->shownText(), QStringLiteral("正在转文字…"));
  EXPECT_GT(card()->geometry().top(), bubble()->media()->geometry().bottom());
  const int running = rowHeight();
  EXPECT_GT(running, bare);

  // The recognition gives up after its time-out: the failure with its retry.
  ASSERT_TRUE(waitUntil([&] { return m_engines.runs(0); }));
  // The engines run on a clock of their own, apart from the fixture's. The time is moved on only
  // when the first engine is running, and by one millisecond more than the limit, so that the
  // time-out has surely passed.
  m_engines.clock().advance(kRecognitionTimeout + Millis(1));
  ASSERT_TRUE(waitUntil([&] { return card()->retryButton()->isVisible(); }));
  EXPECT_EQ(card()->shownText(), QStringLiteral("识别超时，请尝试较短的语音或较小的图片。"));

  // The retry transcribes the same message again, in the same card; a long text grows the row.
  VoiceTranscriptCard* same = card();
  // Must be written before the click, because the retry reads the script again. Forty times six
  // characters make 240, enough to wrap over several lines.
  rewrite(QStringLiteral("text %1\n").arg(QString(QStringLiteral("很长的一段话")).repeated(40)));
  QTest::mouseClick(card()->retryButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return card()->shownText().startsWith("很长的一段话"); }));
  EXPECT_EQ(card(), same);
  EXPECT_FALSE(card()->retryButton()->isVisible());
  // The text can be there before the row has been laid out again, so the height is waited for
  // separately.
  ASSERT_TRUE(waitUntil([&] { return rowHeight() > running; }));
  // The row takes exactly the height it asks for at the viewport's width, so the card is neither
  // cut off nor followed by a gap.
  EXPECT_EQ(rowHeight(), m_view->list()
                             ->builtRow(QStringLiteral("v1"))
                             ->heightForWidth(m_view->list()->viewport()->width()));
  EXPECT_EQ(card()->height(), card()->heightForWidth(card()->width()));
  EXPECT_GT(card()->width(), 98);

  // "转文字" once more, from the view: the card stays and runs again.
  rewrite(QStringLiteral("hang\n"));
  m_view->transcribeVoice(*m_voice);
  testing::settle();
  EXPECT_EQ(card(), same);
  EXPECT_EQ(card()->shownText(), QStringLiteral("正在转文字…"));
}

TEST_F(ChatViewVoiceTest, OtherMessagesAreNotTranscribed) {
  // Keeps the id and the voice attachment and changes the kind alone, so the kind must be the
  // reason for the refusal.
  auto text = std::make_shared<MessageSummary>(*m_voice);
  text->kind = QStringLiteral("text");
  m_view->transcribeVoice(*text);
  testing::settle();
  // Neither a transcript entry nor an engine may come into being, so nothing was started and then
  // given up.
  EXPECT_EQ(m_view->voiceMessages().transcriptOf(QStringLiteral("v1")), nullptr);
  EXPECT_EQ(m_engines.made(), 0u);
}

}  // namespace
}  // namespace norvalet::ui

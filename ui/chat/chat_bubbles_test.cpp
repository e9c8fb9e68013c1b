// Call records, group notices, the bubble's tail, its avatar button, the quote's resolution, and
// the selectable message text.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QTest>

#include "testing/ui/accessibility_walk.h"
#include "testing/ui/fake_scheduler.h"
#include "testing/ui/qt_wait.h"
#include "ui/app/json_fields.h"
#include "ui/chat/call_record_bubble.h"
#include "ui/chat/chat_view.h"
#include "ui/chat/group_notice_row.h"
#include "ui/chat/message_bubble.h"
#include "ui/icons/app_icon.h"

namespace norvalet::ui {
namespace {

class ChatBubblesTest : public ::testing::Test {
 protected:
  // Loads the icon glyphs before a test builds its first bubble; a failed load ends the test here
  // instead of showing up as odd widget results.
  void SetUp() override { ASSERT_TRUE(AppIconGlyphs::load().has_value()); }
};

// 43389 seconds are 12 hours (43200) plus 189 seconds, so the minutes start again at 03 and the
// hours show without a limit of one digit. A negative duration reads as zero.
TEST_F(ChatBubblesTest, CallRecordTexts) {
  EXPECT_EQ(callRecordDuration(3725), "1:02:05");
  EXPECT_EQ(callRecordDuration(59), "00:59");
  EXPECT_EQ(callRecordDuration(205), "03:25");
  EXPECT_EQ(callRecordDuration(-4), "00:00");
  EXPECT_EQ(callRecordDuration(43389), "12:03:09");
  // The same outcome reads differently for each side of the call, except "failed". "ringing"
  // stands for any outcome without a text of its own and gets the general label.
  const struct {
    const char* outcome;
    const char16_t* outgoing;
    const char16_t* incoming;
  } cases[] = {
      {"cancelled", u"已取消", u"对方已取消"}, {"declined", u"对方已拒绝", u"已拒绝"},
      {"busy", u"对方忙线中", u"忙线未接听"},  {"missed", u"对方无应答", u"未接来电"},
      {"failed", u"通话失败", u"通话失败"},    {"ringing", u"[语音通话]", u"[语音通话]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(callRecordSummary(std::nullopt, true, c.outcome), QString::fromUtf16(c.outgoing));
    EXPECT_EQ(callRecordSummary(std::nullopt, false, c.outcome), QString::fromUtf16(c.incoming));
  }
  EXPECT_EQ(callRecordSummary(3725, false, "completed"), QStringLiteral("通话时长 1:02:05"));
  // A completed call without a duration counts as zero seconds instead of leaving the time out.
  EXPECT_EQ(callRecordSummary(std::nullopt, true, "completed"), QStringLiteral("通话时长 00:00"));
}

// The message starts as incoming by default. Turning only the direction around must change three
// things: the text, the colour, which goes back to the bubble's, and the side of the glyph.
TEST_F(ChatBubblesTest, AMissedIncomingCallIsRedWithTheGlyphFirst) {
  MessageSummary call;
  call.kind = QStringLiteral("callLog");
  call.outcome = QStringLiteral("missed");
  CallRecordBubble incoming(call, Qt::black);
  EXPECT_EQ(incoming.color().rgba(), kMissedCallColor);
  EXPECT_TRUE(incoming.glyphFirst());
  call.outgoing = true;
  CallRecordBubble outgoing(call, Qt::black);
  EXPECT_EQ(outgoing.text(), QStringLiteral("对方无应答"));
  EXPECT_EQ(outgoing.color(), QColor(Qt::black));
  EXPECT_FALSE(outgoing.glyphFirst());
}

TEST_F(ChatBubblesTest, GroupNoticeTexts) {
  // Puts a mark before each ID, so the expected texts show whether a name went through the lookup
  // or was replaced by the word for the user.
  const auto names = [](const QString& id) { return QStringLiteral("名") + id; };
  // Each notice lists the operation, who did it, whom it concerns and the new group name. When the
  // user is among several added people, the text speaks to the user alone and leaves the others
  // out. A rename without a name and an unknown operation give an empty text.
  const struct {
    const char* what;
    GroupNoticeSummary notice;
    const char16_t* text;
  } cases[] = {
      {"the user creates", {"create", "me", {}, {}}, u"你创建了群聊"},
      {"someone creates", {"create", "a", {}, {}}, u"名a邀请你加入了群聊"},
      {"the user adds two", {"add", "me", {"a", "b"}, {}}, u"你邀请名a、名b加入了群聊"},
      {"the user among the added", {"add", "a", {"b", "me"}, {}}, u"名a邀请你加入了群聊"},
      {"the user removed", {"remove", "a", {"me"}, {}}, u"你被名a移出了群聊"},
      {"someone removed", {"remove", "a", {"b"}, {}}, u"名a将名b移出了群聊"},
      {"a rename", {"rename", "a", {}, "新群"}, u"名a修改群名为“新群”"},
      {"a rename without a name", {"rename", "a", {}, {}}, u""},
      {"an admin", {"admin", "me", {"b"}, {}}, u"你将名b设为管理员"},
      {"an unknown op", {"pin", "a", {}, {}}, u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(groupNoticeText(c.notice, QStringLiteral("me"), names), QString::fromUtf16(c.text))
        << c.what;
  }
  // Before the identity is known no name is the user's.
  EXPECT_EQ(groupNoticeText({"create", "me", {}, {}}, QString(), names),
            QStringLiteral("名me邀请你加入了群聊"));
  // A notice with nothing to say, or no notice at all, must take no height, or the chat would show
  // a blank gap.
  GroupNoticeRow empty(GroupNoticeSummary{"rename", "a", {}, {}}, "me", names);
  EXPECT_EQ(empty.heightForWidth(400), 0);
  GroupNoticeRow none(std::nullopt, "me", names);
  EXPECT_EQ(none.heightForWidth(400), 0);
  GroupNoticeRow shown(GroupNoticeSummary{"create", "me", {}, {}}, "me", names);
  EXPECT_GT(shown.heightForWidth(400), 16);
}

// A delivered text message from user "u1". The ID is the same on each call, so a test that needs
// several messages in one chat must set its own.
MessageSummary textMessage(const QString& body, bool outgoing) {
  MessageSummary m;
  m.msgId = QStringLiteral("m1");
  m.body = body;
  m.outgoing = outgoing;
  m.senderUserId = QStringLiteral("u1");
  m.state = MessageState::delivered;
  return m;
}

TEST_F(ChatBubblesTest, TheTailSticksOutOnTheSendersSide) {
  // The path runs from the top of the base over the tip to the bottom. Outgoing, the base is at x
  // = 0 and the tip at x = 5; incoming mirrors this, with the tip at x = 0.
  const QPainterPath out = bubbleTailPath(true, QSizeF(5, 10));
  EXPECT_EQ(out.elementAt(0), QPointF(0, 0));
  EXPECT_EQ(out.elementAt(1), QPointF(5, 5));
  EXPECT_EQ(out.elementAt(2), QPointF(0, 10));
  const QPainterPath in = bubbleTailPath(false, QSizeF(5, 10));
  EXPECT_EQ(in.elementAt(0), QPointF(5, 0));
  EXPECT_EQ(in.elementAt(1), QPointF(0, 5));
  EXPECT_EQ(in.elementAt(2), QPointF(5, 10));
  for (bool outgoing : {false, true}) {
    MessageBubble bubble(textMessage(QStringLiteral("hello"), outgoing), QStringLiteral("甲"),
                         QStringLiteral("10:00"), false);
    // The height follows from the width, and the layout has to settle before any geometry is read.
    bubble.resize(600, bubble.heightForWidth(600));
    bubble.show();
    testing::settle();
    const QRect box = bubble.text()->parentWidget()->geometry();
    const QRect tail = bubble.tailRect();
    EXPECT_EQ(tail.top(), box.top() + 12) << outgoing;
    EXPECT_EQ(tail.size(), QSize(5, 10));
    if (outgoing) {
      // QRect::right() is the last column inside the box (left + width - 1), so one more is the
      // first column outside: the tail touches the box with neither gap nor overlap.
      EXPECT_EQ(tail.left(), box.right() + 1);
    } else {
      EXPECT_EQ(tail.right(), box.left() - 1);
    }
  }
}

// Two conditions make the avatar clickable: the message names a sender and the hooks can open a
// profile. Each of the later bubbles lacks one of them and must get a plain widget, so that a
// screen reader announces no button that does nothing.
TEST_F(ChatBubblesTest, TheAvatarIsAButtonOnlyWithAUserAndAProfile) {
  int opened = 0;
  BubbleHooks hooks;
  hooks.openProfileFor = [&](QWidget*, const QString& name, const QString& id) {
    EXPECT_EQ(name, QStringLiteral("甲"));
    EXPECT_EQ(id, QStringLiteral("u1"));
    ++opened;
  };
  MessageBubble bubble(textMessage("hi", false), QStringLiteral("甲"), "10:00", false, nullptr,
                       hooks);
  auto* button = dynamic_cast<QAbstractButton*>(bubble.avatar());
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->accessibleName(), QStringLiteral("查看甲的资料"));
  EXPECT_EQ(QAccessible::queryAccessibleInterface(button)->role(), QAccessible::Button);
  button->click();
  EXPECT_EQ(opened, 1);
  MessageSummary anonymous = textMessage("hi", false);
  anonymous.senderUserId.clear();
  MessageBubble plain(anonymous, QString(), "10:00", false, nullptr, hooks);
  EXPECT_EQ(dynamic_cast<QAbstractButton*>(plain.avatar()), nullptr);
  EXPECT_EQ(plain.avatar()->accessibleName(), QStringLiteral("发送者头像"));
  MessageBubble withoutProfiles(textMessage("hi", false), QStringLiteral("甲"), "10:00", false);
  EXPECT_EQ(dynamic_cast<QAbstractButton*>(withoutProfiles.avatar()), nullptr);
}

// Walks through the sources of a quote in turn: only what the quoting message stored, then a
// lookup for names, then the loaded original, then an original that was recalled. Each step
// changes the same hooks, so the order of the steps matters.
TEST_F(ChatBubblesTest, QuoteResolution) {
  MessageSummary quoting = textMessage("reply", false);
  quoting.quote = MessageQuote{QStringLiteral("q1"), QStringLiteral("u2"), QStringLiteral("旧文")};
  BubbleHooks hooks;
  EXPECT_EQ(resolveQuote(quoting, hooks).senderName, QStringLiteral("未知发送人"));
  hooks.displayNameOfUser = [](const QString& id) { return QStringLiteral("名") + id; };
  // The original is not loaded yet, so the preview stored in the quote is shown and there is no
  // picture.
  QuoteStripValues notLoaded = resolveQuote(quoting, hooks);
  EXPECT_EQ(notLoaded.senderName, QStringLiteral("名u2"));
  EXPECT_EQ(notLoaded.preview, QStringLiteral("旧文"));
  EXPECT_FALSE(notLoaded.media);
  auto quoted = std::make_shared<MessageSummary>(textMessage("原文", false));
  quoted->msgId = QStringLiteral("q1");
  hooks.quoted = quoted;
  // Once the original is loaded, its own body wins over the stored preview.
  EXPECT_EQ(resolveQuote(quoting, hooks).preview, QStringLiteral("原文"));
  auto image = std::make_shared<MessageSummary>(*quoted);
  image->kind = QStringLiteral("image");
  // Without this the body copied from the text message would be shown and the fallback to the
  // stored preview would go untested.
  image->body.clear();
  auto attachment = std::make_shared<MessageAttachment>();
  attachment->blobId = QStringLiteral("b1");
  attachment->localPath = QStringLiteral("/tmp/full.png");
  // Both paths are set to show that the strip takes the small picture, not the full one.
  attachment->thumbPath = QStringLiteral("/tmp/thumb.png");
  attachment->width = 300;
  attachment->height = 150;
  image->attachments = {attachment};
  hooks.quoted = image;
  int taps = 0;
  hooks.onAttachmentTap = [&](const MessageAttachment& a, const QString& kind,
                              const MessageSummary&) {
    EXPECT_EQ(a.blobId, "b1");
    EXPECT_EQ(kind, "image");
    ++taps;
  };
  QuoteStripValues picture = resolveQuote(quoting, hooks);
  EXPECT_EQ(picture.preview, QStringLiteral("旧文")) << "an empty body keeps the preview";
  ASSERT_TRUE(picture.media);
  EXPECT_EQ(picture.media->path, QStringLiteral("/tmp/thumb.png"));
  // Width over height: 300 / 150 = 2.0.
  EXPECT_DOUBLE_EQ(picture.media->aspectRatio, 2.0);
  ASSERT_TRUE(picture.media->onOpen);
  picture.media->onOpen();
  EXPECT_EQ(taps, 1);
  auto flat = std::make_shared<MessageAttachment>(*attachment);
  // A height of 0 gives no usable ratio; the quote then falls back to a square, 1.0, rather than
  // dividing by zero.
  flat->height = 0;
  // The hooks share this message object, so replacing its attachments is seen by the next
  // resolution without setting the hook again.
  image->attachments = {flat};
  EXPECT_DOUBLE_EQ(resolveQuote(quoting, hooks).media->aspectRatio, 1.0);
  auto recalled = std::make_shared<MessageSummary>(*image);
  // The copy still has its picture, so this proves that recalling hides both the text and the
  // picture.
  recalled->recalled = true;
  hooks.quoted = recalled;
  QuoteStripValues gone = resolveQuote(quoting, hooks);
  EXPECT_EQ(gone.preview, QStringLiteral("原消息已撤回"));
  EXPECT_FALSE(gone.media);
  // While messages are being selected the quote must not react to clicks.
  hooks.selecting = true;
  EXPECT_FALSE(resolveQuote(quoting, hooks).interactive);
}

// A text of a bubble on screen, with its layout at its width.
struct ShownText {
  // The width is set first because the height depends on it; positions in the text mean something
  // only after the layout has settled.
  explicit ShownText(const QString& body) : bubble(textMessage(body, false), "甲", "10:00", false) {
    bubble.resize(600, bubble.heightForWidth(600));
    bubble.show();
    testing::settle();
  }
  MentionText& text() { return *bubble.text(); }
  MessageBubble bubble;
};

TEST_F(ChatBubblesTest, APointerDragSelectsAndCtrlCCopiesPlainText) {
  ShownText shown(QStringLiteral("hi @Alice there"));
  MentionText& text = shown.text();
  const QPoint start(0, 10);
  // From the first character to past the end of the only line.
  QTest::mousePress(&text, Qt::LeftButton, Qt::NoModifier, start);
  // Built by hand to control both button fields: a move is caused by no button, but the left one
  // is reported as held, and that is what makes it a drag.
  QMouseEvent move(QEvent::MouseMove, QPointF(text.width() - 1, 10),
                   text.mapToGlobal(QPointF(text.width() - 1, 10)), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(&text, &move);
  QTest::mouseRelease(&text, Qt::LeftButton, Qt::NoModifier, QPoint(text.width() - 1, 10));
  EXPECT_EQ(text.selectedText(), QStringLiteral("hi @Alice there"));
  // A user's Ctrl+C goes to the focused widget, so the drag has to leave the focus on the text.
  EXPECT_TRUE(text.hasFocus());
  QTest::keyClick(&text, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("hi @Alice there"));
}

TEST_F(ChatBubblesTest, ShiftArrowsSelectExactlyTheCharactersPassed) {
  ShownText shown(QStringLiteral("ab\n@甲 c"));
  MentionText& text = shown.text();
  text.setFocus();
  // An empty selection at offset 1, before the "b", sets the fixed end from which the arrows
  // extend.
  text.select(1, 1);
  // Four steps pass "b", the line break, "@" and "甲", ending at offset 5. The mention is passed
  // character by character, and the line break counts as one.
  for (int i = 0; i < 4; ++i) QTest::keyClick(&text, Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_EQ(text.selectedText(), QStringLiteral("b\n@甲"));
  QTest::keyClick(&text, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("b\n@甲"));
  // Arrows without Shift neither select nor move a caret: there is none.
  QTest::keyClick(&text, Qt::Key_Left);
  EXPECT_EQ(text.selectedText(), QStringLiteral("b\n@甲"));
}

TEST_F(ChatBubblesTest, ThePictureIsKeptOnlyWhileNothingIsSelected) {
  ShownText shown(QStringLiteral("keep me"));
  MentionText& text = shown.text();
  // Unlike update(), repaint() paints before it returns, so the cache can be checked on the next
  // line.
  text.repaint();
  EXPECT_TRUE(text.hasCachedPicture());
  text.select(0, 4);
  text.repaint();
  EXPECT_TRUE(text.hasCachedPicture()) << "the kept picture waits for the selection to end";
  text.clearSelection();
  EXPECT_FALSE(text.hasSelection());
}

TEST_F(ChatBubblesTest, TheTranscriptCardSitsUnderAVoiceMessage) {
  MessageSummary voice = textMessage(QString(), false);
  voice.kind = QStringLiteral("voice");
  auto attachment = std::make_shared<MessageAttachment>();
  attachment->blobId = QStringLiteral("v1");
  // The bubble's spoken name gives the length in whole seconds: 12000 ms reads as 12.
  attachment->durationMs = 12000;
  voice.attachments = {attachment};
  BubbleHooks hooks;
  // The card is created under the parent passed in, which then owns it, so the test never deletes
  // it.
  hooks.transcriptCard = [](const MessageSummary&, QWidget* parent) {
    auto* card = new QWidget(parent);
    card->setAccessibleName(QStringLiteral("转写"));
    card->setFixedSize(150, 30);
    return card;
  };
  MessageBubble bubble(voice, "甲", "10:00", false, nullptr, hooks);
  bubble.resize(600, bubble.heightForWidth(600));
  bubble.show();
  testing::settle();
  ASSERT_NE(bubble.transcript(), nullptr);
  EXPECT_GT(bubble.transcript()->geometry().top(), bubble.media()->geometry().bottom());
  EXPECT_TRUE(bubble.accessibleName().contains(QStringLiteral("语音 12 秒")));
  MessageSummary text = textMessage("x", false);
  // Has the same hooks but a text message: having a card builder is not enough, the message must
  // be a voice message.
  MessageBubble none(text, "甲", "10:00", false, nullptr, hooks);
  EXPECT_EQ(none.transcript(), nullptr);
}

TEST_F(ChatBubblesTest, ARightPressOnAQuoteOpensNoMessageMenu) {
  MessageSummary quoting = textMessage("reply", false);
  quoting.quote = MessageQuote{QStringLiteral("q1"), QStringLiteral("u2"), QStringLiteral("旧文")};
  int menus = 0;
  BubbleHooks hooks;
  // Counts menus over both presses below; a total of 1 at the end means that the press on the
  // quote added none.
  hooks.openMessageMenu = [&](const MessageSummary&, QPoint) { ++menus; };
  MessageBubble bubble(quoting, "甲", "10:00", false, nullptr, hooks);
  bubble.resize(600, bubble.heightForWidth(600));
  bubble.show();
  testing::settle();
  ASSERT_NE(bubble.quote(), nullptr);
  QTest::mousePress(bubble.quote(), Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
  QTest::mouseRelease(bubble.quote(), Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
  // The claim is tied to the number of the press and still holds after the release, so whoever
  // handles the same press later can see that the quote took it.
  EXPECT_TRUE(QuoteStrip::claimsPointer(currentPressNumber()));
  // The press of the bubble itself is a new press: the quote does not claim it.
  QTest::mousePress(&bubble, Qt::RightButton, Qt::NoModifier, QPoint(2, 2));
  EXPECT_FALSE(QuoteStrip::claimsPointer(currentPressNumber()));
  EXPECT_EQ(menus, 1);
}

// A chat with every kind of message reads to a screen reader without a fault, each bubble saying
// its kind.
TEST_F(ChatBubblesTest, EveryKindReadsInTheChatPane) {
  // The conversation is selected and filled before the view is built, so the pane starts with all
  // rows in place.
  testing::FakeScheduler clock;
  AppState state{clock};
  auto conversation = std::make_shared<ConversationSummary>();
  conversation->convId = QStringLiteral("c1");
  conversation->title = QStringLiteral("甲");
  conversation->peerUserId = QStringLiteral("u1");
  state.chat().setConversations(makeList<ConversationSummary>({conversation}));
  state.chat().selectConversation(QStringLiteral("c1"));
  // Finishes at once without providing a file, so attachments still count as not downloaded, as
  // the expected file label says.
  state.actions().fetchAttachment = [](const QString&) -> QCoro::Task<void> { co_return; };
  int id = 0;
  // IDs count up from "m1" and times go up by one second with them, so the rows stay in the order
  // in which they are added.
  const auto message = [&](const QString& kind, std::vector<Shared<MessageAttachment>> files = {}) {
    auto m = std::make_shared<MessageSummary>(textMessage(QStringLiteral("正文"), false));
    m->msgId = QStringLiteral("m%1").arg(++id);
    m->senderName = QStringLiteral("甲");
    m->kind = kind;
    m->attachments = std::move(files);
    m->sentAt = timeFromMillis(1'767'600'000'000 + id * 1000);
    return m;
  };
  // A duration of 0 leaves the field unset, as for files and pictures; the size of 4096 bytes is
  // what reads as 4KB.
  const auto file = [](const QString& blob, std::optional<QString> name, qint64 durationMs = 0) {
    auto a = std::make_shared<MessageAttachment>();
    a->blobId = blob;
    a->name = std::move(name);
    a->size = 4096;
    if (durationMs) a->durationMs = durationMs;
    return a;
  };
  std::vector<Shared<MessageSummary>> rows;
  rows.push_back(message("text"));
  rows.push_back(message("image", {file("i1", std::nullopt)}));
  rows.push_back(message("image", {file("g1", {}), file("g2", {}), file("g3", {})}));
  rows.push_back(message("file", {file("f1", QStringLiteral("report.pdf"))}));
  rows.push_back(
      message("file", {file("f2", QStringLiteral("a.txt")), file("f3", QStringLiteral("b.txt"))}));
  rows.push_back(message("voice", {file("v1", std::nullopt, 12000)}));
  auto call = message("callLog");
  // Shared messages are read-only. The cast is allowed because the object was created non-const,
  // and it is done before the list reaches the chat state.
  std::const_pointer_cast<MessageSummary>(call)->outcome = QStringLiteral("missed");
  rows.push_back(call);
  auto quoting = message("text");
  // Quotes "m1", the first text row.
  std::const_pointer_cast<MessageSummary>(quoting)->quote =
      MessageQuote{QStringLiteral("m1"), QStringLiteral("u1"), QStringLiteral("正文")};
  rows.push_back(quoting);
  auto recalled = message("text");
  std::const_pointer_cast<MessageSummary>(recalled)->recalled = true;
  rows.push_back(recalled);
  auto notice = message("groupNotice");
  std::const_pointer_cast<MessageSummary>(notice)->groupNotice =
      GroupNoticeSummary{QStringLiteral("add"), QStringLiteral("u1"), {QStringLiteral("u2")}, {}};
  rows.push_back(notice);
  state.chat().setMessages(makeList(rows));
  ChatView view(state, nullptr, QStringLiteral("c1"), clock);
  view.resize(919, 2400);
  view.show();
  testing::settle();
  // Compared as std::string so that a failure prints the list of faults in readable form.
  EXPECT_EQ(testing::accessibilityFaults(&view).join("\n").toStdString(), "");
  const QStringList names = testing::accessibleNames(&view);
  // Three pictures in one message are heard twice, as the bubble's summary and as the control that
  // expands them. Bubbles name the sender by the message's own sender name, while the quote gives
  // the ID "u1".
  for (const char16_t* said :
       {u"甲，图片，", u"甲，图片 3 张，", u"甲，文件 report.pdf，", u"甲，语音 12 秒，",
        u"甲，未接来电，", u"展开 3 张图片", u"文件 report.pdf，4KB 未下载", u"引用 u1: 正文",
        u"甲撤回了一条消息"}) {
    const QString part = QString::fromUtf16(said);
    // Looks for a part of a name, since the bubbles' names go on after the comma.
    EXPECT_TRUE(std::any_of(names.begin(), names.end(),
                            [&](const QString& name) { return name.contains(part); }))
        << part.toStdString() << "\n"
        << names.join("\n").toStdString();
  }
}

}  // namespace
}  // namespace norvalet::ui

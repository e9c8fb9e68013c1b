/*
 * Drives the chat view, its pane, header and composer as real widgets over an AppState filled by
 * hand, and checks geometry, text, accessibility and the actions that were called. A typical test
 * fills the state, opens the view, changes the state or sends input, and settles before it reads
 * positions, because layout and scroll corrections come after the change itself. Action slots are
 * replaced by small coroutines that count or record their calls. List offsets are measured from
 * the bottom, so 0 is the newest message, while the scroll bar's value is measured from the top.
 */
#include "ui/chat/chat_view.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTest>

#include "testing/support/temp_dir.h"
#include "testing/ui/fake_scheduler.h"
#include "testing/ui/qt_wait.h"
#include "ui/app/preferences.h"
#include "ui/chat/chat_composer.h"
#include "ui/chat/chat_pane.h"
#include "ui/chat/chat_theme_test_util.h"
#include "ui/chat/message_bubble.h"
#include "ui/chat/message_list.h"
#include "ui/chat/message_row.h"
#include "ui/design/timestamps.h"
#include "ui/design/win_metrics.h"
#include "ui/icons/app_icon.h"
#include "ui/chat/chat_header.h"
#include "ui/kit/pane_kit.h"
#include "ui/kit/side_sheet.h"

namespace norvalet::ui {
namespace {

// A fixed instant instead of the current time keeps the gaps between messages exact, whenever the
// tests run.
constexpr qint64 kStartMillis = 1'767'600'000'000;

// The id becomes the message id and the seconds are added to the fixed start: text(2, 10) is "m2",
// sent ten seconds after it. By default the message is incoming, from the same "u1" that the
// fixture's conversations have as peer.
Shared<MessageSummary> text(int id, qint64 seconds, QString body = QStringLiteral("hi"),
                            bool outgoing = false) {
  auto m = std::make_shared<MessageSummary>();
  m->msgId = QStringLiteral("m%1").arg(id);
  m->body = std::move(body);
  m->senderUserId = outgoing ? QStringLiteral("me") : QStringLiteral("u1");
  m->senderName = outgoing ? QStringLiteral("我") : QStringLiteral("甲");
  m->outgoing = outgoing;
  m->state = MessageState::delivered;
  m->sentAt = timeFromMillis(kStartMillis + seconds * 1000);
  return m;
}

// Messages first..last, a minute apart, oldest first.
std::vector<Shared<MessageSummary>> minutes(int first, int last) {
  // Both ends are included, so minutes(0, 199) makes 200 messages. The same number gives the same
  // id and time in every call, which lets minutes(0, 202) stand for the earlier list with three
  // messages added. Gaps of 60 seconds stay below the limit for a separator.
  std::vector<Shared<MessageSummary>> out;
  for (int i = first; i <= last; ++i) out.push_back(text(i, qint64(i) * 60));
  return out;
}

std::vector<Shared<MessageSummary>> operator+(std::vector<Shared<MessageSummary>> a,
                                              const std::vector<Shared<MessageSummary>>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Holds two conversations with the same peer and selects c1. The view is not built here, so a test
// can put messages and action slots into the state before it calls open().
class ChatViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The toolbar's painting skips a glyph it cannot find without saying so, which is why a failed
    // load has to stop the test here.
    ASSERT_TRUE(AppIconGlyphs::load().has_value());
    std::vector<Shared<ConversationSummary>> rows;
    for (const char* id : {"c1", "c2"}) {
      auto c = std::make_shared<ConversationSummary>();
      c->convId = id;
      c->title = QStringLiteral("甲");
      c->peerUserId = QStringLiteral("u1");
      rows.push_back(c);
    }
    state.chat().setConversations(makeList(rows));
    state.chat().selectConversation(QStringLiteral("c1"));
    // This peer is what the send test finds in front of the body it recorded, as in "u1:hello".
    state.chat().setSelectedPeer(QStringLiteral("u1"));
  }

  // Builds the view anew, replacing one that is already open. The size is part of the contract
  // with the tests: the resize test works out its upper limit from the height of 803.
  ChatView& open(AppPreferences* preferences = nullptr) {
    view = std::make_unique<ChatView>(state, preferences, QStringLiteral("c1"), clock);
    view->resize(919, 803);
    view->show();
    testing::settle();
    return *view;
  }
  MessageListView& list() { return *view->list(); }
  // Null when the list has no built widget for the id, or one that is not a MessageRow, so tests
  // assert the result before they use it.
  MessageRow* row(const QString& id) { return dynamic_cast<MessageRow*>(list().builtRow(id)); }
  void settle() { testing::settle(); }

  // The order of these members matters: the state is constructed from the clock, and the view,
  // declared last, is destroyed before the two objects it was given.
  testing::FakeScheduler clock;
  AppState state{clock};
  std::unique_ptr<ChatView> view;
};

TEST_F(ChatViewTest, TheMessagesReadAsItemsOfAListWithTheirTexts) {
  state.chat().setMessages(makeList<MessageSummary>(
      {text(1, 0, QStringLiteral("早")), text(2, 10, QStringLiteral("好"), true)}));
  open();
  // Asks through Qt's accessibility interface, the way a screen reader does, instead of reading
  // the widgets' own properties.
  QAccessibleInterface* messages = QAccessible::queryAccessibleInterface(&list());
  ASSERT_NE(messages, nullptr);
  EXPECT_EQ(messages->role(), QAccessible::List);
  EXPECT_EQ(messages->text(QAccessible::Name), QStringLiteral("消息列表"));
  for (const char* id : {"m1", "m2"}) {
    ASSERT_NE(row(id), nullptr) << id;
    QAccessibleInterface* item = QAccessible::queryAccessibleInterface(row(id));
    EXPECT_EQ(item->role(), QAccessible::ListItem) << id;
  }
  // Compares a part of the name only, because it can hold more than the sender and the text. The
  // outgoing message reads as 我, its senderName.
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(row("m1"))->text(QAccessible::Name).contains(
      QStringLiteral("甲，早")));
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(row("m2"))->text(QAccessible::Name).contains(
      QStringLiteral("我，好")));
}

TEST_F(ChatViewTest, SendingWhileReadingHigherUpGoesToTheNewestMessage) {
  auto history = minutes(1, 60);
  state.chat().setMessages(makeList(history));
  open();
  // 600 counts up from the newest message, so this is the reader who has scrolled back.
  list().jumpTo(600);
  // Without this check the test could pass with no jump at all, as a list already near the bottom
  // would satisfy the next expectation.
  ASSERT_GT(list().offset(), ChatView::kAtBottom);
  // The signal alone is emitted, with nothing typed or sent: the jump belongs to the start of
  // sending and is expected at once, before any settling and before the message exists.
  emit view->composer()->sendStarted();
  EXPECT_LT(list().offset(), 1);
  // The sent message joins the list and the list stays with it.
  history.push_back(text(61, 61 * 60, QStringLiteral("回复"), true));
  state.chat().setMessages(makeList(history));
  settle();
  EXPECT_LT(list().offset(), 1);
}

TEST_F(ChatViewTest, SeparatorsAt300And301SecondsAndNoneOverGroupNotices) {
  auto notice = text(3, 2000, QStringLiteral("甲加入了群聊"));
  // Shared points to a const message, so the cast is needed to change one. It is done before the
  // list sees the message, and the object itself was created non-const.
  std::const_pointer_cast<MessageSummary>(notice)->kind = QStringLiteral("groupNotice");
  // The gaps decide. m0 is first and gets a separator; m1 follows after 300 seconds and gets none;
  // m2 at 601 is 301 after m1 and gets one. The notice comes 1399 seconds after m2 and still has
  // none. m4 is one second after the notice, so the notice counts as its predecessor although m2
  // is 1400 seconds back.
  state.chat().setMessages(
      makeList<MessageSummary>({text(0, 0), text(1, 300), text(2, 601), notice, text(4, 2001)}));
  open();
  const struct {
    const char* id;
    bool separator;
  } cases[] = {{"m0", true}, {"m1", false}, {"m2", true}, {"m4", false}};
  for (const auto& c : cases) {
    ASSERT_NE(row(c.id), nullptr) << c.id;
    EXPECT_EQ(row(c.id)->separator() != nullptr, c.separator) << c.id;
  }
  ASSERT_NE(row("m3"), nullptr);
  EXPECT_EQ(row("m3")->separator(), nullptr);
  // A notice is drawn without a bubble, a fact the highlight test further down relies on.
  EXPECT_EQ(row("m3")->bubble(), nullptr);
  // The first message's separator shows its separator timestamp.
  EXPECT_EQ(row("m0")->separator()->text(),
            separatorTimestamp(localTimeOf(timeFromMillis(kStartMillis))));
}

TEST_F(ChatViewTest, NewMessagesStayInViewAtTheBottomAndKeepTheReadersPlaceHigherUp) {
  state.chat().setMessages(makeList(minutes(0, 199)));
  open();
  // The list was at the bottom when three messages arrived, so it must stay there exactly, not
  // merely close to it.
  state.chat().setMessages(makeList(minutes(0, 202)));
  settle();
  EXPECT_EQ(list().offset(), 0);
  // QRect::bottom() is top + height - 1, hence the added one: the last row ends exactly kPadding
  // above the viewport's lower edge.
  EXPECT_EQ(list().rowRect("m202")->bottom() + 1,
            list().viewport()->height() - MessageListView::kPadding);

  list().jumpTo(2000);
  settle();
  // This row is the fixed point for a reader higher up; its top must not change when messages
  // arrive below it.
  const std::optional<QString> anchor = list().lowestRowWithTopInView();
  ASSERT_TRUE(anchor);
  const int top = list().rowRect(*anchor)->top();
  state.chat().setMessages(makeList(minutes(0, 205)));
  settle();
  EXPECT_EQ(list().rowRect(*anchor)->top(), top);
  // With the anchor still in place, the offset has to grow past 2000 by the height of the three
  // new rows, because it counts from the bottom.
  EXPECT_GT(list().offset(), 2000);
}

TEST_F(ChatViewTest, PrependingAHundredOlderMessagesDoesNotMoveTheView) {
  state.chat().setMessages(makeList(minutes(100, 199)));
  open();
  list().jumpTo(1500);
  settle();
  const QString watched = *list().lowestRowWithTopInView();
  const QRect before = *list().rowRect(watched);
  // The messages 100 to 199 come back with the same ids, so the watched row can still be found.
  // m100 is no longer the first message and now follows m99 by a minute, so it loses its separator
  // as well.
  state.chat().setMessages(makeList(minutes(0, 199)));
  settle();
  // The whole rectangle is compared, so a change of the row's size would fail here too, not just a
  // shift.
  EXPECT_EQ(*list().rowRect(watched), before);
}

TEST_F(ChatViewTest, PagingWithin400OfTheTopOnlyWhileOlderMessagesExist) {
  int loads = 0;
  // A QCoro task starts running when it is called and this body never suspends, so the count is
  // already right when the scroll bar's setValue returns.
  state.actions().loadOlderMessages = [&]() -> QCoro::Task<void> {
    ++loads;
    co_return;
  };
  state.chat().setMessages(makeList(minutes(0, 199)));
  state.chat().setHasOlderMessages(true);
  open();
  QScrollBar* bar = list().verticalScrollBar();
  // The scroll bar's value is the distance from the top.
  bar->setValue(1000);
  EXPECT_EQ(loads, 0);
  // 399 is just inside the limit of 400, while the 1000 before it was well outside.
  bar->setValue(399);
  EXPECT_EQ(loads, 1);
  bar->setValue(100);
  EXPECT_EQ(loads, 2);  // every scroll update near the top asks; the action deduplicates
  // The pane's own jumps never page.
  list().jumpTo(list().maximumOffset());
  EXPECT_EQ(loads, 2);
  state.chat().setHasOlderMessages(false);
  // The jump has left the bar at 0, and a QScrollBar does not report a value it already has. Going
  // to 200 first makes both steps real scroll updates, and neither may load.
  bar->setValue(200);
  bar->setValue(0);
  EXPECT_EQ(loads, 2);
}

TEST_F(ChatViewTest, AHighlightFarUpIsCentredAndTheSameOneAgainScrollsAgain) {
  state.chat().setMessages(makeList(minutes(0, 1999)));
  open();
  // m100 lies 1899 messages above the newest one, far outside what is built when the view opens,
  // so the view has to approach it by jumps.
  state.chat().setHistoryAnchor(true, QStringLiteral("m100"));
  // The row has no rectangle until it is built, so the optional is tested first. A running
  // animation does not count, since the row could be passing the middle on its way. Two pixels are
  // allowed for whole-number rounding.
  const auto centred = [&] {
    const std::optional<QRect> rect = list().rowRect("m100");
    return rect && !list().animating() &&
           std::abs(rect->center().y() - list().viewport()->height() / 2) <= 2;
  };
  ASSERT_TRUE(testing::waitUntil(centred));
  // The approach may take several jumps, but never more than the limit that also ends a hopeless
  // search.
  EXPECT_LE(view->highlightJumps(), ChatView::kHighlightTries);
  EXPECT_TRUE(row("m100")->bubble()->highlighted());

  state.chat().clearHighlight();
  list().jumpTo(0);
  settle();
  // The row must be gone from the built range; otherwise the second highlight of the same id would
  // find it already placed and prove nothing.
  ASSERT_FALSE(list().rowRect("m100"));
  state.chat().setHistoryAnchor(true, QStringLiteral("m100"));
  ASSERT_TRUE(testing::waitUntil(centred));
}

TEST_F(ChatViewTest, AHighlightWithoutABubbleStopsAfterEightTries) {
  auto all = minutes(0, 1999);
  // The message is copied before its kind is changed, and the copy replaces the original in the
  // list.
  auto notice = std::make_shared<MessageSummary>(*all[500]);
  notice->kind = QStringLiteral("groupNotice");
  all[500] = notice;
  state.chat().setMessages(makeList(all));
  open();
  state.chat().setHistoryAnchor(true, QStringLiteral("m500"));
  // A notice has no bubble to highlight, so the view goes on trying until its count reaches
  // kHighlightTries.
  ASSERT_TRUE(testing::waitUntil([&] { return view->highlightJumps() == ChatView::kHighlightTries; }));
  // Further frames and repaints give a ninth try its chance; the count must not move.
  for (int i = 0; i < 5; ++i) {
    settle();
    view->repaint();
  }
  settle();
  EXPECT_EQ(view->highlightJumps(), ChatView::kHighlightTries);
}

TEST_F(ChatViewTest, BackToLatestClearsTheHighlightAndTheReleaseJumpsToTheBottom) {
  int returns = 0;
  state.actions().returnToLatestMessages = [&]() -> QCoro::Task<void> {
    ++returns;
    co_return;
  };
  state.chat().setMessages(makeList(minutes(0, 199)));
  open();
  EXPECT_FALSE(view->backToLatest()->isVisible());
  // Anchoring the list in history is what brings up the button; it was hidden a line earlier with
  // the same messages.
  state.chat().setHistoryAnchor(true, QStringLiteral("m10"));
  settle();
  ASSERT_TRUE(view->backToLatest()->isVisible());
  EXPECT_EQ(view->backToLatest()->accessibleName(), QStringLiteral("回到最新消息"));
  // The click clears the highlight and calls the action directly, so both are checked without
  // settling.
  view->backToLatest()->click();
  EXPECT_FALSE(state.chat().highlight());
  EXPECT_EQ(returns, 1);

  // Moves the list away from the bottom, so that the jump on release can be seen.
  list().jumpTo(800);
  settle();
  // The action above only counts its calls, so the test ends the anchoring itself.
  state.chat().setHistoryAnchor(false);
  settle();
  ASSERT_TRUE(testing::waitUntil([&] { return list().offset() == 0; }));
  EXPECT_FALSE(view->backToLatest()->isVisible());
}

// Presses, moves once by the whole distance and releases. A negative dy goes up, which makes the
// composer taller. The local points are counted from where the handle stood at the press; the
// global ones hold even if the handle moves along with the drag.
void drag(QWidget* handle, int dy) {
  const QPointF local(handle->width() / 2.0, 4);
  const QPointF global = handle->mapToGlobal(local);
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(handle, &press);
  // A move carries no button of its own: Qt expects NoButton there and the held left button in the
  // set of buttons.
  QMouseEvent move(QEvent::MouseMove, local + QPointF(0, dy), global + QPointF(0, dy),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(handle, &move);
  QMouseEvent release(QEvent::MouseButtonRelease, local + QPointF(0, dy),
                      global + QPointF(0, dy), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(handle, &release);
}

// Turns the end of the save queue into a flag that waitUntil can poll. Both arguments are
// references kept across the co_await, so the caller must hold them until the flag is set.
QCoro::Task<> markWhenSaved(AppPreferences& preferences, bool& saved) {
  co_await preferences.saveQueue();
  saved = true;
}

TEST_F(ChatViewTest, TheResizeHandlePersistsTheComposerHeightWithinItsClamp) {
  testsupport::TempDir dir;
  const QString file = QString::fromStdString((dir.path() / "preferences.json").string());
  {
    AppPreferences preferences(file);
    ChatView& chat = open(&preferences);
    // With nothing stored yet, this is the default height.
    EXPECT_EQ(chat.composerHeight(), 132);
    EXPECT_EQ(chat.resizeHandle()->cursor().shape(), Qt::SizeVerCursor);
    // 50 up from 132 gives 182, which must reach the view, the preferences and the composer widget
    // alike.
    drag(chat.resizeHandle(), -50);
    EXPECT_EQ(chat.composerHeight(), 182);
    EXPECT_EQ(preferences.values().composerHeight, 182);
    EXPECT_EQ(chat.composer()->height(), 182);
    drag(chat.resizeHandle(), -1000);  // at most half the body
    // The header's height comes off the view's 803 before halving. Dividing by 2.0 keeps a
    // possible half pixel.
    EXPECT_EQ(chat.composerHeight(), (803 - ChatView::kHeaderHeight) / 2.0);
    drag(chat.resizeHandle(), 1000);  // at least 91
    EXPECT_EQ(chat.composerHeight(), 91);
    // From the lower limit of 91 this gives 151, which differs from the default of 132, so the
    // value read later can only have come from the file.
    drag(chat.resizeHandle(), -60);
    bool saved = false;
    QCoro::Task<> waiting = markWhenSaved(preferences, saved);
    // Preferences are written asynchronously; reading the file before the queue is done could miss
    // the last drag.
    ASSERT_TRUE(testing::waitUntil([&] { return saved; }));
    // The view goes before the preferences it was given a pointer to, as they end with this block.
    view.reset();
  }
  AppPreferences restarted(file);
  restarted.load();
  EXPECT_EQ(open(&restarted).composerHeight(), 151);
  // Half of 100 is 50, which is below the usual minimum of 91, and the upper limit is the one that
  // holds.
  EXPECT_EQ(ChatView::clampComposerHeight(50, 100), 50);  // a small body: half wins
}

TEST_F(ChatViewTest, EscapeGoesOnToTheWindow) {
  open();
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // The event starts out accepted, so the false below shows that the view refused it. Qt passes a
  // refused key event on to the parent widget.
  escape.setAccepted(true);
  QCoreApplication::sendEvent(view.get(), &escape);
  EXPECT_FALSE(escape.isAccepted());
}

TEST_F(ChatViewTest, ANewEpochOrAUserScrollDropsTheDeferredCorrection) {
  state.chat().setMessages(makeList(minutes(0, 199)));
  open();
  list().jumpTo(2000);
  settle();
  const QString anchor = *list().lowestRowWithTopInView();
  const int top = list().rowRect(anchor)->top();
  // A new epoch before the frame: the correction is dropped, and the rows below push it up.
  state.chat().setMessages(makeList(minutes(0, 202)));
  // Comes between the new messages and the frame that would correct the offset for them, so there
  // must be no settle() in between. Without the correction the three new rows push the anchor up.
  state.chat().selectConversation(QStringLiteral("c2"));
  settle();
  ASSERT_TRUE(list().rowRect(anchor));
  EXPECT_LT(list().rowRect(anchor)->top(), top);

  // A scroll of the user's before the frame: likewise.
  state.chat().setMessages(makeList(minutes(0, 205)));
  // Ten pixels are enough to count as the user's own scroll, and the pending correction must then
  // not overrule it.
  list().verticalScrollBar()->setValue(list().verticalScrollBar()->value() - 10);
  const double scrolled = list().offset();
  settle();
  // Exact equality is meant: settling may not alter the offset by any amount.
  EXPECT_EQ(list().offset(), scrolled);
}

TEST_F(ChatViewTest, OneMessagesStateChangeRebuildsExactlyOneRow) {
  auto all = minutes(0, 199);
  all.back() = text(199, 199 * 60, QStringLiteral("hello"), true);
  std::const_pointer_cast<MessageSummary>(all.back())->state = MessageState::pending;
  state.chat().setMessages(makeList(all));
  open();
  const int built = list().rowsBuilt();
  auto changed = all;
  // A copy gives the changed message an object of its own. Changing the old one in place would
  // also change what the list already holds, and there would be no difference left to find.
  auto sent = std::make_shared<MessageSummary>(*all.back());
  sent->state = MessageState::delivered;
  changed.back() = sent;
  state.chat().setMessages(makeList(changed));
  settle();
  // The other 199 entries are the same objects as before. The row count adds up over the view's
  // life, so the difference is compared.
  EXPECT_EQ(list().rowsBuilt() - built, 1);
}

TEST_F(ChatViewTest, RowsReadAsSenderTextAndTimeAndTheHeaderShowsTheTitle) {
  // Text that looks like markup has to come out letter by letter in the accessible name, not as a
  // bold x.
  state.chat().setMessages(makeList<MessageSummary>({text(0, 0, QStringLiteral("<b>x</b>"))}));
  open();
  // Worked out with the same local time conversion as the view's, so the test does not depend on
  // the machine's time zone.
  const QString time = clockTime(localTimeOf(timeFromMillis(kStartMillis)));
  ASSERT_NE(row("m0"), nullptr);
  EXPECT_EQ(row("m0")->bubble()->accessibleName(), QStringLiteral("甲，<b>x</b>，") + time);
  EXPECT_EQ(view->title()->title(), QStringLiteral("甲"));
}

// The chat view sets its own window colour; a switch of theme must still reach the view, its
// header band and every row, those built before the switch and those built after it.
TEST_F(ChatViewTest, ASwitchOfThemeRecoloursTheOpenChatAndItsRows) {
  // Starts in light, so that the first pass of the loop, to dark, is a real change.
  testing::AppTheme theme(Brightness::light);
  state.chat().setMessages(makeList(minutes(1, 3)));
  open();
  ASSERT_NE(row("m1"), nullptr);
  auto* band = view->findChild<QWidget*>(QStringLiteral("chat-header-band"));
  ASSERT_NE(band, nullptr);
  for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
    const bool dark = brightness == Brightness::dark;
    SCOPED_TRACE(dark ? "to dark" : "back to light");
    testing::AppTheme::set(brightness);
    const QPalette app = testing::themePalette(brightness);
    EXPECT_EQ(view->palette().color(QPalette::Window).rgba(), WinColors::chat(app));
    EXPECT_EQ(brightnessOf(band->palette()), brightness);
    // Adds one message after each switch: m4 in the dark pass, m5 in the light one. Its row is
    // new, while m1 and m3 are older than the switch.
    state.chat().setMessages(makeList(minutes(1, dark ? 4 : 5)));
    settle();
    for (const char* id : {"m1", "m3", dark ? "m4" : "m5"}) {
      ASSERT_NE(row(id), nullptr) << id;
      EXPECT_EQ(brightnessOf(row(id)->bubble()->palette()), brightness) << id;
    }
  }
}

TEST_F(ChatViewTest, TheSendKeySendsThroughTheStateAndEmptiesTheComposer) {
  QStringList sent;
  bool fail = false;
  state.actions().sendText = [&](const QString& peer, const QString& body,
                                 std::optional<MessageQuote>) -> QCoro::Task<void> {
    // The exception travels inside the task to whoever awaits it. The flag is captured by
    // reference, so the test can turn failure on later without replacing the slot.
    if (fail) throw std::runtime_error("链路断开");
    sent.append(peer + ":" + body);
    co_return;
  };
  open();
  ComposerEditor* editor = view->composer()->editor();
  editor->setFocus();
  QTest::keyClicks(editor, "hello ");
  QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);  // a line break
  EXPECT_TRUE(sent.isEmpty());
  QTest::keyClicks(editor, "there");
  QTest::keyClick(editor, Qt::Key_Return);
  ASSERT_TRUE(testing::waitUntil([&] { return !sent.isEmpty(); }));
  // The space typed before the line break is still there: the body is sent as typed, not trimmed.
  EXPECT_EQ(sent, QStringList{QStringLiteral("u1:hello \nthere")});
  ASSERT_TRUE(testing::waitUntil([&] { return editor->toPlainText().isEmpty(); }));

  // Keypad Enter sends; a held Enter's repeats do not.
  QTest::keyClicks(editor, "a");
  // The last argument marks the key press as an automatic repeat.
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r", true);
  QCoreApplication::sendEvent(editor, &repeat);
  settle();
  EXPECT_EQ(sent.size(), 1);
  // Qt reports the keypad's key as Key_Enter, a different code from the Key_Return used above.
  QTest::keyClick(editor, Qt::Key_Enter, Qt::KeypadModifier);
  ASSERT_TRUE(testing::waitUntil([&] { return sent.size() == 2; }));

  // A failure keeps the text and says why.
  settle();
  // The action records the text before the composer has been emptied. Settling and clearing first
  // keeps the end of that send from wiping the next text.
  editor->clear();
  QTest::keyClicks(editor, "kept");
  fail = true;
  QTest::keyClick(editor, Qt::Key_Return);
  ASSERT_TRUE(testing::waitUntil([&] { return state.banner().has_value(); }));
  // The banner puts its own prefix before the message of the exception that the action threw.
  EXPECT_EQ(state.banner()->text, QStringLiteral("发送失败：链路断开"));
  EXPECT_TRUE(editor->toPlainText().startsWith(QStringLiteral("kept")));
}

TEST_F(ChatViewTest, ThePaneShowsAFreshChatViewForEachSelectedConversation) {
  // The fixture has already selected c1, so the selection is taken back to start with an empty
  // pane.
  state.chat().selectConversation(std::nullopt);
  ChatPane pane(state, nullptr);
  pane.resize(600, 700);
  pane.show();
  EXPECT_EQ(pane.chatView(), nullptr);
  state.chat().selectConversation(QStringLiteral("c1"));
  ASSERT_NE(pane.chatView(), nullptr);
  EXPECT_EQ(pane.chatView()->conversationId(), QStringLiteral("c1"));
  EXPECT_EQ(pane.chatView()->size(), pane.size());
  // A QPointer turns null when its object is destroyed. It is checked straight after the change of
  // conversation, so the old view must be gone by then and not merely scheduled for deletion.
  QPointer<ChatView> first = pane.chatView();
  state.chat().selectConversation(QStringLiteral("c2"));
  EXPECT_TRUE(first.isNull());
  ASSERT_NE(pane.chatView(), nullptr);
  EXPECT_EQ(pane.chatView()->conversationId(), QStringLiteral("c2"));
}

}  // namespace
}  // namespace norvalet::ui

namespace norvalet::ui {
namespace {

// The header band over a group whose members are loaded, the information panel that slides in
// from it, and the clear-history flow the panel starts.
class ChatHeaderInViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(AppIconGlyphs::load().has_value());
    auto group = std::make_shared<ConversationSummary>();
    group->convId = QStringLiteral("g1");
    group->title = QStringLiteral("周末爬山");
    group->isGroup = true;
    state.chat().setConversations(makeList(std::vector<Shared<ConversationSummary>>{group}));
    state.chat().selectConversation(QStringLiteral("g1"));
    std::vector<Shared<GroupMember>> members;
    for (const char* id : {"a", "b", "c"}) {
      auto member = std::make_shared<GroupMember>();
      member->userId = QString::fromLatin1(id);
      // Three members are loaded but c has left, which is why the title counts two.
      if (QLatin1String(id) == QLatin1String("c")) member->leftEpoch = 4;
      members.push_back(member);
    }
    state.groups().setGroupMembers(QStringLiteral("g1"), makeList(std::move(members)));
  }
  ChatView& open() {
    window.resize(919, 803);
    window.show();
    // The window owns the view through Qt's parent relation, so the plain pointer is never deleted
    // here. The window is declared after the state and the clock and is therefore destroyed before
    // them.
    view = new ChatView(state, nullptr, QStringLiteral("g1"), clock, &window);
    view->resize(919, 803);
    view->show();
    testing::settle();
    return *view;
  }

  testing::FakeScheduler clock;
  AppState state{clock};
  QWidget window;
  ChatView* view = nullptr;
};

// The header is there before the group's row and members are: each names the group as it comes.
TEST_F(ChatHeaderInViewTest, TheTitleFollowsTheGroupsRowAndMembersAsTheyArrive) {
  // Keeps the list that SetUp installed, to hand it back once the view is open without it.
  const SharedList<ConversationSummary> rows = state.chat().conversations();
  state.chat().setConversations(makeList(std::vector<Shared<ConversationSummary>>{}));
  state.groups().invalidateOtherGroupMembers(QString());
  open();
  state.chat().setConversations(rows);
  testing::settle();
  EXPECT_EQ(view->title()->title(), QStringLiteral("周末爬山"));
  EXPECT_FALSE(view->title()->text().isEmpty()) << "drawn, not only named";
  std::vector<Shared<GroupMember>> members;
  for (const char* id : {"a", "b"}) {
    auto member = std::make_shared<GroupMember>();
    member->userId = QString::fromLatin1(id);
    members.push_back(member);
  }
  state.groups().setGroupMembers(QStringLiteral("g1"), makeList(std::move(members)));
  testing::settle();
  EXPECT_EQ(view->title()->title(), QStringLiteral("周末爬山 (2)"));
  EXPECT_EQ(view->title()->text(), QStringLiteral("周末爬山 (2)"));
}

TEST_F(ChatHeaderInViewTest, TheTitleCountsTheMembersAndTheInformationButtonFollowsTheSlots) {
  open();
  EXPECT_EQ(view->title()->title(), QStringLiteral("周末爬山 (2)"));
  EXPECT_FALSE(view->headerRow()->infoButton()->isEnabled()) << "no conversation action yet";
  state.actions().clearConversationHistory = [](const QString&) -> ReportAnswer {
    // An empty answer means success; a text, as in the next test, is the reason for a failure.
    co_return std::nullopt;
  };
  // The slot was filled by plain assignment, so the listeners are told here before the button is
  // looked at again.
  state.notifyListeners();
  testing::settle();
  EXPECT_TRUE(view->headerRow()->infoButton()->isEnabled());
}

TEST_F(ChatHeaderInViewTest, OpeningThePanelRefreshesTheGroupAndTheDimmedAreaClosesIt) {
  QStringList refreshed, cleared;
  state.actions().refreshGroup = [&](const QString& convId) -> QCoro::Task<void> {
    refreshed << convId;
    co_return;
  };
  state.actions().clearConversationHistory = [&](const QString& convId) -> ReportAnswer {
    cleared << convId;
    co_return QStringLiteral("磁盘已满");
  };
  open();
  QTest::mouseClick(view->headerRow()->infoButton(), Qt::LeftButton);
  testing::settle();
  ASSERT_NE(view->infoSheet(), nullptr);
  EXPECT_EQ(refreshed, QStringList{QStringLiteral("g1")});
  // The point is given because mouseClick would otherwise hit the middle of the widget.
  QTest::mouseClick(view->infoSheet()->barrier(), Qt::LeftButton, {}, QPoint(20, 300));
  // Runs the deferred deletions now, so that the closed sheet is really gone when the pointer is
  // checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(view->infoSheet(), nullptr);

  // The panel's clear: asked with the conversation's name, then a failure is a banner.
  QString asked;
  // Stands in for the question to the user and answers yes, so the test runs on without input
  // while it keeps the wording.
  view->setClearConfirmation([&](QWidget*, const QString& message) {
    asked = message;
    return true;
  });
  QTest::mouseClick(view->headerRow()->infoButton(), Qt::LeftButton);
  testing::settle();
  EXPECT_EQ(refreshed.size(), 2) << "each opening refreshes the group";
  QAbstractButton* clear = view->infoPanel()->control(QStringLiteral("清空聊天记录"));
  ASSERT_NE(clear, nullptr);
  clear->click();
  testing::settle();
  EXPECT_EQ(asked, clearHistoryMessage(QStringLiteral("周末爬山")));
  EXPECT_EQ(cleared, QStringList{QStringLiteral("g1")});
  ASSERT_TRUE(state.banner());
  // The text that the action answered with appears in the banner unchanged.
  EXPECT_EQ(state.banner()->text, QStringLiteral("磁盘已满"));
}

}  // namespace
}  // namespace norvalet::ui

namespace norvalet::ui {
namespace {

// Uses a composer on its own, without a view. The fake clock is never advanced, so both changes of
// text fall into one reporting interval.
TEST(ChatComposerTypingTest, TheFirstKeystrokeTellsThePeerAndTheStopGoesToThatPeer) {
  testing::FakeScheduler clock;
  AppState state(clock);
  auto peerRow = std::make_shared<ConversationSummary>();
  peerRow->convId = QStringLiteral("c1");
  peerRow->peerUserId = QStringLiteral("bob");
  state.chat().setConversations(makeList(std::vector<Shared<ConversationSummary>>{peerRow}));
  state.chat().selectConversation(QStringLiteral("c1"));
  state.chat().setSelectedPeer(QStringLiteral("bob"));
  QStringList reports;
  state.actions().sendTyping = [&](const QString& peer, bool active) -> ReportAnswer {
    reports << peer + (active ? QStringLiteral(":on") : QStringLiteral(":off"));
    co_return std::nullopt;
  };
  auto composer = std::make_unique<ChatComposer>(state, nullptr, QStringLiteral("c1"), nullptr,
                                                 clock);
  composer->show();
  // Sets the text through the controller, which counts as typing here just like a key press.
  composer->controller()->restore(ComposerFragment(QStringLiteral("h"), {}));
  composer->controller()->restore(ComposerFragment(QStringLiteral("he"), {}));
  EXPECT_EQ(reports, QStringList{QStringLiteral("bob:on")}) << "once per interval";
  // Another conversation is selected; closing the pane still tells Bob, not the new peer.
  state.chat().setSelectedPeer(QStringLiteral("ann"));
  // Destroying the composer sends the stop. It has to go to the peer who was told of the start,
  // since bob would otherwise go on seeing someone type.
  composer.reset();
  EXPECT_EQ(reports, (QStringList{QStringLiteral("bob:on"), QStringLiteral("bob:off")}));
}

}  // namespace
}  // namespace norvalet::ui

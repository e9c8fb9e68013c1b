/*
 * Tests multi-select inside a whole ChatView, with real mouse and key events on its widgets. The
 * fixture's five messages include a blank one and a recalled one, and the tests read the results
 * back from the header's title, the toolbar, the geometry, the clipboard and the ids given to the
 * delete action. Actions run as coroutines, so tests wait until the mode is no longer active
 * before they check what an action did.
 */
#include "ui/chat/chat_selection_mode.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QTest>

#include "testing/ui/accessibility_walk.h"
#include "testing/ui/fake_scheduler.h"
#include "testing/ui/qt_wait.h"
#include "ui/chat/chat_composer.h"
#include "ui/chat/chat_view.h"
#include "ui/chat/message_list.h"
#include "ui/icons/app_icon.h"

namespace norvalet::ui {
namespace {

Shared<MessageSummary> selectableMessage(int id, QString body, bool recalled = false) {
  auto m = std::make_shared<MessageSummary>();
  m->msgId = QStringLiteral("s%1").arg(id);
  m->body = std::move(body);
  m->senderUserId = QStringLiteral("u1");
  m->senderName = QStringLiteral("甲");
  m->state = MessageState::delivered;
  m->recalled = recalled;
  m->sentAt = timeFromMillis(1'767'600'000'000 + qint64(id) * 60'000);
  return m;
}

class ChatSelectionModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The view is built only once the icon glyphs have loaded; a failure here stops the test
    // before its body.
    ASSERT_TRUE(AppIconGlyphs::load().has_value());
    auto c = std::make_shared<ConversationSummary>();
    c->convId = "c1";
    c->title = QStringLiteral("甲");
    c->peerUserId = QStringLiteral("u1");
    state.chat().setConversations(makeList<ConversationSummary>({c}));
    state.chat().selectConversation(QStringLiteral("c1"));
    state.chat().setSelectedPeer(QStringLiteral("u1"));
    // s3 has only spaces, so it can be selected but has nothing to copy; s5 is recalled and cannot
    // be selected.
    state.chat().setMessages(makeList<MessageSummary>(
        {selectableMessage(1, "one"), selectableMessage(2, "two"), selectableMessage(3, "  "),
         selectableMessage(4, "four"), selectableMessage(5, "gone", true)}));
    view = std::make_unique<ChatView>(state, nullptr, QStringLiteral("c1"), clock);
    view->resize(800, 700);
    view->show();
    testing::settle();
  }
  // Looked up on each call, because a test may replace the view and with it the mode.
  ChatSelectionMode& mode() { return *view->selection(); }
  const MessageSummary& message(int index) { return *(*state.chat().messages())[index]; }
  void clickRow(const QString& id, Qt::KeyboardModifiers modifiers = {}) {
    QWidget* row = view->list()->builtRow(id);
    ASSERT_NE(row, nullptr) << id.toStdString();
    // The overlay lies over the rows and takes their clicks, so the row's centre is translated
    // into its coordinates and the click is sent there.
    const QPoint centre = mode().circles()->mapFromGlobal(row->mapToGlobal(row->rect().center()));
    QTest::mouseClick(mode().circles(), Qt::LeftButton, modifiers, centre);
    testing::settle();
  }

  testing::FakeScheduler clock;
  AppState state{clock};
  std::unique_ptr<ChatView> view;
};

TEST_F(ChatSelectionModeTest, TheModeCoversHeaderAndComposerAndCountsWhatIsClicked) {
  EXPECT_FALSE(mode().header()->isVisible());
  EXPECT_EQ(view->list()->x(), 0);
  mode().begin(message(0));
  testing::settle();
  EXPECT_EQ(view->list()->x(), ChatSelectionMode::kListInset) << "a strip for the circles";
  EXPECT_EQ(mode().circles()->geometry().left(), 0);
  EXPECT_TRUE(mode().header()->isVisible());
  EXPECT_TRUE(mode().toolbar()->isVisible());
  // The toolbar has to cover the composer exactly, since the composer stays in place beneath it.
  EXPECT_EQ(mode().toolbar()->geometry(), view->composer()->geometry());
  EXPECT_EQ(mode().header()->title()->text(), QStringLiteral("已选择 1 条消息"));
  for (QWidget* part : {static_cast<QWidget*>(mode().header()),
                        static_cast<QWidget*>(mode().toolbar())}) {
    EXPECT_TRUE(testing::accessibilityFaults(part).isEmpty())
        << testing::accessibilityFaults(part).join("\n").toStdString();
  }
  clickRow("s2");
  EXPECT_EQ(mode().header()->title()->text(), QStringLiteral("已选择 2 条消息"));
  // s1 and s2 are already selected; Shift extends from s2, the last one clicked, over s3 to s4,
  // which makes four.
  clickRow("s4", Qt::ShiftModifier);
  EXPECT_EQ(mode().model().selection().ids().size(), 4) << "s2 to s4 added with Shift";
  clickRow("s5");
  EXPECT_EQ(mode().model().selection().ids().size(), 4) << "a recalled message is not selectable";
  // Each click unselects one message, taking the count from 4 to 0, and the mode ends with the
  // last one.
  for (const char* id : {"s1", "s2", "s3", "s4"}) clickRow(id);
  EXPECT_FALSE(mode().active()) << "unselecting the last message leaves the mode";
  EXPECT_FALSE(mode().header()->isVisible());
  EXPECT_EQ(view->list()->x(), 0);
}

TEST_F(ChatSelectionModeTest, CopyPutsTheNonBlankBodiesOnTheClipboardAndEndsTheMode) {
  mode().begin(message(0));
  // Selected on purpose although it is blank: the copied text must join "one" and "four" with a
  // single line break and leave no empty line for it.
  clickRow("s3");
  clickRow("s4");
  QTest::mouseClick(mode().toolbar()->button(SelectionToolbar::Action::copy), Qt::LeftButton);
  ASSERT_TRUE(testing::waitUntil([&] { return !mode().active(); }));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("one\nfour"));
  ASSERT_TRUE(state.banner().has_value());
  EXPECT_EQ(state.banner()->text, QStringLiteral("已复制"));
}

TEST_F(ChatSelectionModeTest, DeleteAsksAndDeletesTheSelectedIds) {
  QStringList deleted;
  state.actions().deleteMessages = [&](const QStringList& ids) -> ReportAnswer {
    deleted = ids;
    co_return std::nullopt;
  };
  int asked = 0;
  ChatSelectionMode::setDeleteConfirmation([&](QWidget*, int count) -> QCoro::Task<bool> {
    // Records the number the question would show, then the answer below stands for a click on
    // delete.
    asked = count;
    co_return true;
  });
  view = std::make_unique<ChatView>(state, nullptr, QStringLiteral("c1"), clock);
  view->resize(800, 700);
  view->show();
  testing::settle();
  mode().begin(message(1));
  // Picked after s2 although it comes first in the list, so the ids show whether list order or
  // click order is used.
  clickRow("s1");
  QTest::mouseClick(mode().toolbar()->button(SelectionToolbar::Action::remove), Qt::LeftButton);
  ASSERT_TRUE(testing::waitUntil([&] { return !mode().active(); }));
  // The confirmation is static and its lambda refers to a local of this test, so it has to be
  // removed before the test returns.
  ChatSelectionMode::setDeleteConfirmation({});
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(deleted, (QStringList{"s1", "s2"})) << "in list order";
}

TEST_F(ChatSelectionModeTest, EscapeAndAnotherConversationEndTheMode) {
  mode().begin(message(0));
  // Entering the mode put the focus on the forward button; this moves it to the view, which gets
  // the key directly.
  view->setFocus();
  QTest::keyClick(view.get(), Qt::Key_Escape);
  EXPECT_FALSE(mode().active());
  mode().begin(message(0));
  const quint64 epoch = state.chat().conversationEpoch();
  state.chat().selectConversation(std::nullopt);
  // The id ends up the same as before, so only the epoch checked below shows that the conversation
  // was really left and opened again.
  state.chat().selectConversation(QStringLiteral("c1"));
  ASSERT_GT(state.chat().conversationEpoch(), epoch);
  state.notifyListeners();
  testing::settle();
  EXPECT_FALSE(mode().active());
}

TEST_F(ChatSelectionModeTest, TheToolbarIsDisabledWithoutASelectedMessageInTheList) {
  mode().begin(message(0));
  EXPECT_TRUE(mode().toolbar()->button(SelectionToolbar::Action::forward)->isEnabled());
  // The fixture installs no addFavorite, so this button stays disabled even with a message
  // selected.
  EXPECT_FALSE(mode().toolbar()->button(SelectionToolbar::Action::favorite)->isEnabled())
      << "no favourite action";
  // The selected s1 is no longer in the list. The model may keep its id, but selectedMessages
  // finds nothing, and that disables the buttons.
  state.chat().setMessages(makeList<MessageSummary>({selectableMessage(2, "two")}));
  state.notifyListeners();
  testing::settle();
  EXPECT_FALSE(mode().toolbar()->button(SelectionToolbar::Action::forward)->isEnabled());
}

}  // namespace
}  // namespace norvalet::ui

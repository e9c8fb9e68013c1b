/*
 * Checks selection, text copying and forwarding of chat messages against lists built in memory.
 * The plain tests drive the selection model, the text and sort functions and the toolbar directly.
 * The fixture tests open the real dialog over an app state whose forward action is replaced by a
 * recorder, so what was sent, in which order and to which chat can be read back from a list of
 * strings. The modal dialog runs as a coroutine, which is why these tests settle or wait before
 * they look.
 */
#include "ui/chat/message_selection.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>

#include "testing/ui/accessibility_walk.h"
#include "testing/ui/fake_scheduler.h"
#include "testing/ui/qt_wait.h"
#include "testing/ui/task_probe.h"
#include "ui/app/app_state.h"
#include "ui/chat/forward_dialog.h"
#include "ui/design/timestamps.h"
#include "ui/icons/app_icon.h"

namespace norvalet::ui {
namespace {

Shared<MessageSummary> message(QString id, qint64 seconds, QString body = "x", bool recalled = false) {
  auto m = std::make_shared<MessageSummary>();
  m->msgId = std::move(id);
  m->body = std::move(body);
  m->recalled = recalled;
  // Times are a fixed base plus whole seconds, so the order of messages in a test follows from the
  // small numbers passed in.
  m->sentAt = timeFromMillis(1'767'600'000'000 + seconds * 1000);
  return m;
}

QStringList idsOf(const std::vector<Shared<MessageSummary>>& messages) {
  QStringList out;
  for (const auto& m : messages) out << m->msgId;
  return out;
}

TEST(MessageSelectionTest, ShiftRangesNeedAnAnchorInTheListAndTheLastUnselectedEndsTheMode) {
  const std::vector<Shared<MessageSummary>> list = {message("a", 1), message("b", 2),
                                                    message("r", 3, "", true), message("c", 4),
                                                    message("d", 5)};
  MessageSelectionModel model;
  model.beginWith(*list[0]);
  // False means that the selection mode goes on; the return value turns true when a toggle takes
  // away the last selected message, as the single-message case below shows.
  EXPECT_FALSE(model.toggle(list, *list[3], true));  // a .. c, the recalled one passed over
  EXPECT_EQ(model.selection().ids(), (QList<QString>{"a", "b", "c"}));
  EXPECT_EQ(model.anchor(), "a") << "a range keeps its anchor";
  EXPECT_FALSE(model.toggle(list, *list[2], false)) << "a recalled message is not selectable";
  EXPECT_EQ(model.selection().ids().size(), 3);

  // An anchor that left the list: Shift adds nothing.
  MessageSelectionModel vanished;
  // The message is a temporary that dies with this statement, so the later checks rest on the id
  // the model keeps.
  vanished.beginWith(*message("gone", 0));
  vanished.toggle(list, *list[4], true);
  EXPECT_EQ(vanished.selection().ids(), QList<QString>{"gone"});
  EXPECT_EQ(idsOf(vanished.selectedMessages(list)), QStringList{}) << "only messages in the list";

  MessageSelectionModel single;
  single.beginWith(*list[1]);
  EXPECT_TRUE(single.toggle(list, *list[1], false));
  EXPECT_FALSE(single.selection().isActive());
  MessageSelectionModel recalled;
  // Starting on a recalled message leaves the mode off, the same rule that toggle keeps.
  recalled.beginWith(*list[2]);
  EXPECT_FALSE(recalled.selection().isActive());
}

TEST(MessageSelectionTest, CopyTextSkipsBlankBodiesAndForwardingSortsWithoutTheRecalled) {
  // The body of two blanks leaves no empty line behind, while the blanks around "one" survive:
  // bodies are tested for blankness but not trimmed.
  EXPECT_EQ(selectedMessageText({message("a", 1, " one "), message("b", 2, "  "),
                                 message("c", 3, "two")}),
            " one \ntwo");
  EXPECT_EQ(selectedMessageText({message("p", 1, "")}), "");
  // a and b share second 2 and arrive as b, a; the expected a, b shows that equal times are
  // ordered by id.
  EXPECT_EQ(idsOf(sortForwardMessages({message("z", 5), message("b", 2), message("a", 2),
                                       message("r", 1, "x", true)})),
            (QStringList{"a", "b", "z"}));
}

TEST(MessageSelectionTest, TheToolbarIsDisabledWithoutASelectionAndNamesEveryButton) {
  EXPECT_TRUE(AppIconGlyphs::load());
  SelectionToolbar toolbar;
  toolbar.show();
  using A = SelectionToolbar::Action;
  for (A a : {A::forward, A::copy, A::favorite, A::remove, A::more})
    EXPECT_FALSE(toolbar.button(a)->isEnabled());
  // With the second flag false the favorite button alone is checked as disabled, which pins that
  // flag to it.
  toolbar.setAvailable(true, false, true);
  EXPECT_TRUE(toolbar.button(A::forward)->isEnabled());
  EXPECT_FALSE(toolbar.button(A::favorite)->isEnabled());
  EXPECT_TRUE(toolbar.button(A::remove)->isEnabled());
  EXPECT_TRUE(testing::accessibilityFaults(&toolbar).isEmpty())
      << testing::accessibilityFaults(&toolbar).join("\n").toStdString();
  // The toolbar's own name comes first, then the buttons in their visual order, so reordering the
  // buttons changes this list.
  EXPECT_EQ(testing::accessibleNames(&toolbar),
            (QStringList{"多选操作", "转发", "复制", "收藏", "删除", "更多"}));
}

class ForwardDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto group = std::make_shared<ConversationSummary>();
    group->convId = "g1";
    group->title = "Road Group";
    group->isGroup = true;
    auto direct = std::make_shared<ConversationSummary>();
    direct->convId = "c1";
    direct->title = QStringLiteral("甲");
    direct->peerUserId = "u1";
    state.chat().setConversations(makeList<ConversationSummary>({group, direct}));
    // Stands in for the network: each id is recorded before the failure is decided, so a refused
    // message appears in the list too. An empty answer means success, a text is the error to show.
    state.actions().forwardMessages = [this](const std::vector<Shared<MessageSummary>>& list,
                                             const QString& target) -> ReportAnswer {
      for (const auto& m : list) forwarded << target + ":" + m->msgId;
      // Looks at the first message of the call, so a failure is hit when the failing id leads the
      // list it was sent in.
      if (failOn && list.front()->msgId == *failOn) co_return QStringLiteral("转发失败：网络断开");
      co_return std::nullopt;
    };
  }
  // Starts the dialog and lets pending events run, then finds it as the active modal widget. The
  // result is null when no dialog came up; the outcome tells whether the coroutine has ended.
  ForwardDialog* openDialog(std::vector<Shared<MessageSummary>> list) {
    outcome = testing::probe(showForwardDialog(nullptr, state, std::move(list)));
    testing::settle();
    return qobject_cast<ForwardDialog*>(QApplication::activeModalWidget());
  }

  // Must stay above the state, which is constructed from it and destroyed before it.
  testing::FakeScheduler clock;
  AppState state{clock};
  QStringList forwarded;
  std::optional<QString> failOn;
  std::shared_ptr<testing::Outcome<void>> outcome;
};

TEST_F(ForwardDialogTest, OnlyRecalledMessagesGiveTheBannerAndNoDialog) {
  EXPECT_EQ(openDialog({message("r", 1, "x", true)}), nullptr);
  EXPECT_TRUE(outcome->done);
  EXPECT_EQ(state.banner()->text, QStringLiteral("没有可转发的消息"));
}

TEST_F(ForwardDialogTest, TheSearchIgnoresCaseAndBlanksAndARetrySendsOnlyWhatDidNotGo) {
  ForwardDialog* dialog = openDialog({message("m1", 1), message("m2", 2), message("m3", 3)});
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(dialog->sendButton()->isEnabled());
  // The initials of "Road Group" do not match, while "RO " does once its case and trailing blank
  // are disregarded.
  dialog->searchField()->setText("RG ");
  EXPECT_EQ(dialog->rows().size(), 0);
  dialog->searchField()->setText("RO ");
  ASSERT_EQ(dialog->rows().size(), 1);
  EXPECT_TRUE(testing::accessibilityFaults(dialog).isEmpty())
      << testing::accessibilityFaults(dialog).join("\n").toStdString();
  dialog->rows()[0]->click();
  EXPECT_EQ(dialog->target(), "g1");
  failOn = "m2";
  dialog->sendButton()->click();
  // The second id is recorded before its failure is answered, so the count alone could be reached
  // while the dialog is still sending.
  ASSERT_TRUE(testing::waitUntil([&] { return !dialog->sending() && forwarded.size() == 2; }));
  EXPECT_EQ(forwarded, (QStringList{"g1:m1", "g1:m2"}));
  EXPECT_EQ(state.banner()->text, QStringLiteral("转发失败：网络断开"));
  EXPECT_TRUE(dialog->isVisible()) << "open for another try";
  failOn.reset();
  dialog->sendButton()->click();
  ASSERT_TRUE(testing::waitUntil([&] { return outcome->done; }));
  // m1 went through and is not repeated; m2 appears twice because its refused attempt was
  // recorded, and m3 was first tried after m2 succeeded.
  EXPECT_EQ(forwarded, (QStringList{"g1:m1", "g1:m2", "g1:m2", "g1:m3"}));
  EXPECT_EQ(state.banner()->text, QStringLiteral("已转发"));
}

}  // namespace
}  // namespace norvalet::ui

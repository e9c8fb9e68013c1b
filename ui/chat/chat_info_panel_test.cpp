/*
 * Drives the chat info panel through its accessible names and its two switches, with scripted
 * dialogs and backend calls that stay open until a test answers them. A test fills `snapshot`,
 * calls open(), clicks, checks the state while the call is pending, then answers it by its index
 * and checks what follows. The panel reads `snapshot` through a callback, so a later change to it
 * shows up only after a refresh.
 */
#include "ui/chat/chat_info_panel.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QTest>

#include "testing/ui/accessibility_walk.h"
#include "testing/ui/held_calls.h"
#include "testing/ui/qt_wait.h"
#include "ui/async/shared_future.h"
#include "ui/icons/app_icon.h"

namespace norvalet::ui {
namespace {

using testing::settle;

// A call made through next() stays pending until answer(index, value); indexes count from 0 in
// call order for each object separately.
template <typename T>
using Held = testing::HeldCalls<T>;

// Only the one-to-one form carries a peer user ID; the group's title is the name expected once its
// view is gone.
ConversationSummary conversation(bool group) {
  ConversationSummary out;
  out.convId = QStringLiteral("c1");
  out.title = group ? QStringLiteral("Team") : QStringLiteral("Bob");
  out.isGroup = group;
  if (!group) out.peerUserId = QStringLiteral("bob");
  return out;
}

// One member for each standing: c created the group and is also in the admins, a is an admin only,
// m is neither. The tests choose who is looking by setting `snapshot.me` to one of these IDs.
std::shared_ptr<const GroupView> team() {
  auto view = std::make_shared<GroupView>();
  view->healthy = true;
  view->creator = QStringLiteral("c");
  view->name = QStringLiteral("Team");
  view->members = {"c", "a", "m"};
  view->admins = {"c", "a"};
  view->displayNames = {{"c", "Carol"}, {"a", "Alice"}, {"m", "Mallory"}};
  return view;
}

class ChatInfoPanelTest : public ::testing::Test {
 protected:
  ChatInfoPanelTest() { EXPECT_TRUE(AppIconGlyphs::load()); }

  // Every backend action is recorded before it is held, so a test can check the arguments while
  // the call is still open. `openProfileFor` is left unset, which gives plain member tiles unless
  // a test adds it.
  ChatInfoActions allActions() {
    ChatInfoActions out;
    out.setConversationMuted = [this](const QString&, bool v) {
      muted.push_back(v);
      return mutes.next();
    };
    out.setConversationPinned = [this](const QString&, bool v) {
      pinned.push_back(v);
      return pins.next();
    };
    out.canSearchHistory = true;
    out.canClearHistory = true;
    out.renameGroup = [this](const QString&, const QString& name) {
      calls << "rename " + name;
      return groupCalls.next();
    };
    out.addGroupMembers = [this](const QString&, const QStringList& users) {
      calls << "add " + users.join(",");
      return groupCalls.next();
    };
    out.removeGroupMembers = [this](const QString&, const QStringList& users) {
      calls << "remove " + users.join(",");
      return groupCalls.next();
    };
    out.setGroupAdmin = [this](const QString&, const QString& user, bool admin) {
      calls << QStringLiteral("admin %1 %2").arg(user).arg(admin);
      return groupCalls.next();
    };
    out.leaveGroup = [this](const QString&) {
      calls << "leave";
      return groupCalls.next();
    };
    out.currentDisplayName = [](const QString&, const QString& fallback) { return fallback; };
    return out;
  }
  // May be called again within a test: the new panel is built first and then replaces the old one,
  // reading the same `snapshot`.
  void open(ChatInfoActions actions, GroupDialogs dialogs = {}) {
    panel = std::make_unique<ChatInfoPanel>([this] { return snapshot; }, std::move(actions),
                                            [this] { ++searches; }, [this] { ++clears; },
                                            [this] { ++closes; }, std::move(dialogs));
    panel->resize(ChatInfoPanel::kWidth, 900);
    panel->show();
    settle();
  }
  // Dialogs that answer at once instead of blocking in a modal loop, so a click leads straight on
  // to the group call.
  GroupDialogs scripted() {
    GroupDialogs out;
    out.rename = [this](QWidget*, const QString& start, GroupDialogs::Refresh) {
      renameStarts << start;
      return renameAnswer;
    };
    out.pickMembers = [this](QWidget*, bool removing, GroupDialogs::Refresh hook) {
      hook([this] { ++dialogRefreshes; });
      pickModes.push_back(removing);
      return pickAnswer;
    };
    out.editAdmin = [this](QWidget*, const QString& user, const QString&, GroupDialogs::Refresh) {
      adminAsked << user;
      return std::optional<bool>(false);
    };
    out.confirmLeave = [](QWidget*, GroupDialogs::Refresh) { return true; };
    return out;
  }
  QStringList names() const { return testing::accessibleNames(panel.get()); }

  ChatInfoSnapshot snapshot;
  // Mute and pin have a queue each, so the first call of either is index 0 whatever the other has
  // done.
  Held<std::optional<QString>> mutes, pins;
  Held<bool> groupCalls;
  std::vector<bool> muted, pinned;
  QStringList calls, renameStarts, adminAsked;
  std::vector<bool> pickModes;
  std::optional<QString> renameAnswer = QStringLiteral("New");
  std::optional<QStringList> pickAnswer = QStringList{"n"};
  int searches = 0, clears = 0, closes = 0, dialogRefreshes = 0;
  // Declared last so that it is destroyed first: the panel's callbacks capture the fixture and use
  // the members above.
  std::unique_ptr<ChatInfoPanel> panel;
};

TEST_F(ChatInfoPanelTest, AOneToOneChatShowsThePeerAndTheInertAddTile) {
  snapshot.conversation = conversation(false);
  snapshot.displayName = QStringLiteral("Bob");
  ChatInfoActions actions = allActions();
  int profiles = 0;
  actions.openProfileFor = [&](QWidget*, const QString&, const QString&) { ++profiles; };
  // Passed as a copy, because the same actions open two more panels further down.
  open(actions);
  EXPECT_EQ(testing::accessibilityFaults(panel.get()).join("\n").toStdString(), "");
  EXPECT_TRUE(names().contains(QStringLiteral("添加成员，发起群聊（暂未接通）")));
  QAbstractButton* peer = panel->control(QStringLiteral("查看Bob的资料"));
  ASSERT_NE(peer, nullptr);
  peer->click();
  EXPECT_EQ(profiles, 1);
  panel->control(QStringLiteral("查找聊天内容"))->click();
  panel->control(QStringLiteral("清空聊天记录"))->click();
  EXPECT_EQ(searches, 1);
  EXPECT_EQ(clears, 1);

  // Without profiles the tile is a plain avatar; without a user ID as well.
  open(allActions());
  EXPECT_EQ(panel->control(QStringLiteral("查看Bob的资料")), nullptr);
  EXPECT_FALSE(panel->control(QStringLiteral("Bob"))->isEnabled());
  // The profile action is present again here, so the missing user ID alone must make the tile a
  // plain, disabled avatar.
  snapshot.conversation.peerUserId.reset();
  open(actions);
  EXPECT_FALSE(panel->control(QStringLiteral("Bob"))->isEnabled());

  snapshot.fileTransferAssistant = true;
  open(actions);
  EXPECT_TRUE(names().contains(QStringLiteral("文件传输助手")));
  EXPECT_TRUE(names().contains(QStringLiteral("添加成员（文件传输助手不可用）")));
}

TEST_F(ChatInfoPanelTest, MuteAndPinArePendingAndBusyApart) {
  snapshot.conversation = conversation(false);
  open(allActions());
  // The switches are check boxes to assistive technology, with their state.
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(panel->muteSwitch());
  EXPECT_EQ(node->role(), QAccessible::CheckBox);
  EXPECT_FALSE(node->state().checked);
  QTest::mouseClick(panel->muteSwitch(), Qt::LeftButton);
  EXPECT_EQ(muted, std::vector<bool>{true});
  EXPECT_TRUE(panel->muteSwitch()->isChecked());
  EXPECT_FALSE(panel->muteSwitch()->isEnabled());
  // The switch is fetched again because a refresh rebuilds the panel, and the earlier node may
  // belong to a replaced check box.
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(panel->muteSwitch())->state().checked);
  ASSERT_TRUE(panel->pinSwitch()->isEnabled());
  QTest::mouseClick(panel->pinSwitch(), Qt::LeftButton);
  EXPECT_EQ(pinned, std::vector<bool>{true});
  // The mute call fails: the switch falls back to the stored value without a word.
  mutes.answer(0, QStringLiteral("失败"));
  EXPECT_FALSE(panel->muteSwitch()->isChecked());
  EXPECT_TRUE(panel->muteSwitch()->isEnabled());
  EXPECT_TRUE(panel->pinnedBusy());
  // Stored before the call is answered: once the call ends the pending value is dropped, and the
  // switch would otherwise return to the stored false.
  snapshot.conversation.pinned = true;
  pins.answer(0, std::nullopt);
  panel->refresh();
  EXPECT_TRUE(panel->pinSwitch()->isChecked());
  EXPECT_TRUE(panel->pinSwitch()->isEnabled());
}

TEST_F(ChatInfoPanelTest, AbsentActionsDisableTheirControls) {
  snapshot.conversation = conversation(false);
  open(ChatInfoActions{});
  EXPECT_FALSE(panel->muteSwitch()->isEnabled());
  EXPECT_FALSE(panel->pinSwitch()->isEnabled());
  // click() on a disabled button does nothing in Qt, so both counters must stay at 0 although the
  // callbacks themselves are set.
  panel->control(QStringLiteral("查找聊天内容"))->click();
  panel->control(QStringLiteral("清空聊天记录"))->click();
  EXPECT_EQ(searches + clears, 0);
  EXPECT_FALSE(panel->control(QStringLiteral("查找聊天内容"))->isEnabled());
}

TEST_F(ChatInfoPanelTest, GroupActionsRunOneAtATime) {
  snapshot.conversation = conversation(true);
  snapshot.view = team();
  // Alice looks at the group as an admin who is not its creator, so she can both manage members
  // and leave.
  snapshot.me = QStringLiteral("a");
  snapshot.contacts.resize(1);
  // Nina is a contact outside the group, and her ID is the one `pickAnswer` returns.
  snapshot.contacts[0].userId = "n";
  snapshot.contacts[0].displayName = "Nina";
  open(allActions(), scripted());
  EXPECT_EQ(testing::accessibilityFaults(panel.get()).join("\n").toStdString(), "");
  // The administrator may change its own role and manage the member, not the creator.
  EXPECT_NE(panel->control(QStringLiteral("管理成员 Alice")), nullptr);
  EXPECT_NE(panel->control(QStringLiteral("管理成员 Mallory")), nullptr);
  EXPECT_EQ(panel->control(QStringLiteral("管理成员 Carol")), nullptr);
  ASSERT_NE(panel->control(QStringLiteral("添加成员")), nullptr);
  ASSERT_NE(panel->control(QStringLiteral("移除成员")), nullptr);
  ASSERT_NE(panel->control(QStringLiteral("退出群聊")), nullptr);

  panel->control(QStringLiteral("添加成员"))->click();
  settle();
  EXPECT_EQ(calls, QStringList{"add n"});
  EXPECT_TRUE(panel->groupBusy());
  // Each control must still be found while busy: it is disabled, not removed.
  for (const char* name : {"添加成员", "移除成员", "群聊名称", "退出群聊", "管理成员 Alice"}) {
    EXPECT_FALSE(panel->control(QString::fromUtf8(name))->isEnabled()) << name;
  }
  // A second action is refused while the first runs.
  bool second = true;
  // The panel and the result are parameters, not captures: a coroutine's captures live in the
  // lambda object, which is gone after this statement.
  [](ChatInfoPanel* p, bool& out) -> QCoro::Task<> {
    std::function<QCoro::Task<bool>()> action = []() -> QCoro::Task<bool> { co_return true; };
    out = co_await p->performGroupAction(std::move(action));
  }(panel.get(), second);
  settle();
  EXPECT_FALSE(second);
  EXPECT_EQ(calls.size(), 1);
  // An open dialog follows each refresh.
  groupCalls.answer(0, true);
  EXPECT_FALSE(panel->groupBusy());

  panel->control(QStringLiteral("群聊名称"))->click();
  settle();
  EXPECT_EQ(renameStarts, QStringList{"Team"});
  // Index 1, because the refused action never reached `groupCalls`. A false result must release
  // the group controls too, or the next click would land on a disabled button.
  groupCalls.answer(1, false);
  panel->control(QStringLiteral("管理成员 Alice"))->click();
  settle();
  EXPECT_EQ(adminAsked, QStringList{"a"});
  groupCalls.answer(2, true);
  panel->control(QStringLiteral("退出群聊"))->click();
  settle();
  groupCalls.answer(3, true);
  // The scripted role dialog answers false, which arg() prints as 0, hence "admin a 0".
  EXPECT_EQ(calls, (QStringList{"add n", "rename New", "admin a 0", "leave"}));
  // Of the four finished actions, only leaving closes the panel.
  EXPECT_EQ(closes, 1);
}

TEST_F(ChatInfoPanelTest, TheCreatorsNoteAndTheStatesThatAllowNothing) {
  snapshot.conversation = conversation(true);
  snapshot.view = team();
  snapshot.me = QStringLiteral("c");
  open(allActions(), scripted());
  EXPECT_TRUE(
      names().contains(QStringLiteral("当前版本暂不支持群主转让或解散，群主暂时无法退出。")));
  EXPECT_EQ(panel->control(QStringLiteral("退出群聊")), nullptr);

  // team() returns a pointer to const, so the view is copied before its health flag can be
  // cleared.
  auto broken = std::make_shared<GroupView>(*team());
  broken->healthy = false;
  snapshot.view = broken;
  panel->refresh();
  settle();
  EXPECT_TRUE(names().contains(QStringLiteral("群状态异常：成员记录校验不通过，暂不可管理群聊。")));
  EXPECT_EQ(panel->control(QStringLiteral("添加成员")), nullptr);
  // The name stays visible in an unhealthy group but can't be edited, while the add control is
  // gone altogether.
  EXPECT_FALSE(panel->control(QStringLiteral("群聊名称"))->isEnabled());

  snapshot.view.reset();
  snapshot.cachedMembers = {{"m", "Mallory", 1, std::nullopt, false}};
  panel->refresh();
  settle();
  EXPECT_TRUE(names().contains(QStringLiteral("群信息暂不可用，请稍后重新打开。")));
  // With the view reset and no display name set, the conversation title is the only "Team" left in
  // the snapshot. It may appear as a name of its own or as the description of the name control.
  EXPECT_TRUE(names().contains(QStringLiteral("Team")) ||
              QAccessible::queryAccessibleInterface(panel->control(QStringLiteral("群聊名称")))
                      ->text(QAccessible::Description) == QStringLiteral("Team"));
  EXPECT_EQ(testing::accessibilityFaults(panel.get()).join("\n").toStdString(), "");
}

}  // namespace
}  // namespace norvalet::ui

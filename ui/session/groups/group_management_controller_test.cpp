/*
 * Drives the group controller through a link with scripted replies and checks the cached state,
 * the banner and the calls that reached the core. The fixture signs in with one group, g1, and
 * loadView gives it a cached view, without which the administration actions are refused. Replies
 * can be held back, which lets a test place a change notice between a request and its answer.
 * settle() is called before the checks that depend on queued work.
 */
#include <gtest/gtest.h>

#include <QJsonArray>

#include "testing/ui/session_test_support.h"
#include "testing/ui/task_probe.h"
#include "ui/app/describe.h"
#include "ui/app/group_view.h"

namespace norvalet::ui {
namespace {

using ::norvalet::ui::testing::settle;

// The roles matter to the cases below: carol is creator and administrator, me is an administrator
// but not the creator, and bob is a plain member. There is no "brokenReason", so view(false) on
// its own leads to the unknown-reason text.
QJsonObject view(bool healthy = true) {
  return QJsonObject{
      {"convId", "g1"},
      {"name", "Team"},
      {"creator", "carol"},
      {"members", QJsonArray{"carol", "me", "bob"}},
      {"admins", QJsonArray{"carol", "me"}},
      {"displayNames", QJsonObject{{"carol", "Carol"}, {"me", "Me"}, {"bob", "Bob"}}},
      {"healthy", healthy}};
}

QJsonObject groupRow() { return QJsonObject{{"convId", "g1"}, {"title", "Team"}, {"kind", 1}}; }

class GroupManagementTest : public testing::SessionFixture {
 protected:
  void SetUp() override { startSignedIn(QJsonArray{groupRow()}); }
  GroupManagementController& groups() { return m_controller->groups(); }
  AppActions& actions() { return m_state.actions(); }
  // Calls are cleared at the end so that a test counts only those it causes itself. A banner
  // raised by the load stays.
  void loadView(QJsonObject answer = view()) {
    m_link->respondWith("group.view", answer);
    QCoro::waitFor(groups().refreshGroupView("g1"));
    settle();
    m_link->clearCalls();
  }
  // Empty text stands for no banner at all, which lets a test compare without checking for null
  // first.
  QString bannerText() const { return m_state.banner() ? m_state.banner()->text : QString(); }
};

TEST_F(GroupManagementTest, TheViewIsCachedAndAnUnhealthyOpenGroupWarns) {
  loadView();
  const auto cached = m_state.groups().groupViewOf("g1");
  ASSERT_TRUE(cached);
  EXPECT_TRUE(cached->canManage("me"));
  EXPECT_TRUE(bannerText().isEmpty());

  // The warning is tied to the open group, so g1 must be selected before the unhealthy views are
  // loaded.
  m_state.chat().selectConversation(QStringLiteral("g1"));
  settle();
  QJsonObject broken = view(false);
  broken.insert("brokenReason", "签名不符");
  loadView(broken);
  EXPECT_EQ(bannerText(), "群成员记录校验不通过：签名不符。在恢复之前请勿发送敏感内容。");
  EXPECT_EQ(m_state.banner()->kind, AppBannerKind::danger);
  // The same group without a reason: the new banner replaces the former text, and the placeholder
  // reason is filled in.
  loadView(view(false));
  EXPECT_EQ(bannerText(), "群成员记录校验不通过：未知原因。在恢复之前请勿发送敏感内容。");

  m_link->failWithRpcError("group.view", "internal", "boom");
  QCoro::waitFor(groups().refreshGroupView("g1"));
  settle();
  EXPECT_FALSE(m_state.groups().groupViewOf("g1")) << "a failed load forgets the view";
}

TEST_F(GroupManagementTest, AnUnscopedNoticeDropsARunningLoadAndLoadsTheOpenGroupAgain) {
  m_state.chat().selectConversation(QStringLiteral("g1"));
  settle();
  m_link->clearCalls();
  // The held reply keeps the first load suspended while the notice arrives.
  m_link->hold("group.view");
  const auto first = testing::probe(groups().refreshGroupView("g1"));
  settle();
  ASSERT_EQ(m_link->heldCount(), 1);
  // No scope is given, so the notice advances every generation and then requests the open group's
  // view again.
  m_link->emitChanged("groupMember");
  settle();
  // The outdated answer is made unhealthy on purpose: had it been stored, it could be told from
  // the healthy one that follows.
  m_link->answerHeld(0, view(false));
  settle();
  EXPECT_FALSE(m_state.groups().groupViewOf("g1")) << "the stale answer is dropped";
  // Holding ends before the release, so calls made from here on are answered at once, while a
  // reload already held is let go by releaseAllHeld.
  m_link->hold("group.view", false);
  m_link->respondWith("group.view", view());
  m_link->releaseAllHeld();
  settle();
  ASSERT_TRUE(m_state.groups().groupViewOf("g1"));
  EXPECT_TRUE(m_state.groups().groupViewOf("g1")->healthy);
  EXPECT_GE(m_link->callsTo("group.members").size(), 1u) << "the open group's members reload";
  // The first caller still finishes although its answer was dropped; a discarded load must not
  // leave its waiter hanging.
  EXPECT_TRUE(first->done);
}

TEST_F(GroupManagementTest, ActionsCheckTheViewFirstAndReportTheirFailures) {
  struct Case {
    const char* what;
    std::function<QCoro::Task<bool>()> run;
    const char* method;
    QJsonObject params;  // none: refused before any call
    const char* banner;
  };
  // All g1 cases share this one view. Leaving g1 sends the call but does not drop the cached view,
  // so the rename after the loop still passes the local check.
  loadView();
  const Case cases[] = {
      {"rename sends the trimmed name",
       [&] { return actions().renameGroup("g1", "  New  "); },
       "group.rename",
       {{"convId", "g1"}, {"name", "New"}},
       nullptr},
      {"a name of blanks is refused",
       [&] { return actions().renameGroup("g1", "   "); },
       "group.rename",
       {},
       "修改群名失败：群状态或权限已变化，请重新打开聊天信息后重试。"},
      {"adding a member already there refuses the whole list",
       [&] {
         // dave is new and bob is not, which shows that a mixed list is refused whole and not cut
         // down to dave.
         return actions().addGroupMembers("g1", {"dave", "bob"});
       },
       "group.addMembers",
       {},
       "添加成员失败：群状态或权限已变化，请重新打开聊天信息后重试。"},
      {"adding new users",
       [&] { return actions().addGroupMembers("g1", {"dave"}); },
       "group.addMembers",
       {{"convId", "g1"}, {"users", QJsonArray{"dave"}}},
       nullptr},
      {"the creator cannot be removed",
       [&] { return actions().removeGroupMembers("g1", {"carol"}); },
       "group.removeMembers",
       {},
       "移除成员失败：群状态或权限已变化，请重新打开聊天信息后重试。"},
      {"an administrator may clear its own role",
       [&] { return actions().setGroupAdmin("g1", "me", false); },
       "group.setAdmin",
       {{"convId", "g1"}, {"userId", "me"}, {"isAdmin", false}},
       nullptr},
      {"leaving",
       [&] { return actions().leaveGroup("g1"); },
       "group.leave",
       {{"convId", "g1"}},
       nullptr},
      {"a group without a view allows nothing",
       [&] { return actions().leaveGroup("g2"); },
       "group.leave",
       {},
       "退出群聊失败：群状态或权限已变化，请重新打开聊天信息后重试。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Banner and calls are reset per case; otherwise a refusal in one case would look like a
    // failure of the next.
    m_state.dismissBanner();
    m_link->clearCalls();
    const bool done = QCoro::waitFor(c.run());
    settle();
    const auto calls = m_link->callsTo(c.method);
    // Empty params mark a refusal: the action answers false and the method is not called at all.
    // The other cases expect exactly one call with exactly these parameters.
    if (c.params.isEmpty()) {
      EXPECT_FALSE(done);
      EXPECT_TRUE(calls.empty());
    } else {
      EXPECT_TRUE(done);
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].params, c.params);
    }
    EXPECT_EQ(bannerText(), c.banner ? QString::fromUtf8(c.banner) : QString());
  }
  // This failure comes from the core, not from the rule. describeError drops the leading transport
  // part, so the banner shows just the label and the readable message.
  m_link->failWithRpcError("group.rename", "bad_request", "transport: 400 bad_name 名字不合法");
  EXPECT_FALSE(QCoro::waitFor(actions().renameGroup("g1", "X")));
  EXPECT_EQ(bannerText(), "修改群名失败：名字不合法");
}

TEST_F(GroupManagementTest, LeavingTheOpenGroupClearsTheSelection) {
  // Needed for the rule: without a cached view leaveGroup would be refused and the selection would
  // stay.
  loadView();
  m_state.chat().selectConversation(QStringLiteral("g1"));
  settle();
  EXPECT_TRUE(QCoro::waitFor(actions().leaveGroup("g1")));
  EXPECT_FALSE(m_state.chat().selectedConversationId());
}

TEST_F(GroupManagementTest, RefreshSyncsThenLoadsTheViewAndTheMembersAndIgnoresASyncFailure) {
  // The sync fails, yet the view and the members must still load and no banner may appear.
  m_link->failWithRpcError("group.sync", "network", "down");
  m_link->respondWith("group.view", view());
  // Three entries, two valid: the string is skipped, and bob's row leaves out joinedEpoch, which
  // must then read 0.
  m_link->respondWith(
      "group.members",
      QJsonObject{
          {"members",
           QJsonArray{
               QJsonObject{
                   {"userId", "me"}, {"displayName", "Me"}, {"joinedEpoch", 1}, {"isAdmin", true}},
               "not a row", QJsonObject{{"userId", "bob"}, {"leftEpoch", 3}}}}});
  QCoro::waitFor(actions().refreshGroup("g1"));
  settle();
  // Comparing the full list proves the order and also that each step ran just once.
  EXPECT_EQ(testing::methodsOf(*m_link),
            (QStringList{"group.sync", "group.view", "group.members"}));
  const auto members = m_state.groups().groupMembersOf("g1");
  ASSERT_TRUE(members);
  ASSERT_EQ(members->size(), 2u);
  EXPECT_TRUE((*members)[0]->isAdmin);
  EXPECT_EQ((*members)[1]->leftEpoch, 3);
  EXPECT_EQ((*members)[1]->joinedEpoch, 0);
  EXPECT_TRUE(bannerText().isEmpty());
}

TEST_F(GroupManagementTest, CreatingAGroupSelectsItAndAnEmptyListIsRefused) {
  // The action answers the refusal as text, because report has caught what the controller threw.
  EXPECT_EQ(QCoro::waitFor(actions().createGroup("Team", {})),
            QStringLiteral("至少选一个联系人才能建群。"));
  EXPECT_TRUE(m_link->callsTo("group.create").empty());
  m_link->respondWith("group.create", QJsonObject{{"convId", "g1"}});
  // The reload runs before the selection, so the conversation list has to contain g1 by then.
  m_link->respondWith("conv.list", QJsonObject{{"conversations", QJsonArray{groupRow()}}});
  EXPECT_EQ(QCoro::waitFor(actions().createGroup("Team", {"bob"})), std::nullopt);
  settle();
  EXPECT_EQ(m_link->callsTo("group.create")[0].params,
            (QJsonObject{{"name", "Team"}, {"members", QJsonArray{"bob"}}}));
  EXPECT_EQ(m_state.chat().selectedConversationId(), QStringLiteral("g1"));
  EXPECT_EQ(m_state.section(), AppSection::chats);
}

}  // namespace
}  // namespace norvalet::ui

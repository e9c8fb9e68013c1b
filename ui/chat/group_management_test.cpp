/*
 * Checks the permission rules and JSON reading of GroupView, then the functions that build the
 * group panel's controls, grid, picker and rename decision on top of them. Most tests start from
 * group(), a small fixed group whose user IDs are single letters plus a2, and vary the acting
 * user, the health or the member list. The two table tests label each row through SCOPED_TRACE, so
 * a failure names its case. A change to the members or names in group() shifts the expected orders
 * in the grid and picker tests.
 */
#include "ui/chat/group_management.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

namespace norvalet::ui {
namespace {

// A healthy group: c the creator, a an administrator, m a member; x is not in it.
GroupView group(bool healthy = true, bool creatorKnown = true) {
  GroupView view;
  view.healthy = healthy;
  if (creatorKnown) view.creator = QStringLiteral("c");
  // a2 is a second administrator, so that one administrator can act on another. It stands after m,
  // and the remove picker is expected to keep that order.
  view.members = {"c", "a", "m", "a2"};
  view.admins = {"c", "a", "a2"};
  view.displayNames = {{"c", "Carol"}, {"a", "Alice"}, {"m", "Mallory"}, {"a2", "Anna"}};
  return view;
}

// Change, manage and leave depend on the actor alone; the target matters to remove and setAdmin.
// An administrator may change its own admin role but not remove itself. With the creator unknown,
// an administrator keeps change and manage but loses remove, setAdmin and leave.
TEST(GroupViewTest, PermissionTruthTable) {
  struct Case {
    const char* what;
    bool healthy;
    bool creatorKnown;
    const char* actor;
    const char* target;
    bool change, manage, remove, setAdmin, leave;
  } const cases[] = {
      {"creator on a member", true, true, "c", "m", true, true, true, true, false},
      {"creator on itself", true, true, "c", "c", true, true, false, false, false},
      {"admin on the creator", true, true, "a", "c", true, true, false, false, true},
      {"admin on itself", true, true, "a", "a", true, true, false, true, true},
      {"admin on another admin", true, true, "a", "a2", true, true, true, true, true},
      {"admin on a non-member", true, true, "a", "x", true, true, false, false, true},
      {"member on a member", true, true, "m", "a", true, false, false, false, true},
      {"non-member", true, true, "x", "m", false, false, false, false, false},
      {"unhealthy creator", false, true, "c", "m", false, false, false, false, false},
      {"unhealthy admin", false, true, "a", "m", false, false, false, false, false},
      {"creator unknown, admin", true, false, "a", "m", true, true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const GroupView view = group(c.healthy, c.creatorKnown);
    EXPECT_EQ(view.canChange(c.actor), c.change);
    EXPECT_EQ(view.canManage(c.actor), c.manage);
    EXPECT_EQ(view.canRemove(c.actor, c.target), c.remove);
    EXPECT_EQ(view.canSetAdmin(c.actor, c.target), c.setAdmin);
    EXPECT_EQ(view.canLeave(c.actor), c.leave);
  }
}

// Malformed parts are dropped one by one instead of failing the whole answer: the second "m" and
// the number 3 leave the members as c and m, and the numeric name of c is left out.
TEST(GroupViewTest, ReadsTheCoreAnswerAndTakesHealthyOnlyWhenTrue) {
  const auto parse = [](const char* json) {
    return GroupView::fromJson(QJsonDocument::fromJson(json).object());
  };
  const GroupView view =
      parse(R"({"creator":"c","name":"Team","healthy":true,"members":["c","m","m",3],)"
            R"("admins":["c"],"displayNames":{"m":"Mallory","c":7}})");
  EXPECT_EQ(view.creator, QStringLiteral("c"));
  EXPECT_EQ(view.name, QStringLiteral("Team"));
  EXPECT_TRUE(view.healthy);
  EXPECT_EQ(view.members, (QStringList{"c", "m"}));
  EXPECT_TRUE(view.isAdmin("c"));
  EXPECT_EQ(view.displayNames.value("m"), QStringLiteral("Mallory"));
  EXPECT_FALSE(view.displayNames.contains("c"));
  // Here healthy is a string, not a JSON boolean, so it does not count as true; a null creator
  // reads as no creator, and absent members as an empty list.
  const GroupView bare = parse(R"({"healthy":"true","creator":null})");
  EXPECT_FALSE(bare.healthy);
  EXPECT_FALSE(bare.creator);
  EXPECT_TRUE(bare.members.isEmpty());
}

TEST(GroupControlsTest, MatrixOverRolesHealthAndAMissingView) {
  const GroupActionsPresent all{true, true, true, true, true};
  // The table holds pointers to these two views, so they must outlive it.
  const GroupView healthy = group();
  const GroupView broken = group(false);
  struct Case {
    const char* what;
    const GroupView* view;
    const char* me;
    bool rename, add, remove, leave, creatorNote;
    const char* notice;
  } const cases[] = {
      {"creator", &healthy, "c", true, true, true, false, true, nullptr},
      {"admin", &healthy, "a", true, true, true, true, false, nullptr},
      {"member", &healthy, "m", true, true, false, true, false, nullptr},
      {"non-member", &healthy, "x", false, false, false, false, false, "你已不在此群聊中"},
      {"unhealthy", &broken, "c", false, false, false, false, false,
       "群状态异常：成员记录校验不通过，暂不可管理群聊。"},
      {"missing view", nullptr, "c", false, false, false, false, false,
       "群信息暂不可用，请稍后重新打开。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QStringList members = c.view ? c.view->members : QStringList();
    const GroupControls controls = groupControls(c.view, QString::fromUtf8(c.me), members, all);
    EXPECT_EQ(controls.renameAllowed, c.rename);
    EXPECT_EQ(controls.showAdd, c.add);
    EXPECT_EQ(controls.showRemove, c.remove);
    EXPECT_EQ(controls.showLeave, c.leave);
    EXPECT_EQ(controls.showCreatorNote, c.creatorNote);
    // A null notice in the table stands for no notice at all, which differs from an empty text.
    EXPECT_EQ(controls.notice,
              c.notice ? std::optional(QString::fromUtf8(c.notice)) : std::nullopt);
  }
  EXPECT_TRUE(groupControls(&broken, QStringLiteral("c"), broken.members, all).noticeIsError);
  // Absent actions hide their controls; an admin left alone with the creator removes no one.
  const GroupControls none = groupControls(&healthy, QStringLiteral("a"), healthy.members, {});
  EXPECT_FALSE(none.renameAllowed || none.showAdd || none.showRemove || none.showLeave);
  // A copy, so that the shortened member list does not affect the checks on `healthy`.
  GroupView pair = healthy;
  pair.members = {"c", "a"};
  EXPECT_FALSE(groupControls(&pair, QStringLiteral("a"), pair.members, all).showRemove);
  // Signed out, even a healthy group with all actions installed offers no add control.
  EXPECT_FALSE(groupControls(&healthy, std::nullopt, healthy.members, all).showAdd);
}

// The name callback overrides the view's "Anna" with "Zed". Zed still precedes Mallory because
// rank is compared before name, and follows Alice because both are administrators.
TEST(GroupGridTest, RankThenNameAndTheCachedMembersWithoutAView) {
  const GroupView view = group();
  const auto name = [](const QString& id, const QString& fallback) {
    return id == "a2" ? QStringLiteral("Zed") : fallback;
  };
  const auto grid = groupGridMembers(&view, {}, name);
  QStringList order;
  QStringList roles;
  for (const auto& member : grid) {
    order << member.name;
    roles << member.role;
  }
  EXPECT_EQ(order, (QStringList{"Carol", "Alice", "Zed", "Mallory"}));
  // The last role is a null QString, which compares equal to an empty one.
  EXPECT_EQ(roles, (QStringList{"群主", "管理员", "管理员", ""}));
  // Listed with b before a to show that the result is sorted. "gone" has a value where the other
  // two hold nullopt and is left out as having left.
  std::vector<GroupMember> cached{{"b", "B", 1, std::nullopt, true},
                                  {"gone", "G", 1, 4, false},
                                  {"a", "A", 1, std::nullopt, false}};
  const auto withoutView = groupGridMembers(
      nullptr, cached, [](const QString&, const QString& fallback) { return fallback; });
  // Fatal on purpose: the lines below index the first two entries.
  ASSERT_EQ(withoutView.size(), 2u);
  EXPECT_EQ(withoutView[0].userId, QStringLiteral("a"));
  EXPECT_EQ(withoutView[1].name, QStringLiteral("B"));
  EXPECT_EQ(withoutView[1].role, QString());
}

// An administrator can open the dialog on itself, but not on the creator, and a plain member
// cannot open it on an administrator. The creator is refused on m when no action is installed, and
// a missing view refuses as well.
TEST(GroupGridTest, TilesOpenTheAdminDialogOnlyWhereTheRoleMayChange) {
  const GroupView view = group();
  const GroupActionsPresent all{true, true, true, true, true};
  EXPECT_TRUE(memberOpensAdminDialog(&view, QStringLiteral("a"), "a", all));
  EXPECT_FALSE(memberOpensAdminDialog(&view, QStringLiteral("a"), "c", all));
  EXPECT_FALSE(memberOpensAdminDialog(&view, QStringLiteral("m"), "a", all));
  EXPECT_FALSE(memberOpensAdminDialog(&view, QStringLiteral("c"), "m", {}));
  EXPECT_FALSE(memberOpensAdminDialog(nullptr, QStringLiteral("c"), "m", all));
}

TEST(GroupPickerTest, CandidatesAndTheTickedListFollowTheView) {
  GroupView view = group();
  // One contact for each outcome of add mode: m is already a member, a is the user, and n alone
  // can be added.
  std::vector<ContactSummary> contacts(3);
  contacts[0].userId = "m";
  contacts[0].displayName = "Mallory";
  contacts[1].userId = "a";  // the user
  contacts[2].userId = "n";
  contacts[2].displayName = "Nina";
  const auto ids = [](const std::vector<PickerCandidate>& list) {
    QStringList out;
    for (const auto& c : list) out << c.userId;
    return out;
  };
  const auto byId = [](const QString& id) { return QStringLiteral("user ") + id; };
  EXPECT_EQ(ids(groupPickerCandidates(&view, QStringLiteral("a"), contacts, false, byId)),
            QStringList{"n"});
  // The creator and the user itself are missing here because canRemove refuses both.
  EXPECT_EQ(ids(groupPickerCandidates(&view, QStringLiteral("a"), contacts, true, byId)),
            (QStringList{"m", "a2"}));
  // m may change the group, so this list is empty because no member passes canRemove, not because
  // of the early return.
  EXPECT_TRUE(groupPickerCandidates(&view, QStringLiteral("m"), contacts, true, byId).empty());
  EXPECT_TRUE(groupPickerCandidates(nullptr, QStringLiteral("a"), contacts, false, byId).empty());
  // m is the first removable member, so index 0 below is its entry, now labelled through byId.
  view.displayNames.remove("m");
  EXPECT_EQ(groupPickerCandidates(&view, QStringLiteral("a"), contacts, true, byId)[0].label,
            QStringLiteral("user m"));
  // Nina, ticked, joins the group meanwhile: she drops out of the answer.
  const QStringList ticked{"n"};
  EXPECT_EQ(tickedCandidates(ticked, groupPickerCandidates(&view, "a", contacts, false, byId)),
            ticked);
  // The candidates are computed from the view on each call, so adding n to the members is enough
  // to drop it; `ticked` itself stays as it was.
  view.members << "n";
  EXPECT_TRUE(
      tickedCandidates(ticked, groupPickerCandidates(&view, "a", contacts, false, byId)).isEmpty());
}

// The user is the plain member m, so renaming does not need an administrator. " New " passes
// because it is trimmed before the comparison, and " Team " fails for the same reason. The last
// case fails because x is not in the group.
TEST(GroupRenameTest, SaveNeedsANewNonBlankNameAndTheRightToChange) {
  const GroupView view = group();
  const std::optional<QString> me = QStringLiteral("m");
  EXPECT_TRUE(renameCanSave(QStringLiteral(" New "), QStringLiteral("Team"), &view, me));
  EXPECT_FALSE(renameCanSave(QStringLiteral("   "), QStringLiteral("Team"), &view, me));
  EXPECT_FALSE(renameCanSave(QStringLiteral(" Team "), QStringLiteral("Team"), &view, me));
  EXPECT_FALSE(renameCanSave(QStringLiteral("New"), QStringLiteral("Team"), nullptr, me));
  EXPECT_FALSE(
      renameCanSave(QStringLiteral("New"), QStringLiteral("Team"), &view, QStringLiteral("x")));
}

}  // namespace
}  // namespace norvalet::ui

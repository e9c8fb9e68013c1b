/*
 * Serves the interface's group actions and keeps the cached group views and member lists in step
 * with the core. Loads run through the refresh coordinator, and an answer is stored only while the
 * session lives and the key's generation still holds. The five administration actions differ just
 * in their rule, method name and parameters, and share runGroupAction for the check, the call and
 * the failure banner. Notices enter through onGroupMemberChanged, which deals with the views
 * before the member lists. After each co_await the liveness watch has to be asked before members
 * are touched again.
 */
#include "ui/session/groups/group_management_controller.h"

#include <QJsonArray>
#include <algorithm>

#include "ui/app/describe.h"
#include "ui/rpc/core_link.h"
#include "ui/rpc/rpc_errors.h"

namespace norvalet::ui {
namespace {

// The one text for a local refusal in runGroupAction: no cached view, no identity, or a rule that
// said no. A blank group name ends here as well, because renameGroup makes it part of its rule.
inline const QString kStale = QStringLiteral("群状态或权限已变化，请重新打开聊天信息后重试。");

// The prefixes keep the two loads of one conversation apart in the coordinator: "g1" gives
// "groupView:g1" and "groupMembers:g1", so asking for one is not taken for the other.
QString viewKey(const QString& convId) { return QStringLiteral("groupView:") + convId; }
QString membersKey(const QString& convId) { return QStringLiteral("groupMembers:") + convId; }

QJsonArray texts(const QStringList& values) {
  QJsonArray out;
  for (const QString& value : values) out.append(value);
  return out;
}

// One row of a member list; a missing joined epoch counts as 0.
Shared<GroupMember> memberFromJson(const QJsonObject& row) {
  auto member = std::make_shared<GroupMember>();
  member->userId = row.value("userId").toString();
  member->displayName = row.value("displayName").toString();
  member->joinedEpoch = row.value("joinedEpoch").toInteger(0);
  // Set only when the field is a JSON number. An absent or null value leaves the field as
  // constructed, so a current member is not mistaken for one who left at epoch 0.
  if (row.value("leftEpoch").isDouble()) member->leftEpoch = row.value("leftEpoch").toInteger();
  member->isAdmin = row.value("isAdmin").toBool(false);
  return member;
}

QString brokenGroupText(const QString& reason) {
  return QStringLiteral("群成员记录校验不通过：") +
         (reason.isEmpty() ? QStringLiteral("未知原因") : reason) +
         QStringLiteral("。在恢复之前请勿发送敏感内容。");
}

}  // namespace

// The lambdas capture this, so the actions must not be invoked once the controller is gone.
void GroupManagementController::install(AppActions& a) {
  a.loadGroupMembers = [this](const QString& convId) { return loadGroupMembers(convId); };
  a.refreshGroup = [this](const QString& convId) { return refreshGroup(convId); };
  a.addGroupMembers = [this](const QString& convId, const QStringList& users) {
    return addGroupMembers(convId, users);
  };
  a.removeGroupMembers = [this](const QString& convId, const QStringList& users) {
    return removeGroupMembers(convId, users);
  };
  a.setGroupAdmin = [this](const QString& convId, const QString& userId, bool admin) {
    return setGroupAdmin(convId, userId, admin);
  };
  a.renameGroup = [this](const QString& convId, const QString& name) {
    return renameGroup(convId, name);
  };
  a.leaveGroup = [this](const QString& convId) { return leaveGroup(convId); };
  a.createGroup = [this](const QString& name, const QStringList& members) {
    // createGroup throws where the administration actions answer a bool; report turns the outcome
    // into what the action hands back, the error text or nullopt on success.
    return report(createGroup(name, members));
  };
}

QCoro::Task<void> GroupManagementController::refreshGroupView(QString convId) {
  // Named first: g++ 12 destroys a temporary of a co_await operand twice.
  const SharedFuture<> loaded = requestView(convId);
  co_await loaded;
}

SharedFuture<> GroupManagementController::requestView(const QString& convId) {
  // The guard is taken with the request: a later request or notice moves the key's counter on,
  // and the load this one started then drops its answer.
  viewGeneration(convId).advance();
  const Generation::Guard generation = viewGeneration(convId).guard();
  return m_ctx.refresh().request(
      viewKey(convId), [this, convId, generation] { return loadView(convId, generation); });
}

// convId is a copy because the coroutine suspends: a reference to the caller's string could dangle
// by the time the reply arrives.
QCoro::Task<void> GroupManagementController::loadView(QString convId,
                                                      Generation::Guard generation) {
  const Liveness::Watch alive = m_ctx.watch();
  QJsonObject answer;
  try {
    const QJsonObject params{{"convId", convId}};
    const QJsonValue reply = co_await m_ctx.link().call(QStringLiteral("group.view"), params);
    answer = reply.toObject();
  } catch (...) {
    // A failure clears the view only while this load is still the latest. Otherwise a late error
    // would wipe out what a newer load had stored.
    if (alive && generation.holds()) m_ctx.state().groups().setGroupView(convId, nullptr);
    co_return;
  }
  // The liveness test comes first, since everything below is reached through this.
  if (!alive || !generation.holds()) co_return;
  AppState& state = m_ctx.state();
  state.groups().setGroupView(convId, std::make_shared<const GroupView>(GroupView::fromJson(answer)));
  // The view is stored whether healthy or not; the warning is for the open group only. A reply
  // without "healthy" counts as unhealthy.
  if (state.chat().selectedConversationId() == convId && !answer.value("healthy").toBool(false)) {
    state.showBanner(brokenGroupText(answer.value("brokenReason").toString()), /*danger=*/true);
  }
}

// Callers see no load error here. The result is read from the cache and not from the reply, so
// after a failed or dropped load they get the older list if there is one.
QCoro::Task<SharedList<GroupMember>> GroupManagementController::loadGroupMembers(QString convId) {
  const RefreshCoordinator::Loader load = [this, convId] { return loadMembersSnapshot(convId); };
  const SharedFuture<> loaded = m_ctx.refresh().request(membersKey(convId), load);
  const Liveness::Watch alive = m_ctx.watch();
  try {
    co_await loaded;
  } catch (...) {
  }
  if (!alive) co_return makeList<GroupMember>();
  SharedList<GroupMember> cached = m_ctx.state().groups().groupMembersOf(convId);
  co_return cached ? cached : makeList<GroupMember>();
}

// The generation moves on when the load starts, whereas requestView moves it on at the request. A
// failure leaves the cached list in place, unlike a failed view load, which clears the view.
QCoro::Task<void> GroupManagementController::loadMembersSnapshot(QString convId) {
  memberGeneration(convId).advance();
  const Generation::Guard generation = memberGeneration(convId).guard();
  const Liveness::Watch alive = m_ctx.watch();
  std::vector<Shared<GroupMember>> rows;
  try {
    const QJsonObject params{{"convId", convId}};
    const QJsonValue reply = co_await m_ctx.link().call(QStringLiteral("group.members"), params);
    for (const QJsonValue& item : reply.toObject().value("members").toArray()) {
      // Entries that are not objects are skipped, so one malformed row does not cost the whole
      // list.
      if (item.isObject()) rows.push_back(memberFromJson(item.toObject()));
    }
  } catch (...) {
    co_return;
  }
  if (!alive || !generation.holds()) co_return;
  m_ctx.state().groups().setGroupMembers(convId, makeList(std::move(rows)));
}

// The order matters: the core synchronises first, so that the view and the members are read from
// its updated records. A failed step does not stop the next, which then reads whatever the core
// has.
QCoro::Task<void> GroupManagementController::refreshGroup(QString convId) {
  const Liveness::Watch alive = m_ctx.watch();
  const QJsonObject params{{"convId", convId}};
  try {
    co_await m_ctx.link().call(QStringLiteral("group.sync"), params);
  } catch (...) {
  }
  if (!alive) co_return;
  try {
    co_await refreshGroupView(convId);
  } catch (...) {
  }
  if (!alive) co_return;
  co_await loadGroupMembers(convId);
}

void GroupManagementController::requestMembers(const QString& convId) {
  m_ctx.refresh().request(membersKey(convId),
                          [this, convId] { return loadMembersSnapshot(convId); });
}

// A scoped notice reloads a view only if it is cached or belongs to the open group; other groups
// have nothing stale to replace. The comparison with selected is false when no conversation is
// open.
void GroupManagementController::groupViewChanged(const QString& scope) {
  AppState& state = m_ctx.state();
  const std::optional<QString> selected = state.chat().selectedConversationId();
  if (!scope.isEmpty()) {
    if (!state.groups().groupViewOf(scope) &&
        !(selected == scope && state.chat().selectedIsGroup())) {
      return;
    }
    // Cleared before the reload, so runGroupAction refuses actions on this group until the new
    // view arrives instead of judging them by old roles.
    state.groups().setGroupView(scope, nullptr);
    requestView(scope);
    return;
  }
  // Without this, a load that was already running would put its outdated answer back into the
  // cleared cache. Walking the existing entries is enough, as a view load starts only through
  // requestView, which creates the entry.
  for (auto& [convId, generation] : m_viewGenerations) generation.advance();
  state.groups().invalidateGroupViews();
  if (selected && state.chat().selectedIsGroup()) requestView(*selected);
}

// A missing scope and an empty one mean the same here: value_or folds both into the empty string.
void GroupManagementController::onGroupMemberChanged(const std::optional<QString>& scope) {
  const QString conv = scope.value_or(QString());
  groupViewChanged(conv);
  AppState& state = m_ctx.state();
  const std::optional<QString> selected = state.chat().selectedConversationId();
  if (!conv.isEmpty()) {
    if (state.groups().groupMembersOf(conv) ||
        (selected == conv && state.chat().selectedIsGroup())) {
      // The old list is not cleared first, in contrast to the views; it stays readable until the
      // reload overwrites it.
      requestMembers(conv);
    }
    return;
  }
  for (auto& [convId, generation] : m_memberGenerations) generation.advance();
  state.groups().invalidateGroupMembers();
  if (selected && state.chat().selectedIsGroup()) requestMembers(*selected);
}

// Answers true only if the rule allowed the action, the core accepted it and the session is still
// alive. A true answer therefore also tells the caller that m_ctx may be used.
QCoro::Task<bool> GroupManagementController::runGroupAction(QString convId, QString label,
                                                            QString method, QJsonObject extra,
                                                            Permission allowed) {
  if (m_ctx.disposed()) co_return false;
  const Liveness::Watch alive = m_ctx.watch();
  AppState& state = m_ctx.state();
  try {
    const std::shared_ptr<const GroupView> view = state.groups().groupViewOf(convId);
    const Shared<Identity>& identity = state.identity();
    // Thrown inside the try so that a refusal takes the same banner path as a core error: the
    // label, "失败：" and the text. No call has been made at this point.
    if (!view || !identity || !allowed(*view, identity->userId)) throw ActionRefused(kStale);
    QJsonObject params = extra;
    // Inserted after the copy of extra, so the checked conversation wins over any "convId" in
    // there.
    params.insert(QStringLiteral("convId"), convId);
    co_await m_ctx.link().call(method, params);
    co_return static_cast<bool>(alive);
  } catch (...) {
    if (alive) state.showBanner(label + QStringLiteral("失败：") + describeError(std::current_exception()));
    co_return false;
  }
}

QCoro::Task<void> GroupManagementController::createGroup(QString name, QStringList members) {
  // The check precedes the call, so the core is not asked to create a group without members.
  if (members.isEmpty()) throw ActionRefused(QStringLiteral("至少选一个联系人才能建群。"));
  const Liveness::Watch alive = m_ctx.watch();
  const QJsonObject params{{"name", name}, {"members", texts(members)}};
  const QJsonValue answer = co_await m_ctx.link().call(QStringLiteral("group.create"), params);
  if (!alive) co_return;
  const QString convId = answer.toObject().value("convId").toString();
  // The reload is optional: with no function handed over, the new group is selected straight away.
  if (m_reloadConversations) co_await m_reloadConversations();
  // A reply without a convId still reloads the list but selects nothing.
  if (!alive || convId.isEmpty()) co_return;
  m_ctx.state().selectSection(AppSection::chats);
  m_ctx.state().chat().selectConversation(convId);
}

QCoro::Task<bool> GroupManagementController::leaveGroup(QString convId) {
  const Permission allowed = [](const GroupView& view, const QString& user) {
    return view.canLeave(user);
  };
  const bool left = co_await runGroupAction(convId, QStringLiteral("退出群聊"),
                                            QStringLiteral("group.leave"), {}, allowed);
  // The selection is compared after the await, because the user may have opened another
  // conversation meanwhile, and that one must stay open.
  if (left && m_ctx.state().chat().selectedConversationId() == convId) {
    m_ctx.state().chat().selectConversation(std::nullopt);
  }
  co_return left;
}

QCoro::Task<bool> GroupManagementController::renameGroup(QString convId, QString name) {
  const QString trimmed = name.trimmed();
  // The trimmed name is both checked and sent: "  New  " goes out as "New", while "   " becomes
  // empty and is refused.
  const Permission allowed = [trimmed](const GroupView& view, const QString& user) {
    return view.canChange(user) && !trimmed.isEmpty();
  };
  const QJsonObject extra{{"name", trimmed}};
  co_return co_await runGroupAction(convId, QStringLiteral("修改群名"),
                                    QStringLiteral("group.rename"), extra, allowed);
}

QCoro::Task<bool> GroupManagementController::setGroupAdmin(QString convId, QString userId,
                                                           bool admin) {
  // user is the signed-in user and userId the one whose role changes; swapping them would check
  // the wrong person's rights.
  const Permission allowed = [userId](const GroupView& view, const QString& user) {
    return view.canSetAdmin(user, userId);
  };
  const QJsonObject extra{{"userId", userId}, {"isAdmin", admin}};
  co_return co_await runGroupAction(convId, QStringLiteral("设置管理员"),
                                    QStringLiteral("group.setAdmin"), extra, allowed);
}

QCoro::Task<bool> GroupManagementController::removeGroupMembers(QString convId,
                                                                QStringList users) {
  const Permission allowed = [users](const GroupView& view, const QString& user) {
    // The explicit empty test is needed because all_of is true for an empty list. One target that
    // may not be removed refuses the whole request.
    return !users.isEmpty() && std::all_of(users.begin(), users.end(), [&](const QString& target) {
      return view.canRemove(user, target);
    });
  };
  const QJsonObject extra{{"users", texts(users)}};
  co_return co_await runGroupAction(convId, QStringLiteral("移除成员"),
                                    QStringLiteral("group.removeMembers"), extra, allowed);
}

QCoro::Task<bool> GroupManagementController::addGroupMembers(QString convId, QStringList users) {
  // All or nothing: with bob already a member, {dave, bob} is refused as a whole and dave is not
  // added alone. none_of is true for an empty list, hence the separate test.
  const Permission allowed = [users](const GroupView& view, const QString& user) {
    return view.canChange(user) && !users.isEmpty() &&
           std::none_of(users.begin(), users.end(),
                        [&](const QString& target) { return view.isMember(target); });
  };
  const QJsonObject extra{{"users", texts(users)}};
  co_return co_await runGroupAction(convId, QStringLiteral("添加成员"),
                                    QStringLiteral("group.addMembers"), extra, allowed);
}

}  // namespace norvalet::ui

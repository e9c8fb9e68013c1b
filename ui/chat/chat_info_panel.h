// The side panel of one conversation: who is in it, the history search, mute and pin, clearing
// the history, and for a group its member grid, name, state and the group-management actions
// (rename, add and remove members, the administrator role, leaving).
//
// The panel reads a snapshot of the state on every refresh and changes nothing itself. Mute and
// pin each have a pending value and a busy flag: the switch shows the pending value until its
// call ends, then the stored one (a failed change falls back without a word). `groupBusy`
// serialises the group actions: while one runs every group control is disabled and a second one
// is refused. Nothing is applied after the panel is gone; an open dialog follows every refresh.
#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/app/group_view.h"
#include "ui/app/models.h"

class QAbstractButton;
class QCheckBox;
class QScrollArea;
class QVBoxLayout;

namespace norvalet::ui {

struct ChatInfoSnapshot {
  ConversationSummary conversation;  // the current summary, else the one the panel opened with
  QString displayName;
  bool fileTransferAssistant = false;
  std::optional<QString> me;
  std::shared_ptr<const GroupView> view;
  std::vector<GroupMember> cachedMembers;
  std::vector<ContactSummary> contacts;
};

struct ChatInfoActions {
  using Report = std::function<QCoro::Task<std::optional<QString>>(const QString&, bool)>;
  Report setConversationMuted;
  Report setConversationPinned;
  bool canSearchHistory = false;
  bool canClearHistory = false;
  std::function<QCoro::Task<bool>(const QString& convId, const QString& name)> renameGroup;
  std::function<QCoro::Task<bool>(const QString& convId, const QStringList& users)> addGroupMembers;
  std::function<QCoro::Task<bool>(const QString& convId, const QStringList& users)>
      removeGroupMembers;
  std::function<QCoro::Task<bool>(const QString& convId, const QString& user, bool admin)>
      setGroupAdmin;
  std::function<QCoro::Task<bool>(const QString& convId)> leaveGroup;
  std::function<QString(const QString& userId, const QString& fallback)> currentDisplayName;
  std::function<QString(const QString& userId)> displayNameOfUser;
  // A user's profile card; while it is absent the member tiles are plain avatars.
  std::function<void(QWidget* context, const QString& name, const QString& userId)> openProfileFor;
};

// The four dialogs of the group actions; modal dialogs over the panel unless a test gives its
// own. Each takes a refresh hook: the panel calls it after every refresh while the dialog is open.
struct GroupDialogs {
  using Refresh = std::function<void(std::function<void()>)>;
  std::function<std::optional<QString>(QWidget*, const QString& start, Refresh)> rename;
  std::function<std::optional<QStringList>(QWidget*, bool removing, Refresh)> pickMembers;
  std::function<std::optional<bool>(QWidget*, const QString& userId, const QString& name, Refresh)>
      editAdmin;
  std::function<bool(QWidget*, Refresh)> confirmLeave;
};

class ChatInfoPanel : public QWidget {
 public:
  static constexpr int kWidth = 260;

  ChatInfoPanel(std::function<ChatInfoSnapshot()> source, ChatInfoActions actions,
                std::function<void()> onSearchHistory, std::function<void()> onClearHistory,
                std::function<void()> onClose, GroupDialogs dialogs = {},
                QWidget* parent = nullptr);

  // The state changed: rebuild from a fresh snapshot, and let an open dialog follow.
  void refresh();

  bool groupBusy() const { return m_groupBusy; }
  bool mutedBusy() const { return m_mutedBusy; }
  bool pinnedBusy() const { return m_pinnedBusy; }
  QCheckBox* muteSwitch() const { return m_mute; }
  QCheckBox* pinSwitch() const { return m_pin; }
  // A control by its accessible name, none when not shown.
  QAbstractButton* control(const QString& accessibleName) const;

  // Runs one group action under groupBusy; false at once while another runs.
  QCoro::Task<bool> performGroupAction(std::function<QCoro::Task<bool>()> action);

 private:
  QCoro::Task<> flip(bool pin, bool value);
  QCoro::Task<> renameGroup();
  QCoro::Task<> pickMembers(bool removing);
  QCoro::Task<> editAdmin(QString userId, QString name);
  QCoro::Task<> leave();
  void rebuild();
  void addOneToOneMembers(QVBoxLayout* column);
  void addGroupSections(QVBoxLayout* column, bool footer);
  GroupDialogs::Refresh refreshHook();

  std::function<ChatInfoSnapshot()> m_source;
  ChatInfoActions m_actions;
  std::function<void()> m_onSearchHistory;
  std::function<void()> m_onClearHistory;
  std::function<void()> m_onClose;
  GroupDialogs m_dialogs;
  ChatInfoSnapshot m_snapshot;
  std::optional<bool> m_pendingMuted;
  std::optional<bool> m_pendingPinned;
  bool m_mutedBusy = false;
  bool m_pinnedBusy = false;
  bool m_groupBusy = false;
  std::function<void()> m_dialogRefresh;
  QVBoxLayout* m_layout;
  QScrollArea* m_scroll = nullptr;
  QWidget* m_body = nullptr;
  QCheckBox* m_mute = nullptr;
  QCheckBox* m_pin = nullptr;
};

}  // namespace norvalet::ui

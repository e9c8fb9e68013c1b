// The chat pane's header row outside selection mode: the way back in a narrow window, the title
// (a group's name with its member count, else the peer's typing state), the history search and
// the information button; and the clear-history flow the information panel starts.
//
// The row takes values: the owner gives it the title's parts and which actions are installed,
// and calls it again on every change. An action that is not installed is a disabled stand-in in
// the same place.
#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "ui/app/models.h"

class QAbstractButton;

namespace norvalet::ui {

class PaneTitle;
class SideSheetLayer;

struct ChatHeaderValues {
  QString name;
  bool group = false;
  std::optional<int> activeMembers;  // a group whose members are loaded
  bool peerTyping = false;
  bool historyAvailable = false;
  bool infoAvailable = false;

  bool operator==(const ChatHeaderValues&) const = default;
};

// Members who have not left.
int activeMemberCount(const std::vector<GroupMember>& members);
QString chatHeaderTitle(const ChatHeaderValues& values);
QString clearHistoryMessage(const QString& name);

class ChatHeaderRow : public QWidget {
 public:
  static constexpr int kHeight = 48;

  // Without `onBack` there is no back button.
  ChatHeaderRow(std::function<void()> onBack, std::function<void()> onHistory,
                std::function<void()> onInfo, QWidget* parent = nullptr);

  void setValues(const ChatHeaderValues& values);
  const ChatHeaderValues& values() const { return m_values; }
  QString titleText() const;
  PaneTitle* title() const { return m_title; }
  QAbstractButton* backButton() const { return m_back; }
  // The installed button, or the disabled stand-in when the action is not there.
  QAbstractButton* historyButton() const;
  QAbstractButton* infoButton() const;

 private:
  ChatHeaderValues m_values;
  QAbstractButton* m_back = nullptr;
  PaneTitle* m_title;
  QAbstractButton* m_history;
  QAbstractButton* m_historyPending;
  QAbstractButton* m_info;
  QAbstractButton* m_infoPending;
};

// Opens `panel` at the window's right edge over a dimmed layer labelled "关闭聊天信息"; the
// answer is the layer, which closes on a click beside the panel, on Escape or by `dismiss()`.
SideSheetLayer* openChatInfoSheet(QWidget* context, QWidget* panel);

// "清空聊天记录" with "取消" and "清空"; any other way of closing answers false.
bool confirmClearHistory(QWidget* parent, const QString& message);

struct ClearHistorySteps {
  std::function<bool(QWidget* parent, const QString& message)> confirm = confirmClearHistory;
  std::function<QCoro::Task<std::optional<QString>>(const QString& convId)> clear;
  std::function<void(const QString& text)> banner;
};

// Asks, then clears; a failure is a banner unless `pane` is gone by then. Answers whether the
// clear ran and succeeded.
QCoro::Task<bool> clearHistoryFlow(QPointer<QWidget> pane, QString convId, QString name,
                                   ClearHistorySteps steps);

}  // namespace norvalet::ui

// The dialog in which the user adds a friend by the friend's contact card code or bare user ID,
// and then may open the chat with the friend.
//
// Phases: input (the field, "添加") -> added (the user ID, "发消息"). One add or one open runs at
// a time (busy); while busy only the primary button's label changes. An answer that arrives after
// the dialog is gone is dropped; the action itself still runs to its end.
#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace norvalet::ui {

class DialogTextButton;
class PrimaryButton;
class TextBox;

struct AddFriendActions {
  std::function<QCoro::Task<std::optional<QString>>(const QString& card)> addByCard;
  std::function<QCoro::Task<std::optional<QString>>(const QString& userId)>
      openConversationWithPeer;
  // Switches the main window to the chats section.
  std::function<void()> showChats;
};

class AddFriendDialog : public QWidget {
 public:
  static constexpr int kWidth = 380;

  AddFriendDialog(AddFriendActions actions, std::function<void()> onClose,
                  QWidget* parent = nullptr);

  static void showDialog(QWidget* parent, AddFriendActions actions);

  TextBox* field() const { return m_field; }
  PrimaryButton* primaryButton() const { return m_primary; }
  QAbstractButton* pasteButton() const;
  DialogTextButton* closeButton() const { return m_close; }
  QLabel* errorLabel() const { return m_error; }
  const std::optional<QString>& addedUserId() const { return m_added; }
  bool busy() const { return m_busy; }

  void submit();
  void paste();

 private:
  QCoro::Task<> runAdd(QString card);
  QCoro::Task<> runOpenChat(QString userId);
  void rebuild();
  void setError(std::optional<QString> text);

  AddFriendActions m_actions;
  std::function<void()> m_onClose;
  bool m_busy = false;
  std::optional<QString> m_errorText;
  std::optional<QString> m_added;
  QLabel* m_explanation;
  TextBox* m_field;
  DialogTextButton* m_paste;
  QLabel* m_userId;
  QLabel* m_error;
  PrimaryButton* m_primary;
  DialogTextButton* m_close;
};

}  // namespace norvalet::ui

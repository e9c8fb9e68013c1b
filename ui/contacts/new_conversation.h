// The conversation list's "new" button: a menu to start a group chat or add a friend, and the
// group dialog in which the user picks contacts and may name the group. Each entry exists only
// while the state offers the action behind it; with neither, the button is disabled.
#pragma once

#include <qcoro/qcorotask.h>

#include <QAbstractButton>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "ui/app/models.h"

class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace norvalet::ui {

class PaneSearchField;

struct GroupDraft {
  QString name;         // never empty
  QStringList members;  // in the order they were selected
};

// The first three selected contacts, in the contact list's order, joined by "、"; "群聊" for none.
QString groupFallbackName(const std::vector<ContactSummary>& contacts, const QStringList& selected);
// The contacts whose lower-cased display name holds the lower-cased search text as typed.
std::vector<ContactSummary> filterGroupContacts(const std::vector<ContactSummary>& contacts,
                                                const QString& search);

class NewGroupDialog : public QWidget {
 public:
  NewGroupDialog(std::vector<ContactSummary> contacts,
                 std::function<void(std::optional<GroupDraft>)> onAnswer,
                 QWidget* parent = nullptr);

  QLineEdit* nameField() const { return m_name; }
  PaneSearchField* searchField() const { return m_search; }
  QPushButton* createButton() const { return m_create; }
  const QStringList& selection() const { return m_selected; }
  // The rows shown, one per filtered contact.
  std::vector<QAbstractButton*> rows() const;
  void toggle(const QString& userId);
  void create();

 private:
  void rebuildRows();

  std::vector<ContactSummary> m_contacts;
  std::function<void(std::optional<GroupDraft>)> m_onAnswer;
  QString m_query;
  QStringList m_selected;
  QLineEdit* m_name;
  PaneSearchField* m_search;
  QWidget* m_list;
  QVBoxLayout* m_rows;
  QPushButton* m_create;
};

struct NewConversationActions {
  std::function<QCoro::Task<std::optional<QString>>(const QString& name,
                                                    const QStringList& members)>
      createGroup;
  bool canAddFriend = false;
  // Opens the add-friend dialog and returns when it closes.
  std::function<void(QWidget*)> openAddFriend;
  std::function<void(const QString&)> showBanner;
  // The contacts to choose from, read when the group dialog opens.
  std::function<std::vector<ContactSummary>()> contacts;
};

class NewConversationButton : public QAbstractButton {
 public:
  enum class Choice { group, addFriend };

  explicit NewConversationButton(NewConversationActions actions, QWidget* parent = nullptr);
  void setActions(NewConversationActions actions);

  // Answers the group dialog's draft; a modal dialog unless a test gives its own.
  void setGroupDialog(
      std::function<std::optional<GroupDraft>(QWidget*, std::vector<ContactSummary>)> dialog) {
    m_groupDialog = std::move(dialog);
  }
  QSize sizeHint() const override { return QSize(28, 28); }

  QCoro::Task<> openMenu();
  QCoro::Task<> choose(Choice choice);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void applyState();
  bool available() const;

  NewConversationActions m_actions;
  std::function<std::optional<GroupDraft>(QWidget*, std::vector<ContactSummary>)> m_groupDialog;
  bool m_hovered = false;
  bool m_menuOpen = false;
};

}  // namespace norvalet::ui

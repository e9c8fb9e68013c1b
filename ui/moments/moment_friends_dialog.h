// The friend picker of the audience choice: 720 wide, two panes 520 high. The left pane lists
// the contacts matching the search (display name or user name, any case) with a check mark each;
// a click ticks or unticks one. The right pane lists the ticked ones in contact order under
// "已选朋友", each with its "移除" button, and "完成" answers them while at least one is there.
// The dialog follows the contact list: friends who are no longer contacts drop out.
#pragma once

#include <qcoro/qcorotask.h>

#include <QDialog>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <optional>

class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace norvalet::ui {

class AppState;

class MomentFriendsDialog : public QDialog {
 public:
  MomentFriendsDialog(AppState& state, const QString& title, const QStringList& initial,
                      QWidget* parent = nullptr);

  // The ticked contacts in contact order: what "完成" answers.
  QStringList chosen() const;
  QLineEdit* searchField() const { return m_search; }
  QPushButton* doneButton() const { return m_done; }

 private:
  void rebuildContacts();
  void rebuildChosen();
  void filter();
  void toggle(const QString& userId);

  QPointer<AppState> m_state;
  QSet<QString> m_selected;
  QString m_query;
  QLineEdit* m_search = nullptr;
  QWidget* m_contactsBox = nullptr;
  QVBoxLayout* m_contacts = nullptr;
  QWidget* m_chosenBox = nullptr;
  QVBoxLayout* m_chosen = nullptr;
  QPushButton* m_done = nullptr;
  QStringList m_shownContacts;
};

// Opens the picker over `parent` and answers the chosen user IDs, or none when it was closed
// without "完成".
QCoro::Task<std::optional<QStringList>> pickMomentFriends(QWidget* parent, AppState& state,
                                                          QString title, QStringList initial);

}  // namespace norvalet::ui

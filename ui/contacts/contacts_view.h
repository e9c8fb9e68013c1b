// The pane of the contacts section: the searchable list with the add-friend bar, and the detail
// of the selected contact with its safety-number state, note, star, user ID and the way into the
// chat. In a narrow window the pane shows either the list or the detail.
//
// State: the query and the selected user ID, nothing else; the list and the detail are derived on
// every refresh. A selected contact that leaves the list takes its detail away but keeps the
// selection, so the detail returns with the contact; the query never clears the selection.
#pragma once

#include <qcoro/qcorotask.h>

#include <QAbstractListModel>
#include <QListView>
#include <QString>
#include <QStyledItemDelegate>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "ui/app/models.h"
#include "ui/contacts/contact_entries.h"

class QAbstractButton;
class QVBoxLayout;

namespace norvalet::ui {

class PaneSearchField;

struct ContactsSnapshot {
  std::vector<ContactSummary> contacts;  // without the own account
  bool hasIdentity = false;
};

struct ContactsActions {
  using Report = std::function<QCoro::Task<std::optional<QString>>(const QString&)>;
  Report openConversationWithPeer;
  std::function<QCoro::Task<std::optional<QString>>()> openFileTransferAssistant;
  std::function<QCoro::Task<std::optional<QString>>(const QString&, bool)> setContactStarred;
  std::function<QCoro::Task<std::optional<QString>>(const QString&, const QString&)> setContactNote;
  // Present while the state offers addByCard and safetyNumber; they open the two dialogs.
  std::function<void(QWidget*)> openAddFriend;
  std::function<void(QWidget*, const QString& name, const QString& userId)> openSafetyNumber;
  std::function<void()> showChats;
  std::function<void(const QString&)> showBanner;
  std::function<void(const QString&)> showSuccess;
};

class ContactListModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;
  void setEntries(std::vector<ContactListEntry> entries);
  const std::vector<ContactListEntry>& entries() const { return m_entries; }
  const ContactListEntry* entryAt(int row) const;
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  std::vector<ContactListEntry> m_entries;
};

class ContactsView : public QWidget {
 public:
  static constexpr int kNarrowWidth = 780;

  // `split` lays the list and the detail side by side in the wide layout (the shell gives its
  // resizable panes); without it they share the width at a fixed list width.
  ContactsView(std::function<ContactsSnapshot()> source, ContactsActions actions, bool narrow,
               std::function<QWidget*(QWidget* list, QWidget* detail)> split = {},
               QWidget* parent = nullptr);

  void refresh();
  void setNarrow(bool narrow);

  // Opens the note dialog and answers the note, or none; a modal dialog unless a test gives one.
  void setNoteDialog(std::function<std::optional<QString>(QWidget*, const QString&)> dialog) {
    m_noteDialog = std::move(dialog);
  }

  PaneSearchField* searchField() const { return m_search; }
  QListView* list() const { return m_list; }
  const ContactListModel& model() const { return m_model; }
  const std::optional<QString>& selectedUserId() const { return m_selected; }
  QWidget* detail() const { return m_detail; }
  // A control of the list side (the add-friend bar) or of the detail, by accessible name.
  QAbstractButton* control(const QString& accessibleName) const;
  bool showsList() const;
  bool showsDetail() const;

  void select(const std::optional<QString>& userId);

 private:
  void rebuildList();
  void rebuildDetail();
  void layOut();
  void activate(const QModelIndex& index);
  QCoro::Task<> openAssistant();
  QCoro::Task<> editNote(ContactSummary contact);
  QCoro::Task<> toggleStar(ContactSummary contact);
  QCoro::Task<> sendMessage(QString userId);
  const ContactSummary* selectedContact() const;

  std::function<ContactsSnapshot()> m_source;
  ContactsActions m_actions;
  bool m_narrow;
  std::function<QWidget*(QWidget*, QWidget*)> m_split;
  std::function<std::optional<QString>(QWidget*, const QString&)> m_noteDialog;
  ContactsSnapshot m_snapshot;
  QString m_query;
  std::optional<QString> m_selected;
  ContactListModel m_model;
  QWidget* m_listPane;
  PaneSearchField* m_search;
  QAbstractButton* m_addFriend;
  QListView* m_list;
  QWidget* m_detailPane;
  QVBoxLayout* m_detailLayout;
  QWidget* m_detail = nullptr;
  QWidget* m_wide = nullptr;
  QVBoxLayout* m_layout;
};

}  // namespace norvalet::ui

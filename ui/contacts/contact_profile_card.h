// The floating card of a person clicked in the chat (a sender's avatar, a member tile): name,
// account line, user ID, the note and tags kept on this computer with their editor, the groups
// shared with the person, the safety number and a button that opens the one-to-one chat.
//
// Design note. The card is rebuilt from the state on every change of its contacts or
// conversations; it keeps an opening flag (one chat opening at a time), the shared groups'
// expanded flag and the set of group IDs whose member lists it has asked for (one request per
// group per card; a failed one is not asked again).
#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QRect>
#include <QSet>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui/app/models.h"

namespace norvalet::ui {

class AppState;

inline constexpr int kContactCardWidth = 300;
inline constexpr int kContactCardHeight = 450;

// Where the card goes in a layer of this size beside an anchor given in the layer's coordinates
// (none when the anchor has no laid-out size).
QPoint contactCardPosition(QSize layer, std::optional<QRect> anchor);
// The tag field cut at every run of commas of either width, enumeration commas and blanks.
QStringList contactTagsFrom(const QString& text);
// The group conversations whose cached member lists hold both the user and the person, neither
// of them gone.
std::vector<Shared<ConversationSummary>> sharedGroupsWith(const AppState& state,
                                                          const QString& userId);

class ContactProfileCard : public QWidget {
 public:
  ContactProfileCard(AppState& state, QString userId, QString fallbackName,
                     QWidget* parent = nullptr);

  QString shownName() const;
  // The details editor; tests answer it themselves (note, tags text), none when cancelled.
  using DetailsEditor =
      std::function<void(QWidget* parent, const QString& title, const ContactSummary& contact,
                         std::function<void(QString note, QString tags)> onSave)>;
  void setDetailsEditor(DetailsEditor editor) { m_editor = std::move(editor); }
  // Called when the card should close (a chat opened, a group picked).
  void setOnClose(std::function<void()> onClose) { m_onClose = std::move(onClose); }

 private:
  std::optional<ContactSummary> contact() const;
  void rebuild();
  void scheduleGroupLoad();
  QCoro::Task<void> loadGroupMembers(QString convId);
  void editDetails();
  QCoro::Task<void> saveDetails(QString note, QStringList tags);
  QCoro::Task<void> openChat();
  void close();

  QPointer<AppState> m_state;
  QString m_userId;
  QString m_fallbackName;
  bool m_opening = false;
  bool m_groupsExpanded = false;
  bool m_loadScheduled = false;
  QSet<QString> m_requested;
  DetailsEditor m_editor;
  std::function<void()> m_onClose;
  QWidget* m_body = nullptr;
};

// Opens the card beside anchor over its window; a click outside or Escape closes it.
ContactProfileCard* showContactProfileCard(QWidget* anchor, const QString& name, AppState& state,
                                           const QString& userId);

// The one entry point for a person shown in the chat: the own profile panel for the own user
// ID (through the opener the program installs), the contact card for anyone else.
void openProfileFor(QWidget* anchor, const QString& name, AppState& state, const QString& userId);
using OwnProfileOpener = std::function<void(QWidget* anchor, AppState& state)>;
void setOwnProfileOpener(OwnProfileOpener opener);

}  // namespace norvalet::ui

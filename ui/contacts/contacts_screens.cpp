/*
 * Binds the contacts views to AppState: the functions here copy action slots out of the state and
 * hand them to a view as a plain struct of callables. Whatever must reach back into the state
 * later goes through a lambda holding a QPointer, so once the state is destroyed it does nothing
 * or yields an empty result. makeContactsScreen also gives its view a function that takes a fresh
 * snapshot of the contacts, and has the view call it again when the state announces a change.
 */
#include "ui/contacts/contacts_screens.h"

#include <QPointer>

#include "ui/app/app_state.h"
#include "ui/contacts/account_devices.h"
#include "ui/contacts/add_friend_dialog.h"
#include "ui/contacts/contacts_view.h"
#include "ui/contacts/link_device_view.h"
#include "ui/contacts/new_conversation.h"
#include "ui/contacts/safety_number_view.h"

namespace norvalet::ui {

// The slots are installed once, before any screen is built, and never change after; the screens
// copy the ones they use when they are built.
AddFriendActions addFriendActions(AppState& state) {
  AddFriendActions out;
  out.addByCard = state.actions().addByCard;
  out.openConversationWithPeer = state.actions().openConversationWithPeer;
  out.showChats = [watched = QPointer<AppState>(&state)] {
    if (watched) watched->selectSection(AppSection::chats);
  };
  return out;
}

SafetyNumberActions safetyNumberActions(AppState& state) {
  SafetyNumberActions out;
  out.safetyNumber = state.actions().safetyNumber;
  out.markContactVerified = state.actions().markContactVerified;
  out.ackIdentityChange = state.actions().ackIdentityChange;
  return out;
}

DeviceLinkActions deviceLinkActions(AppState& state) {
  DeviceLinkActions out;
  out.beginDeviceLink = state.actions().beginDeviceLink;
  out.awaitDeviceLink = state.actions().awaitDeviceLink;
  out.adoptDeviceLink = state.actions().adoptDeviceLink;
  out.cancelDeviceLink = state.actions().cancelDeviceLink;
  return out;
}

AccountDevicesPort accountDevicesPort(AppState& state) {
  AccountDevicesPort out;
  out.loadDevices = state.actions().loadDevices;
  out.signOutDevice = state.actions().signOutDevice;
  out.signOut = state.actions().signOut;
  // Returns the function that ends the watch. The connection has no receiver object, so it lasts
  // until that function is called or the state is destroyed; a caller that drops the result keeps
  // `changed` and all it captured alive until then. With the state already gone the returned
  // function does nothing, so callers may call it without a test.
  out.watchDeviceNames = [watched = QPointer<AppState>(&state)](std::function<void()> changed) {
    if (!watched) return std::function<void()>([] {});
    const QMetaObject::Connection connection =
        QObject::connect(watched.data(), &AppState::deviceNamesChanged, std::move(changed));
    return std::function<void()>([connection] { QObject::disconnect(connection); });
  };
  // Read once, when the port is built; without an identity the port keeps its default. An identity
  // set later does not reach a port that already exists.
  if (state.identity()) out.identity = *state.identity();
  return out;
}

NewConversationActions newConversationActions(AppState& state) {
  NewConversationActions out;
  out.createGroup = state.actions().createGroup;
  // openAddFriend below is set whether or not addByCard is installed, so this flag is what tells
  // the two cases apart. It is fixed when the struct is built.
  out.canAddFriend = static_cast<bool>(state.actions().addByCard);
  const QPointer<AppState> watched(&state);
  out.openAddFriend = [watched](QWidget* parent) {
    if (watched) AddFriendDialog::showDialog(parent, addFriendActions(*watched));
  };
  out.showBanner = [watched](const QString& text) {
    if (watched) watched->showBanner(text);
  };
  out.contacts = [watched] {
    std::vector<ContactSummary> rows;
    if (!watched) return rows;
    for (const auto& row : *watched->contacts().withoutSelf()) rows.push_back(*row);
    return rows;
  };
  return out;
}

QWidget* makeContactsScreen(AppState& state, bool narrow,
                            std::function<QWidget*(QWidget* list, QWidget* detail)> split) {
  const QPointer<AppState> watched(&state);
  auto source = [watched]() -> ContactsSnapshot {
    ContactsSnapshot snapshot;
    if (!watched) return snapshot;
    for (const auto& row : *watched->contacts().withoutSelf()) snapshot.contacts.push_back(*row);
    snapshot.hasIdentity = watched->identity() != nullptr;
    return snapshot;
  };
  const AppActions& installed = state.actions();
  ContactsActions actions;
  actions.openConversationWithPeer = installed.openConversationWithPeer;
  actions.openFileTransferAssistant = installed.openFileTransferAssistant;
  actions.setContactStarred = installed.setContactStarred;
  actions.setContactNote = installed.setContactNote;
  // ContactsView enables a control by whether its callable is set, so the lambda is made only if
  // the slot behind it exists. The test is made once here: a screen built before addByCard is
  // installed keeps its bar disabled through later refreshes and has to be built anew.
  if (installed.addByCard) {
    actions.openAddFriend = [watched](QWidget* parent) {
      if (watched) AddFriendDialog::showDialog(parent, addFriendActions(*watched));
    };
  }
  if (installed.safetyNumber) {
    actions.openSafetyNumber = [watched](QWidget* parent, const QString& name,
                                         const QString& userId) {
      if (watched)
        SafetyNumberView::showDialog(parent, safetyNumberActions(*watched), name, userId);
    };
  }
  actions.showChats = [watched] {
    if (watched) watched->selectSection(AppSection::chats);
  };
  actions.showBanner = [watched](const QString& text) {
    if (watched) watched->showBanner(text);
  };
  actions.showSuccess = [watched](const QString& text) {
    if (watched) watched->showSuccess(text);
  };
  auto* view = new ContactsView(std::move(source), std::move(actions), narrow, std::move(split));
  // The view is the context object, so Qt drops the connection when the view is destroyed and the
  // captured raw pointer is not used after that.
  QObject::connect(&state, &AppState::notified, view, [view](AppAspects aspects) {
    // A notice of `all` alone stands for every aspect (a phase or selection change).
    if (aspects == AppAspects{AppAspect::all} || aspects.contains(AppAspect::contacts))
      view->refresh();
  });
  return view;
}

}  // namespace norvalet::ui

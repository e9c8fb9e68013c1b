// The contacts screens over the application state: what each view reads of the state and which
// of its action slots each view's actions reach. The views themselves take values and actions
// only; an action whose slot is not installed is left empty, and the view shows it as such.
#pragma once

#include <QWidget>
#include <functional>

namespace norvalet::ui {

class AppState;
struct AccountDevicesPort;
struct AddFriendActions;
struct DeviceLinkActions;
struct NewConversationActions;
struct SafetyNumberActions;

AddFriendActions addFriendActions(AppState& state);
SafetyNumberActions safetyNumberActions(AppState& state);
DeviceLinkActions deviceLinkActions(AppState& state);
AccountDevicesPort accountDevicesPort(AppState& state);
NewConversationActions newConversationActions(AppState& state);

// The contacts section's pane, refreshed on every change of the contacts (and the phase).
QWidget* makeContactsScreen(AppState& state, bool narrow,
                            std::function<QWidget*(QWidget* list, QWidget* detail)> split = {});

}  // namespace norvalet::ui

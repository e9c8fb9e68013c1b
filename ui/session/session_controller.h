// The session between the screens and the core: the owner of the core link and of one
// controller per feature. The application host makes one SessionController per window, calls
// `start` once and `dispose` when the window goes; screens never hold it, they call the action
// slots of the application state, which the features fill.
//
// The owner does the session's own work only: start-up, registration, sign-in, recovery after a
// core restart, sign-out, clearing preserved data, the window's lifecycle and power events,
// disposal, and the routing of the core's events and change notices, each as one table from an
// event or a table to the feature that answers it.
//
// Construction. The owner builds, after the core link, one SessionContext (the link, the state,
// the scheduler, the refresh coordinator and the session's liveness) and then the features, in
// the order of the accessors below: account settings, search, contacts, groups, favorites,
// moments, conversations, sending. A feature takes the context, and a sibling built before it
// by reference; it calls that sibling from its operations only, never from its constructor. The
// one reference that runs the other way, the drafts that the conversation list must respect,
// is handed over by the owner as a `DraftLedger` right after both are built. Destruction runs in
// the reverse order, after the subscriptions are gone.
//
// Slots. `start` installs the owner's slots and then calls each feature's `install` in build
// order; every slot is filled where its operation lives and stays installed for the owner's
// lifetime. A sign-out asks every feature, in build order, to empty its slice (`signedOut`).
//
// Tasks. Everything runs on the event loop; operations interleave only at their awaits. A step
// that awaits takes the context's `watch()` (and the `Generation` guard of its concern) before
// its first await and re-checks them after each one, dropping its answer silently when either
// moved on; loads that must not overlap are `SingleFlight`s of the feature that owns them.
// Dispose ends the context first, then cancels timers and subscriptions, writes what is pending,
// and closes the link; nothing that arrives after that changes the state.
//
// A new feature: its slice goes in ui/app (built and owned by AppState, with an accessor
// there), its controller in a folder of its own under ui/session/ listed before the owner in
// the layer table of ui/CMakeLists.txt, with `install(AppActions&)` for its slots and
// `signedOut()` when it has a slice; the owner builds it here, in order, and routes its events
// and tables to it in the tables of session_controller.cpp.
//
// Phases it sets: loading -> onboarding (not registered) or ready (signed in); any -> revoked or
// signedOut when sign-in is refused; loading -> failed when start-up fails (no retry); ready ->
// onboarding after a sign-out. A core restart keeps the phase and repeats configure, restore,
// sign-in and the loads; the connection shows connecting until the core reports its state.
// Start-up never throws; every failure that reaches it becomes phase failed with the described
// text.
#pragma once

#include <qcoro/qcorotask.h>

#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <memory>
#include <optional>
#include <vector>

#include "ui/app/app_state.h"
#include "ui/app/models.h"
#include "ui/app/preferences.h"
#include "ui/app/session_context.h"
#include "ui/async/scheduler.h"
#include "ui/engine/platform_channel.h"
#include "ui/rpc/core_link.h"
#include "ui/session/contacts/contacts_controller.h"
#include "ui/session/conversations/conversations_controller.h"
#include "ui/session/favorites/favorites_controller.h"
#include "ui/session/groups/group_management_controller.h"
#include "ui/session/moments/moments_controller.h"
#include "ui/session/search/search_controller.h"
#include "ui/session/sending/sending_controller.h"
#include "ui/session/settings/account_settings_controller.h"

namespace norvalet::ui {

// The window's lifecycle as the toolkit reports it.
enum class LifecycleState { resumed, inactive, hidden, paused };
LifecycleState lifecycleFromQt(Qt::ApplicationState state);

class SessionController : public QObject {
  Q_OBJECT

 public:
  // The one build number of this user interface, as the core and the update server know it.
  static constexpr const char* kBuild = "19";
  // The power-events channel name; the desktop program sends "wake" after a resume.
  static constexpr const char* kPowerEventsChannel = "com.ostrand.norvalet/power_events";

  // Over the real core process.
  SessionController(AppPreferences& preferences, AppState& state,
                    Scheduler& scheduler = QtScheduler::instance(), QObject* parent = nullptr);
  // Over a link of the caller's (tests use the scripted one).
  SessionController(AppPreferences& preferences, AppState& state, std::unique_ptr<CoreLink> link,
                    Scheduler& scheduler, QObject* parent = nullptr);
  ~SessionController() override;

  CoreLink& rpc() { return *m_rpc; }
  // The channels of this window; set before start so that start can listen for power events.
  void setChannelHub(ChannelHub* hub) { m_hub = hub; }

  // --- the features, in the order they are built ---
  AccountSettingsController& accountSettings() { return *m_accountSettings; }
  SearchController& search() { return m_search; }
  ContactsController& contacts() { return m_contacts; }
  GroupManagementController& groups() { return m_groups; }
  FavoritesController& favorites() { return m_favorites; }
  MomentsController& moments() { return m_moments; }
  ConversationsController& conversations() { return m_conversations; }
  SendingController& sending() { return m_sending; }

  // --- the session ---
  // Never fails: a failure becomes phase failed.
  QCoro::Task<void> start();
  QCoro::Task<void> login();
  QCoro::Task<void> registerAccount(QString inviteCode, std::optional<QString> serverUrl,
                                    QString username);
  QCoro::Task<SignOutOutcome> signOut(bool preserveHistory, bool confirmDeregister = false);
  QCoro::Task<void> clearLocalData();
  void applyLifecycle(LifecycleState state);
  // The power-events channel's "wake": the core reconnects at once after a resume.
  void handlePowerEvent(const QString& method);
  QCoro::Task<void> dispose();

 private:
  void installActions();
  void subscribe();
  // The routing tables: an event, or the table of a change notice, to the feature that answers.
  void onEvent(const RpcEvent& event);
  void onChanged(const RpcChangedPayload& change);
  void onCallSignal(const QJsonObject& payload);
  QCoro::Task<void> restoreAndConnect();
  QCoro::Task<void> afterRestart();
  QCoro::Task<void> afterLogout();
  void applyIdentity(const QJsonValue& identity);

  AppPreferences& m_preferences;
  AppState& m_state;
  std::unique_ptr<CoreLink> m_rpc;
  SessionContext m_ctx;
  std::unique_ptr<AccountSettingsController> m_accountSettings;
  SearchController m_search;
  ContactsController m_contacts;
  GroupManagementController m_groups;
  FavoritesController m_favorites;
  MomentsController m_moments;
  ConversationsController m_conversations;
  SendingController m_sending;
  ChannelHub* m_hub = nullptr;
  PlatformChannel* m_powerEvents = nullptr;
  bool m_observingLifecycle = false;
  QSet<QString> m_seenCallInvites;
  std::vector<QMetaObject::Connection> m_subscriptions;
};

}  // namespace norvalet::ui

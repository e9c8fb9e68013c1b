/*
 * Runs the settings in a window of their own, as a mirror fed by snapshots from a channel.
 * runSettingsWindow creates the app object and startWindow awaits its start(), which reads the
 * first snapshot, builds the view and hands back a root to place in the window. After that, pushed
 * snapshots flow in through applySnapshot, while user actions flow out through coroutines that
 * each hold their own copy of the bridge. The view keeps raw pointers to the app's preferences,
 * mirrors and state, so it must be destroyed before them.
 */
#include "ui/shell/settings_window_main.h"

#include <QApplication>
#include <QTimer>

#include "ui/app/app_state_scope.h"
#include "ui/engine/engine_host.h"
#include "ui/icons/app_icon.h"
#include "ui/shell/app_theme.h"
#include "ui/shell/banner_host.h"
#include "ui/shell/settings_bridge.h"

namespace norvalet::ui {
namespace {

// The palette is read on the first call and the result kept for the life of the process, so later
// palette changes do not alter it.
Brightness desktopBrightness() {
  static const Brightness initial = brightnessOf(QApplication::palette());
  return initial;
}


// The settings root's actions over the channel. Each is a coroutine of its own with its
// arguments in its frame: a capturing lambda's captures would go with the lambda while the call
// waits. A channel failure becomes the action's ordinary failure.
QCoro::Task<std::vector<DeviceSummary>> loadDevicesThrough(SettingsWindowChildBridge bridge,
                                                           QPointer<AppState> state) {
  // Stays empty when the call fails, so the caller gets an empty list and the reason goes to the
  // banner.
  std::vector<DeviceSummary> devices;
  std::exception_ptr failure;
  try {
    devices = devicesFromAnswer(co_await bridge.action(QString::fromUtf8("loadDevices")));
  } catch (...) {
    failure = std::current_exception();
  }
  // The state may have been destroyed during the wait, hence the check before the banner.
  if (failure && state) state->showBanner(failureText(failure));
  co_return devices;
}

// Gives back a text or nothing: the text of the answer if it has one, or the failure text if the
// call throws.
QCoro::Task<std::optional<QString>> signOutDeviceThrough(SettingsWindowChildBridge bridge,
                                                         QString deviceId) {
  ChannelValue::Map arguments;
  arguments.emplace(QString::fromUtf8("deviceID"), deviceId);
  std::optional<QString> answer;
  try {
    answer = (co_await bridge.action(QString::fromUtf8("signOutDevice"),
                                     ChannelValue(std::move(arguments))))
                 .asText();
  } catch (...) {
    answer = failureText(std::current_exception());
  }
  co_return answer;
}

QCoro::Task<SignOutOutcome> signOutThrough(SettingsWindowChildBridge bridge, bool preserve,
                                           bool deregister) {
  ChannelValue::Map arguments;
  arguments.emplace(QString::fromUtf8("preserveHistory"), preserve);
  arguments.emplace(QString::fromUtf8("confirmDeregister"), deregister);
  SignOutOutcome outcome;
  try {
    outcome = signOutOutcomeOf(
        co_await bridge.action(QString::fromUtf8("signOut"), ChannelValue(std::move(arguments))));
  } catch (...) {
    outcome.failure = SignOutFailureKind::other;
    outcome.message = failureText(std::current_exception());
  }
  // The window closes just when the outcome carries no failure. Otherwise it stays open, so that
  // the view can show the message.
  if (!outcome.failure) bridge.close();
  co_return outcome;
}

QCoro::Task<std::optional<QString>> clearHistoryThrough(SettingsWindowChildBridge bridge) {
  std::optional<QString> failure;
  try {
    const ChannelValue answer = co_await bridge.action(QString::fromUtf8("clearHistory"));
    // A call that succeeds can still report a failure inside its answer; an answer without that
    // text yields an empty optional.
    failure = answer.value(QString::fromUtf8("failure")).asText();
  } catch (...) {
    failure = failureText(std::current_exception());
  }
  co_return failure;
}

}  // namespace

SettingsWindowApp::SettingsWindowApp(PlatformChannel* channel, QString preferencesFile,
                                     SettingsConfirmations confirmations, QObject* parent)
    : QObject(parent),
      m_bridge(channel),
      m_preferences(std::move(preferencesFile), false),
      m_confirmations(std::move(confirmations)) {
  // Makes the first read happen here, so the desktop's brightness is fixed at construction.
  desktopBrightness();
  const SettingsWindowChildBridge bridge = m_bridge;
  const SettingsAction action = [bridge](QString name, ChannelValue arguments) {
    return bridge.action(std::move(name), std::move(arguments));
  };
  m_account = std::make_unique<BridgeAccountSettings>(action);
  m_update = std::make_unique<BridgeUpdateController>(action);
  m_state = std::make_unique<AppState>();
  AppActions& actions = m_state->actions();
  // The actions are stored inside the state they refer to, so they hold it through a QPointer and
  // not as an owner.
  QPointer<AppState> state = m_state.get();
  actions.loadDevices = [bridge, state] { return loadDevicesThrough(bridge, state); };
  actions.signOutDevice = [bridge](const QString& deviceId) {
    return signOutDeviceThrough(bridge, deviceId);
  };
  connect(&m_preferences, &AppPreferences::changed, this, [this] { applyTheme(); });
}

// The root goes first because its widgets point into the members below. If its window has already
// destroyed it, the QPointer is null and the delete does nothing. The mirrors are then reset
// explicitly, as member order alone would destroy the state before them.
SettingsWindowApp::~SettingsWindowApp() {
  delete m_root;
  m_account.reset();
  m_update.reset();
}

QWidget* SettingsWindowApp::root() const { return m_root; }

void SettingsWindowApp::focusStart() {
  if (m_view) m_view->focusCurrentTab();
}

// Serves both the first snapshot and the pushed ones. A missing or malformed account or update
// section is replaced by an empty map, so the mirrors are given a map in either case; a missing
// identity clears the one held.
void SettingsWindowApp::applySnapshot(const ChannelValue& snapshot) {
  applySnapshotPreferences(m_preferences, snapshot.value(QStringLiteral("preferences")));
  const ChannelValue account = snapshot.value(QStringLiteral("account"));
  m_account->apply(account.asMap() ? account : ChannelValue(ChannelValue::Map{}));
  const ChannelValue update = snapshot.value(QStringLiteral("update"));
  m_update->apply(update.asMap() ? update : ChannelValue(ChannelValue::Map{}));
  const std::optional<Identity> identity =
      identityFromSnapshot(snapshot.value(QStringLiteral("identity")));
  m_state->setIdentity(identity ? std::make_shared<const Identity>(*identity) : nullptr);
  m_state->setPhase(phaseFromSnapshot(snapshot.value(QStringLiteral("phase"))));
}

void SettingsWindowApp::applyTheme() {
  // Preferences can change before start() has built the root, as the first snapshot may do;
  // start() calls this again once the root exists.
  if (!m_root) return;
  const AppTheme theme =
      buildAppTheme(themeBrightness(m_preferences.values().appearance, desktopBrightness()));
  QFont font = theme.font;
  // The base size is 13 pixels. A text scale of 1.5 gives 19.5, which lround takes up to 20.
  font.setPixelSize(static_cast<int>(std::lround(13 * m_preferences.textScale())));
  m_root->setPalette(theme.palette);
  m_root->setAutoFillBackground(true);
  m_root->setFont(font);
}

QCoro::Task<> SettingsWindowApp::forwardPreference(QString key, ChannelValue value) {
  ChannelValue::Map arguments;
  arguments.emplace(QString::fromUtf8("key"), key);
  arguments.emplace(QString::fromUtf8("value"), std::move(value));
  try {
    co_await m_bridge.action(QString::fromUtf8("preference"), ChannelValue(std::move(arguments)));
  } catch (...) {
    // Not waited for: the main window's next snapshot says what holds.
  }
}

QCoro::Task<bool> SettingsWindowApp::start() {
  // The app may be destroyed while the snapshot is awaited, so `self` is tested before any member
  // is touched again.
  QPointer<SettingsWindowApp> self(this);
  ChannelValue snapshot;
  bool read = true;
  try {
    snapshot = co_await m_bridge.getSnapshot();
  } catch (...) {
    read = false;
  }
  if (!self || !read) co_return false;
  applySnapshot(snapshot);
  m_bridge.installStateChangedHandler([self](const ChannelValue& pushed) {
    if (self) self->applySnapshot(pushed);
  });

  SettingsViewOptions options;
  options.preferences = &m_preferences;
  options.update = m_update.get();
  options.state = m_state.get();
  options.accountSettings = m_account.get();
  options.confirmations = m_confirmations;
  const SettingsWindowChildBridge bridge = m_bridge;
  options.onSignOut = [bridge](bool preserve, bool deregister) {
    return signOutThrough(bridge, preserve, deregister);
  };
  options.onClearHistory = [bridge] { return clearHistoryThrough(bridge); };
  // Escape closes the window, as its close button does.
  options.onClose = [bridge] { bridge.close(); };
  // The change is applied locally before it is forwarded, so the window does not wait for the
  // channel. The forwarding task is dropped and runs on alone.
  options.onPreferenceChanged = [self](const QString& key, const QJsonValue& value) {
    if (!self) return;
    const ChannelValue channelValue = channelValueOf(value);
    applySnapshotPreference(self->m_preferences, key, channelValue);
    self->forwardPreference(key, channelValue);
  };
  m_view = new SettingsView(std::move(options));
  m_root = new BannerHost(*m_state, m_view);
  m_root->setObjectName(QStringLiteral("settings-window-root"));
  AppStateScope::attach(m_root, m_state.get());
  applyTheme();
  co_return true;
}

namespace {

QCoro::Task<> startWindow(EngineHost* host, SettingsWindowApp* app) {
  // The app is created as a child of the host, so a live host means that the app is alive too.
  QPointer<EngineHost> guard(host);
  const bool started = co_await app->start();
  if (!guard) co_return;
  if (started && app->root()) {
    guard->window()->setContent(app->root());
    // A fresh window starts the keyboard on the tab it shows, so Escape and Tab work at once.
    app->focusStart();
  }
  // Reported from the next turn of the event loop, and also when start() failed, so the host hears
  // of a first frame even with no content set.
  QTimer::singleShot(0, guard, [guard] {
    if (guard) guard->reportFirstFrame();
  });
}

}  // namespace

int runSettingsWindow(EngineHost* host) {
  if (!AppIconGlyphs::load()) return 1;
  host->window()->setTitle(QStringLiteral("设置"));
  auto* app = new SettingsWindowApp(host->hub()->channel(QString::fromLatin1(kSettingsWindowChannel)),
                                    defaultPreferencesFile(), {}, host);
  // Suspends at the snapshot request. The 0 returned below therefore says that startup has begun,
  // not that the settings are shown.
  startWindow(host, app);
  return 0;
}

}  // namespace norvalet::ui

#include "ui/shell/app_host.h"

#include <QDir>
#include <QFileInfo>

#include "ui/bridges/file_preview_launcher.h"
#include "ui/bridges/media_viewer_launcher.h"
#include "ui/chat/attachment_hosts.h"
#include "ui/chat/chat_composer.h"
#include "ui/chat/rich_composer_actions.h"
#include "ui/composer/rich_composer_drafts.h"
#include "ui/composer/voice_recorder.h"
#include "ui/diagnostics/ui_performance.h"
#include "ui/engine/platform_channel.h"
#include "ui/engine/window_controller.h"
#include "ui/favorites/favorite_files.h"
#include "ui/media/file_dialogs.h"
#include "ui/media/image_viewer.h"
#include "ui/session/settings/account_settings_controller.h"
#include "ui/shell/settings_bridge.h"

namespace norvalet::ui {

AppHost::AppHost(AppPreferences& preferences, WindowController* window, Scheduler& scheduler,
                 std::unique_ptr<CoreLink> link, QObject* parent, ChannelHub* hub)
    : QObject(parent), m_preferences(preferences), m_window(window), m_hub(hub) {
  m_state = std::make_unique<AppState>(scheduler);
  // Qt's own texts (the fields' edit menus, its dialogs) in the language of the rest.
  installQtTranslations();
  m_controller =
      link ? std::make_unique<SessionController>(preferences, *m_state, std::move(link), scheduler)
           : std::make_unique<SessionController>(preferences, *m_state, scheduler);
  if (hub) {
    m_controller->setChannelHub(hub);
    RichComposerActions::setNativeLinks(NativeScreenshotLinks{
        hub->channel(QString::fromLatin1(kScreenshotChannelName)), window,
        &RichComposerDrafts::instance(), &scheduler});
    ChatComposer::setVoiceChannel(hub->channel(QString::fromLatin1(kVoiceChannelName)));
  }
  m_update = std::make_unique<UpdateController>(m_controller->rpc(), preferences, scheduler);
  if (window) {
    connect(window, &WindowController::closeRequested, this, [this] { onWindowClose(); });
  }
}

AppHost::~AppHost() {
  if (m_hub) {
    RichComposerActions::setNativeLinks(std::nullopt);
    ChatComposer::setVoiceChannel(nullptr);
  }
  if (!m_disposed) {
    for (const auto& connection : m_listeners) disconnect(connection);
    disconnect(m_accountConnection);
    UIPerformance::instance().stop();
  }
}

QString AppHost::windowTitle(const AppState& state, const QString& instance) {
  const auto& identity = state.identity();
  if (identity && !identity->username.isEmpty()) {
    return QStringLiteral("Norvalet — ") + identity->username;
  }
  if (!instance.trimmed().isEmpty()) return QStringLiteral("Norvalet — ") + instance.trimmed();
  return QStringLiteral("Norvalet");
}

QString AppHost::performanceLogFile(const QString& preferencesFile) {
  // The Linux form of the folder beside the preferences file, with its own separators.
  return QDir(QFileInfo(preferencesFile).absolutePath())
      .filePath(QStringLiteral("Diagnostics/ui-performance.jsonl"));
}

void AppHost::start(QWidget* root) {
  if (m_started) return;
  m_started = true;
  // A favorite picture the media window cannot take (no web engine, as for root) opens over the
  // window, as the chat's pictures do.
  FavoriteViewers::shared().imageViewer = [](QWidget* context, const QString& path) {
    showSingleImageViewer(context, path);
  };
  if (m_hub) {
    m_settings = std::make_unique<SettingsBridge>(
        m_hub->channel(QString::fromLatin1(kSettingsWindowChannel)), *m_state, m_preferences,
        *m_update);
    // Favorites open their documents, audio and video in the desktop program's preview windows.
    PlatformChannel* previews = m_hub->channel(QString::fromLatin1(kFilePreviewChannelName));
    FavoriteViewers::shared().documentPreview = [previews](std::function<void()> saveAs,
                                                           std::optional<qint64> size, QString name,
                                                           QString sourceKey, QString path) {
      FilePreviewActions actions;
      actions.saveAs = [saveAs](const QString&) { saveAs(); };
      return FilePreviewLauncher::shared(previews).open(std::move(actions), size, std::move(name),
                                                        std::move(sourceKey), std::move(path));
    };
    // Why those windows cannot open, told once in the words the chat uses.
    FavoriteViewers::shared().previewNotice = AttachmentHostsScope::of(root)->takePreviewNotice;
    // Their pictures and videos in the media window.
    QPointer<ChannelHub> hub = m_hub;
    FavoriteViewers::shared().mediaViewer =
        [hub](QWidget*, FavoriteViewers::MediaEntry entry, std::function<void()> saveAs,
              std::function<QCoro::Task<QString>()> resolve) -> QCoro::Task<bool> {
      if (!hub) co_return false;
      MediaViewerEntry item;
      item.id = entry.id;
      item.name = entry.name;
      item.kind = entry.video ? MediaViewerKind::video : MediaViewerKind::image;
      item.size = entry.size;
      item.path = entry.path;
      MediaViewerActions actions;
      actions.saveAs = [saveAs](const MediaViewerEntry&) { saveAs(); };
      MediaViewerFetch fetch =
          [resolve](const MediaViewerEntry&) -> QCoro::Task<std::optional<QString>> {
        co_return co_await resolve();
      };
      std::vector<MediaViewerEntry> entries{item};
      auto opening = MediaViewerLauncher::shared(*hub).open(std::move(actions), std::move(entries),
                                                            std::move(fetch), 0);
      co_return co_await std::move(opening);
    };
  }
  m_listeners.push_back(
      connect(&m_preferences, &AppPreferences::changed, this, [this] { settingsChanged(); }));
  m_listeners.push_back(
      connect(m_state.get(), &AppState::notified, this, [this] { settingsChanged(); }));
  m_listeners.push_back(
      connect(m_update.get(), &UpdateController::changed, this, [this] { settingsChanged(); }));
  syncAccountSettingsListener();
  UIPerformance::instance().start(performanceLogFile(m_preferences.file()), root);
  m_alerts = std::make_unique<MessageAlerts>(
      m_controller->rpc(),
      m_hub ? m_hub->channel(QString::fromLatin1(kMessageAlertsChannel)) : nullptr,
      [this] { return exitFromTray(); },
      [this](bool foreground) {
        if (!m_disposed) {
          m_controller->applyLifecycle(foreground ? LifecycleState::resumed
                                                  : LifecycleState::hidden);
        }
      },
      m_preferences, *m_state);
  m_alerts->start();
  m_update->start();
  runController();
}

QCoro::Task<> AppHost::runController() {
  QPointer<AppHost> self(this);
  // The start reports its own failures through the phase; either way the account settings
  // controller it made is listened to from then on.
  co_await m_controller->start();
  if (!self) co_return;
  ++m_startsCompleted;
  syncAccountSettingsListener();
}

void AppHost::settingsChanged() {
  if (m_disposed) return;
  syncAccountSettingsListener();
  if (m_settings) m_settings->schedulePush();
}

void AppHost::syncAccountSettingsListener() {
  AccountSettingsController* current = m_state->accountSettings();
  if (current == m_listenedAccount.data() && (current || !m_accountConnection)) return;
  disconnect(m_accountConnection);
  m_accountConnection = {};
  m_listenedAccount = current;
  if (current) {
    m_accountConnection =
        connect(current, &AccountSettingsController::changed, this, [this] { settingsChanged(); });
  }
}

QCoro::Task<> AppHost::onWindowClose() {
  if (m_closing || m_closed) co_return;
  m_closing = true;
  QPointer<AppHost> self(this);
  try {
    co_await m_preferences.saveQueue();
    if (!self) co_return;
    // A draft that cannot be saved (no core, a core that fails) is reported by its banner but
    // never holds the window: a person who closes it means it, and a window that cannot be
    // closed is worse than a lost draft.
    co_await m_controller->sending().flushDraftsBeforeExit();
    if (!self) co_return;
    m_closed = true;
    // A close request reaches here only when the program ends. The core is ended within its
    // bounds first: once the window is gone the event loop stops, and a core still running
    // then would only be killed.
    co_await dispose();
    if (!self) co_return;
    if (m_window) m_window->destroy();
  } catch (...) {
    if (self) m_closing = false;
    throw;
  }
  m_closing = false;
}

QCoro::Task<> AppHost::exitFromTray() {
  if (m_exiting || m_disposed) co_return;
  m_exiting = true;
  QPointer<AppHost> self(this);
  if (m_alerts) co_await m_alerts->dispose();
  if (!self) co_return;
  m_update->dispose();
  co_await m_controller->dispose();
  if (!self) co_return;
  co_await m_preferences.saveQueue();
  if (!self || !m_hub) co_return;
  // The desktop program then lets the window close for real, which comes back as a close request.
  co_await m_hub->channel(QString::fromLatin1(kMessageAlertsChannel))
      ->call(ChannelSide::Interface, QStringLiteral("quit"));
}

QCoro::Task<> AppHost::dispose() {
  if (m_disposed) co_return;
  m_disposed = true;
  for (const auto& connection : m_listeners) disconnect(connection);
  m_listeners.clear();
  disconnect(m_accountConnection);
  m_listenedAccount = nullptr;
  UIPerformance::instance().stop();
  QPointer<AppHost> self(this);
  if (!m_exiting) {
    if (m_alerts) m_alerts->dispose();
    m_update->dispose();
    co_await m_controller->dispose();
    if (!self) co_return;
  }
  m_state->dispose();
}

}  // namespace norvalet::ui

// The two C entry points of libnorvalet-app.so that the desktop program runs.
#include <QApplication>
#include <QLoggingCategory>
#include <QPalette>
#include <QTimer>

#include "ui/chat/attachment_hosts.h"
#include "ui/app/app_state_scope.h"
#include "ui/app/preferences.h"
#include "ui/engine/engine_host.h"
#include "ui/icons/app_icon.h"
#include "ui/kit/pane_kit.h"
#include "ui/shell/app_host.h"
#include "ui/shell/app_theme.h"
#include "ui/shell/keyboard_activation.h"
#include "ui/shell/pane_window.h"
#include "ui/shell/root_view.h"
#include "ui/shell/settings_bridge.h"
#include "ui/shell/settings_window.h"
#include "ui/shell/settings_window_main.h"
#include "ui/shell/window_caption.h"
#include "ui/shell/window_placement.h"
#include "ui/update/client_version_gate.h"
#include "ui/update/update_prompt_gate.h"

namespace norvalet::ui {
namespace {

const char kBackdropChannel[] = "com.ostrand.norvalet/window_backdrop";

Brightness systemBrightness() {
  // The desktop's own palette, taken before the theme replaces the application's.
  static const Brightness initial = brightnessOf(QApplication::palette());
  return initial;
}

void followAppearance(AppPreferences& preferences, ThemeTransition& transition) {
  const Brightness brightness =
      themeBrightness(preferences.values().appearance, systemBrightness());
  transition.apply(buildAppTheme(brightness), preferences.textScale());
}

int runMain(EngineHost* host) {
  const auto glyphs = AppIconGlyphs::load();
  if (!glyphs) {
    qCritical("norvalet: %s", qPrintable(glyphs.error()));
    return 1;
  }
  auto* preferences = new AppPreferences(defaultPreferencesFile(), true, host);
  preferences->load();

  WindowController* window = host->window();
  window->setPreventClose(true);
  window->setFrameless(true);
  window->restoreNormal();
  placeAndRemember(*window, windowPlacementFile(preferences->file()), QSize(919, 803),
                   QSize(700, 560));
  const QString instance = qEnvironmentVariable("NORVALET_INSTANCE");

  systemBrightness();
  KeyboardActivation::install();
  auto* transition = new ThemeTransition(host);
  followAppearance(*preferences, *transition);
  QObject::connect(preferences, &AppPreferences::changed, host, [preferences, transition] {
    followAppearance(*preferences, *transition);
  });

  auto* app =
      new AppHost(*preferences, window, QtScheduler::instance(), nullptr, host, host->hub());
  // Two accounts open side by side are told apart by their titles.
  QObject::connect(&app->state(), &AppState::notified, window, [app, window, instance] {
    window->setTitle(AppHost::windowTitle(app->state(), instance));
  });
  window->setTitle(AppHost::windowTitle(app->state(), instance));
  PlatformChannel* backdropChannel = host->hub()->channel(QString::fromLatin1(kBackdropChannel));
  auto* root = new RootView(app->state(), preferences, new WindowManagerCaptionController(window));
  // The update prompts around the content in every phase; the what's-new card waits for ready.
  const auto ready = [app] { return app->state().phase() == AppPhase::ready; };
  auto* prompts = new UpdatePromptGate(app->updateController(), root, ready());
  QObject::connect(&app->state(), &AppState::notified, prompts,
                   [prompts, ready] { prompts->setReady(ready()); });
  auto* backdrop = new WindowBackdrop(backdropChannel, prompts);
  AppStateScope::attach(backdrop, &app->state());
  PaneWindowScope::install(backdrop,
                           std::make_shared<ChannelPaneController>(backdropChannel, window));
  SettingsWindowScope::install(
      backdrop, {host->hub()->channel(QString::fromLatin1(kSettingsWindowChannel)), preferences,
                 &app->updateController()});
  AttachmentHostsScope::install(backdrop, AttachmentHosts::forHub(host->hub()));
  installOpenSettingsShortcut(backdrop);
  // The release policy's gate lies over everything, the dialogs of every view included.
  window->setContent(new ClientVersionGate(app->updateController(), backdrop));
  app->start(backdrop);
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, app, [app] { app->dispose(); });

  // The first layout pass has run once the queued call comes round; the host shows the window.
  QTimer::singleShot(0, host, [host, window] {
    host->reportFirstFrame();
    window->focus();
  });
  return 0;
}

}  // namespace
}  // namespace norvalet::ui

NORVALET_DEFINE_ENTRY_POINT(main, ::norvalet::ui::runMain)
NORVALET_DEFINE_ENTRY_POINT(settingsWindowMain, ::norvalet::ui::runSettingsWindow)

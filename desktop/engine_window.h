// The main window of the desktop program: it runs the user interface's entry point in a hidden
// HostWindow, serves the native channels through its hosts, and shows the window once the
// interface reports its first frame.
//
// Design note.
// States: created (hidden, entry point running, hosts and channels in place) -> visible (first
// frame) -> destroyed (teardown ran). Teardown runs once; a second call finds nothing to do.
// - Creation order: power_events channel, the hosts (tray attention, file drag, file preview,
//   voice capture, settings window, screen capture), the screenshot channel, the child content,
//   the window_backdrop channel, the first-frame show.
// - Teardown order: power_events, window_backdrop (after clearing backdropRequested), then the
//   hosts tray attention, voice capture, settings window, screen capture, the screenshot channel,
//   file preview, file drag, and last the user interface's host (the interface stops). So no
//   channel call reaches a host that is gone.
// - Hosts come from a factory (the program's is DesktopHosts); a kind it has no host for leaves
//   its channel answering "not implemented".
#pragma once

#include <QDBusVariant>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>

#include "desktop/app_library.h"
#include "desktop/backdrop_controller.h"
#include "desktop/host_window.h"
#include "desktop/host_window_controller.h"
#include "desktop/power_monitor.h"
#include "ui/engine/engine_host.h"
#include "ui/engine/platform_channel.h"

namespace norvalet::desktop {

inline constexpr char kScreenshotChannel[] = "com.ostrand.norvalet/screenshot";

enum class HostKind {
  TrayAttention,
  FileDragSource,
  FilePreviewHost,
  VoiceCapture,
  SettingsWindowHost,
  ScreenCapture,
};

const char* hostKindName(HostKind kind);

struct HostContext {
  ui::ChannelHub* hub;
  HostWindow* window;
  QStringList arguments;
  AppEntryPoints entry;
};

class ChannelHostFactory {
 public:
  virtual ~ChannelHostFactory() = default;
  // Nothing for a host that this build does not have yet.
  virtual std::unique_ptr<QObject> create(HostKind kind, const HostContext& context) = 0;
  // Where the main window's dark flag goes for the file preview and screen capture hosts this
  // factory made (null when there is none); an empty sink when neither takes a theme.
  virtual BackdropController::PreviewThemeSink themeSink(QObject* /*previewHost*/,
                                                         QObject* /*captureHost*/) {
    return {};
  }
};

class LaterIssueHosts final : public ChannelHostFactory {
 public:
  std::unique_ptr<QObject> create(HostKind, const HostContext&) override { return nullptr; }
};

class EngineWindow : public QObject {
  Q_OBJECT

 public:
  EngineWindow(
      AppEntryPoints entry, QStringList arguments, ChannelHostFactory& hosts,
      std::unique_ptr<BackdropProvider> backdrop = std::make_unique<LinuxBackdropProvider>());
  ~EngineWindow() override;

  // False when the user interface could not be started.
  bool create();
  void teardown();

  HostWindow& window() { return m_window; }
  ui::ChannelHub& hub() { return *m_hub; }
  ui::EngineHost* engineHost() const { return m_engine.get(); }
  BackdropController* backdrop() const { return m_backdrop.get(); }
  PowerMonitor* power() const { return m_power.get(); }

  // Each teardown step, for tests that check the order.
  std::function<void(const QString&)> trace;

 protected:
  // Theme and palette changes of the window re-evaluate the backdrop.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private slots:
  // The desktop portal's settings: a change of org.freedesktop.appearance is a theme change.
  void onPortalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

 private:
  void step(const char* what);
  std::optional<ResizeLimits> resizeLimits() const;

  AppEntryPoints m_entry;
  QStringList m_arguments;
  ChannelHostFactory& m_hostFactory;
  std::unique_ptr<BackdropProvider> m_backdropProvider;
  HostWindow m_window;
  std::unique_ptr<ui::ChannelHub> m_hub;
  std::unique_ptr<HostWindowController> m_controller;
  std::unique_ptr<ui::EngineHost> m_engine;
  std::unique_ptr<PowerMonitor> m_power;
  std::unique_ptr<BackdropController> m_backdrop;
  std::map<HostKind, std::unique_ptr<QObject>> m_hosts;
  bool m_screenshotChannel = false;
};

}  // namespace norvalet::desktop

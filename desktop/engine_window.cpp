/*
 * Builds the main window with its engine, channel hosts, power monitor and backdrop, and takes
 * them down again in a fixed order. The parts talk through one channel hub, which exists from
 * construction, while create() makes the rest and fails if the application's entry point does.
 * Theme changes reach the backdrop by two roads, Qt events on the window and the desktop portal's
 * signal. teardown() drops the users of the hub's channels before the engine.
 */
#include "desktop/engine_window.h"

#include <QDBusConnection>
#include <QEvent>
#include <QScreen>

#include "desktop/window_placement.h"

namespace norvalet::desktop {

const char* hostKindName(HostKind kind) {
  switch (kind) {
    case HostKind::TrayAttention:
      return "TrayAttention";
    case HostKind::FileDragSource:
      return "FileDragSource";
    case HostKind::FilePreviewHost:
      return "FilePreviewHost";
    case HostKind::VoiceCapture:
      return "VoiceCapture";
    case HostKind::SettingsWindowHost:
      return "SettingsWindowHost";
    case HostKind::ScreenCapture:
      return "ScreenCapture";
  }
  // Reached only for a value outside the listed kinds.
  return "?";
}

EngineWindow::EngineWindow(AppEntryPoints entry, QStringList arguments, ChannelHostFactory& hosts,
                           std::unique_ptr<BackdropProvider> backdrop)
    : m_entry(entry),
      m_arguments(std::move(arguments)),
      m_hostFactory(hosts),
      m_backdropProvider(std::move(backdrop)),
      m_hub(std::make_unique<ui::ChannelHub>()) {}

EngineWindow::~EngineWindow() { teardown(); }

void EngineWindow::step(const char* what) {
  if (trace) trace(QString::fromLatin1(what));
}

// Qt reports these rectangles in logical pixels, while computeResizeLimits takes device pixels and
// divides by the scale itself. At scale 1.5 a client width of 800 is passed as 1200 and comes back
// as a contentWidth of 800.
std::optional<ResizeLimits> EngineWindow::resizeLimits() const {
  QScreen* screen = m_window.screen();
  if (!screen) return std::nullopt;
  const double scale = m_window.devicePixelRatioF();
  const QRect frame = m_window.frameGeometry();
  const QRect client = m_window.geometry();
  const QRect work = screen->availableGeometry();
  const auto device = [scale](const QRect& r) {
    return QRect(qRound(r.x() * scale), qRound(r.y() * scale), qRound(r.width() * scale),
                 qRound(r.height() * scale));
  };
  return computeResizeLimits(device(frame), qRound(client.width() * scale), device(work), scale);
}

bool EngineWindow::create() {
  m_window.create(QStringLiteral("norvalet"), QPoint(10, 10), QSize(1280, 720));
  // The program's other windows open on this window's screen.
  placementOwner() = &m_window;
  m_controller = std::make_unique<HostWindowController>(&m_window);
  m_engine = std::make_unique<ui::EngineHost>(m_hub.get(), m_controller.get(), m_arguments);
  // The window stays hidden until the engine reports its first frame, so a failed entry point
  // below leaves nothing on screen.
  connect(m_engine.get(), &ui::EngineHost::firstFrame, this, [this] { m_window.show(); });

  // The entry point runs first, as the engine's start does; whatever it sends over a channel is
  // delivered on a later turn, when every host below is in place.
  if (!m_entry.main || m_entry.main(m_engine.get()) != 0) return false;

  m_power = std::make_unique<PowerMonitor>(m_hub->channel(kPowerEventsChannel));
  m_power->connectToLogind();

  const HostContext context{m_hub.get(), &m_window, m_arguments, m_entry};
  for (HostKind kind :
       {HostKind::TrayAttention, HostKind::FileDragSource, HostKind::FilePreviewHost,
        HostKind::VoiceCapture, HostKind::SettingsWindowHost, HostKind::ScreenCapture}) {
    // The factory may return null for a kind; that kind then has no entry in m_hosts, which later
    // lookups treat as absent.
    if (auto host = m_hostFactory.create(kind, context)) m_hosts[kind] = std::move(host);
  }
  // Without a screen capture host the channel stays bare and answers "not implemented".
  m_hub->channel(kScreenshotChannel);
  m_screenshotChannel = true;

  // The provider is moved out here, so a second create() would have none to hand over. The
  // callback measures the window anew at each call.
  m_backdrop = std::make_unique<BackdropController>(m_hub->channel(kWindowBackdropChannel),
                                                    std::move(m_backdropProvider),
                                                    [this] { return resizeLimits(); });
  // Lends a pointer that m_hosts still owns, or null when the factory made no such host.
  const auto made = [this](HostKind kind) {
    const auto it = m_hosts.find(kind);
    return it == m_hosts.end() ? nullptr : it->second.get();
  };
  if (auto sink =
          m_hostFactory.themeSink(made(HostKind::FilePreviewHost), made(HostKind::ScreenCapture))) {
    m_backdrop->setPreviewThemeSink(std::move(sink));
  }
  m_window.installEventFilter(this);
  QDBusConnection::sessionBus().connect(
      QStringLiteral("org.freedesktop.portal.Desktop"),
      QStringLiteral("/org/freedesktop/portal/desktop"),
      QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"), this,
      SLOT(onPortalSettingChanged(QString, QString, QDBusVariant)));
  return true;
}

bool EngineWindow::eventFilter(QObject* watched, QEvent* event) {
  // The filter stays installed after teardown(), so the m_backdrop test is what lets later theme
  // events pass without touching a destroyed controller.
  if (watched == &m_window && m_backdrop) {
    switch (event->type()) {
      case QEvent::ThemeChange:
      case QEvent::PaletteChange:
      case QEvent::ApplicationPaletteChange:
        m_backdrop->themeChanged();
        break;
      default:
        break;
    }
  }
  return QObject::eventFilter(watched, event);
}

// The new value is ignored: the signal only tells the backdrop that the color scheme or contrast
// changed.
void EngineWindow::onPortalSettingChanged(const QString& group, const QString& key,
                                          const QDBusVariant&) {
  if (group == QLatin1String("org.freedesktop.appearance") && m_backdrop) {
    if (key == QLatin1String("color-scheme") || key == QLatin1String("contrast")) {
      m_backdrop->themeChanged();
    }
  }
}

// Can run more than once, as the destructor calls it again: each part is tested before it is
// dropped, and step() reports only parts that were there. After a failed entry point only the
// engine is left to drop.
void EngineWindow::teardown() {
  if (m_power) {
    m_power.reset();
    step("power_events");
  }
  if (m_backdrop) {
    m_backdrop->detach();
    m_backdrop.reset();
    step("window_backdrop");
  }
  const auto drop = [this](HostKind kind) {
    auto it = m_hosts.find(kind);
    if (it == m_hosts.end()) return;
    // The entry leaves the map before the host is destroyed, so a lookup made during its
    // destructor finds nothing.
    std::unique_ptr<QObject> host = std::move(it->second);
    m_hosts.erase(it);
    host.reset();
  };
  drop(HostKind::TrayAttention);
  drop(HostKind::VoiceCapture);
  drop(HostKind::SettingsWindowHost);
  drop(HostKind::ScreenCapture);
  // The handler is cleared after the screen capture host has gone, and the flag keeps a second
  // teardown() from reporting the step again.
  if (m_screenshotChannel) {
    m_hub->channel(kScreenshotChannel)->setHandler(ui::ChannelSide::Host, nullptr);
    m_screenshotChannel = false;
    step("screenshot");
  }
  drop(HostKind::FilePreviewHost);
  drop(HostKind::FileDragSource);
  if (m_engine) {
    m_engine.reset();
    step("engine");
  }
}

}  // namespace norvalet::desktop

/*
 * Runs the settings page in a second window with its own channel hub, controller and engine, and
 * connects it to the main window's engine. Calls from the main side open or close the window or
 * pass new state down to it; calls from the settings side, except its own close, are forwarded to
 * the main side and the replies carried back. The presence of m_open is the open state, and
 * closing first answers the calls still waiting, then takes the parts down in order of dependence.
 */
#include "desktop/settings_window_host.h"

#include "desktop/window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <xcb/xcb.h>

#include "desktop/host_window_controller.h"
#include "ui/engine/engine_host.h"

namespace norvalet::desktop {
namespace {

// Some window managers draw the title bar dark or light by this property; others ignore it.
void setThemeVariant(QWidget* window, bool dark) {
  // Only an X server has the property; other platforms (Wayland, offscreen) have nothing to set.
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (!connection) return;
  static const char kName[] = "_GTK_THEME_VARIANT";
  // The length leaves out the terminating zero, which is not part of an atom's name. Each reply is
  // waited for and is null on failure, in which case the property is left alone.
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, sizeof(kName) - 1, kName), nullptr);
  xcb_intern_atom_reply_t* utf8 = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, 11, "UTF8_STRING"), nullptr);
  if (atom && utf8) {
    const QByteArray value = dark ? QByteArrayLiteral("dark") : QByteArrayLiteral("light");
    // Format 8 means the length counts bytes: 4 for "dark", 5 for "light". Replace mode overwrites
    // an earlier value when the theme changes.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE,
                        static_cast<xcb_window_t>(window->winId()), atom->atom, utf8->atom, 8,
                        static_cast<uint32_t>(value.size()), value.constData());
    // xcb buffers requests, so without the flush the change could wait until something else is
    // sent.
    xcb_flush(connection);
  }
  // The replies are allocated with malloc and belong to the caller; free() accepts the null of a
  // failed one.
  free(atom);
  free(utf8);
}

}  // namespace

// Members are destroyed in reverse order: the engine before the controller and hub it was given,
// and the controller before its window.
struct SettingsWindowHost::Open {
  std::unique_ptr<ui::ChannelHub> hub = std::make_unique<ui::ChannelHub>();
  std::unique_ptr<HostWindow> window = std::make_unique<HostWindow>();
  std::unique_ptr<HostWindowController> controller;
  std::unique_ptr<ui::EngineHost> engine;
};

SettingsWindowHost::SettingsWindowHost(ui::ChannelHub& mainHub, HostWindow* mainWindow,
                                       AppEntryPoints entry, QStringList arguments)
    : m_main(mainHub.channel(QString::fromLatin1(kSettingsWindowChannel))),
      m_mainWindow(mainWindow),
      m_entry(entry),
      m_arguments(std::move(arguments)) {
  m_main->setHandler(ui::ChannelSide::Host,
                     [this](const ui::ChannelCall& call, const ui::ChannelResponder& responder) {
                       handleMain(call, responder);
                     });
}

SettingsWindowHost::~SettingsWindowHost() {
  // Closing comes first, so waiting calls are answered while the host is still whole. The handler
  // captures this and must not outlive it.
  close();
  if (m_main) m_main->setHandler(ui::ChannelSide::Host, nullptr);
}

HostWindow* SettingsWindowHost::window() const { return m_open ? m_open->window.get() : nullptr; }
ui::ChannelHub* SettingsWindowHost::childHub() const { return m_open ? m_open->hub.get() : nullptr; }

// Answered calls stay in the list until the window closes, so the flags are counted and not the
// entries: three forwarded calls with two answered give 1.
int SettingsWindowHost::pendingCount() const {
  int count = 0;
  for (const auto& call : m_pending) count += call->pending ? 1 : 0;
  return count;
}

void SettingsWindowHost::handleMain(const ui::ChannelCall& call,
                                    const ui::ChannelResponder& responder) {
  if (call.method == QLatin1String("open")) {
    if (open()) {
      responder.success();
    } else {
      responder.error(QStringLiteral("open_failed"), QStringLiteral("无法创建设置窗口"));
    }
    return;
  }
  if (call.method == QLatin1String("close")) {
    close();
    responder.success();
    return;
  }
  if (call.method == QLatin1String("stateChanged")) {
    // Without an open window, or with null arguments, the state is dropped, yet the caller still
    // gets a success.
    if (m_open && !call.arguments.isNull()) {
      m_open->hub->channel(QString::fromLatin1(kSettingsWindowChannel))
          ->invoke(ui::ChannelSide::Host, QStringLiteral("stateChanged"), call.arguments);
      const ui::ChannelValue preferences = call.arguments.value(QStringLiteral("preferences"));
      if (preferences.asMap()) {
        setDarkHint(preferences.value(QStringLiteral("appearance")).asText() ==
                    QStringLiteral("dark"));
      }
    }
    responder.success();
    return;
  }
  responder.notImplemented();
}

// Returns true when the window exists afterwards. A second call makes no second window but
// restores the present one and brings it to the front.
bool SettingsWindowHost::open() {
  if (m_open) {
    m_open->window->showNormal();
    m_open->window->raise();
    m_open->window->activateWindow();
    return true;
  }
  if (!m_entry.settingsWindowMain) return false;
  auto made = std::make_unique<Open>();
  HostWindow& window = *made->window;
  window.create(QStringLiteral("设置"), QPoint(0, 0), kSize);
  window.setMinimumSize(kMinimumSize);
  // Closing the settings must not end the application.
  window.setQuitOnClose(false);
  // The window manager's close goes through close(), never straight to the widget's end.
  window.setPreventClose(true);
  // The request comes from inside the window's own event handling, so the close waits for the next
  // turn of the event loop.
  connect(&window, &HostWindow::closeRequested, this,
          [this] { QTimer::singleShot(0, this, [this] { close(); }); });
  // In the middle of the work area of the screen the main window is on (not the primary one).
  if (QScreen* screen = m_mainWindow ? placementScreen(m_mainWindow) : nullptr) {
    // Without a main window or a screen this is skipped, and the window keeps the position and
    // size it was created with.
    const QRect work = screen->availableGeometry();
    const QRect box = centredOver(work, kSize, work);
    window.resize(box.size());
    window.move(box.topLeft());
  }
  made->controller = std::make_unique<HostWindowController>(&window);
  made->engine = std::make_unique<ui::EngineHost>(made->hub.get(), made->controller.get(),
                                                  m_arguments);
  // The window stays hidden until there is something drawn to show.
  connect(made->engine.get(), &ui::EngineHost::firstFrame, &window, [&window] {
    window.show();
    window.raise();
    window.activateWindow();
  });
  // The handler is in place before the entry point runs, so calls made during its start are
  // already received.
  made->hub->channel(QString::fromLatin1(kSettingsWindowChannel))
      ->setHandler(ui::ChannelSide::Host,
                   [this](const ui::ChannelCall& call, const ui::ChannelResponder& responder) {
                     handleChild(call, responder);
                   });
  // m_open is set before the entry point runs, so that window(), childHub() and close() already
  // work on the new window. A non-zero result undoes it all through close().
  m_open = std::move(made);
  if (m_entry.settingsWindowMain(m_open->engine.get()) != 0) {
    close();
    return false;
  }
  // A hint from an earlier window is applied again, as the new window has no property yet.
  if (m_dark) setDarkHint(*m_dark);
  return true;
}

void SettingsWindowHost::handleChild(const ui::ChannelCall& call,
                                     const ui::ChannelResponder& responder) {
  // The reply goes out before the engine that asked is destroyed, and the close itself waits until
  // this call has returned.
  if (call.method == QLatin1String("close")) {
    responder.success();
    QTimer::singleShot(0, this, [this] { close(); });
    return;
  }
  forwardToMain(call, responder);
}

void SettingsWindowHost::forwardToMain(const ui::ChannelCall& call,
                                       const ui::ChannelResponder& responder) {
  if (!m_main) {
    responder.error(QStringLiteral("unavailable"), QStringLiteral("主设置通道已关闭"));
    return;
  }
  // The record is shared by the list and the callback, so it outlives a clearing of the list.
  // Whichever answers first lowers the flag, and a reply that comes after the window has closed is
  // ignored; the responder is used once.
  auto pending = std::make_shared<Pending>(Pending{responder});
  m_pending.push_back(pending);
  m_main->invoke(
      ui::ChannelSide::Host, call.method, call.arguments,
      [pending](const ui::ChannelReply& reply) {
        if (!pending->pending) return;
        pending->pending = false;
        pending->responder.reply(reply);
      },
      this);
}

void SettingsWindowHost::failPending() {
  for (const auto& call : m_pending) {
    if (!call->pending) continue;
    // The flag is lowered before the answer is sent, so a reply arriving meanwhile finds the call
    // already settled.
    call->pending = false;
    call->responder.error(QStringLiteral("window_closed"), QStringLiteral("设置窗口已关闭"));
  }
  m_pending.clear();
}

void SettingsWindowHost::close() {
  failPending();
  if (!m_open) return;
  // Moving the parts out first makes the host count as closed during the teardown, so a nested
  // close() returns at the check above.
  std::unique_ptr<Open> closing = std::move(m_open);
  closing->hub->channel(QString::fromLatin1(kSettingsWindowChannel))
      ->setHandler(ui::ChannelSide::Host, nullptr);
  // The engine goes first because it was given the hub and the controller.
  closing->engine.reset();
  closing->window->closeForGood();
  closing->window->hide();
  closing->controller.reset();
  // The window's own events may still be on the stack (a close from its title bar).
  closing->window.release()->deleteLater();
  closing->hub.release()->deleteLater();
}

void SettingsWindowHost::setDarkHint(bool dark) {
  // Kept even without a window, for open() to apply later.
  m_dark = dark;
  if (m_open) setThemeVariant(m_open->window.get(), dark);
}

}  // namespace norvalet::desktop

// The tray's parts in the running program.
#include <canberra.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QMenu>
#include <QPainter>
#include <QSvgRenderer>
#include <QSystemTrayIcon>

#include "desktop/tray_attention.h"
#include "desktop/tray_badge.h"

namespace norvalet::desktop {
namespace {

// QSystemTrayIcon speaks StatusNotifierItem where a watcher runs and XEmbed elsewhere.
class QtTrayIcon final : public TrayIconBackend {
 public:
  // The callbacks are assigned after construction and may stay empty, so they are tested at the
  // moment of the click. The lambdas hold this, which works because the senders are members and go
  // away with the object.
  QtTrayIcon() {
    m_menu.setAccessibleName(QStringLiteral("Norvalet"));
    QAction* open = m_menu.addAction(QStringLiteral("打开 Norvalet"));
    QAction* exit = m_menu.addAction(QStringLiteral("退出"));
    QObject::connect(open, &QAction::triggered, [this] {
      if (onOpen) onOpen();
    });
    QObject::connect(exit, &QAction::triggered, [this] {
      if (onExit) onExit();
    });
    m_icon.setContextMenu(&m_menu);
    m_icon.setToolTip(QStringLiteral("Norvalet"));
    QObject::connect(&m_icon, &QSystemTrayIcon::activated,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                       // Trigger is the plain click. A request for the context menu arrives with
                       // another reason and is served by the menu set above.
                       if (reason == QSystemTrayIcon::Trigger && onOpen) onOpen();
                     });
  }
  bool show(const QImage& icon) override {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
    // The icon is set before it is shown, since QSystemTrayIcon has nothing to display without
    // one.
    setIcon(icon);
    m_icon.show();
    return m_icon.isVisible();
  }
  void setIcon(const QImage& icon) override { m_icon.setIcon(QIcon(QPixmap::fromImage(icon))); }
  void hide() override { m_icon.hide(); }

 private:
  QMenu m_menu;
  // Declared after the menu and so destroyed before it: setContextMenu does not take ownership,
  // and the icon points at the menu until its end.
  QSystemTrayIcon m_icon;
};

// The freedesktop theme's new-message event; a desktop without a sound server plays nothing.
class CanberraSound final : public SoundPlayer {
 public:
  CanberraSound() {
    // A null context marks sound as unavailable, and the other methods test for it.
    if (ca_context_create(&m_context) != CA_SUCCESS) m_context = nullptr;
  }
  ~CanberraSound() override {
    if (m_context) ca_context_destroy(m_context);
  }
  void playNewMessage() override {
    if (!m_context) return;
    // The properties are name and value pairs, and the closing nullptr ends the list. The call
    // starts the sound and does not wait for it to finish.
    ca_context_play(m_context, 0, CA_PROP_EVENT_ID, "message-new-instant",
                    CA_PROP_EVENT_DESCRIPTION, "新消息", nullptr);
  }

 private:
  ca_context* m_context = nullptr;
};

class ToolkitWindowSide final : public WindowSide {
 public:
  // Starts at the active window and climbs through the parents' windows. A message box whose
  // parent is in the main window matches on the second step; an active window without a parent
  // ends the loop with false.
  bool isForeground(const QWidget& window) const override {
    if (!window.isVisible() || window.isMinimized()) return false;
    if (QGuiApplication::applicationState() != Qt::ApplicationActive) return false;
    // A dialog of the main window counts as the main window.
    for (const QWidget* w = QApplication::activeWindow(); w;
         w = w->parentWidget() ? w->parentWidget()->window() : nullptr) {
      if (w == &window) return true;
    }
    return false;
  }
  // A duration of 0 keeps the hint until the window becomes active.
  void requestAttention(QWidget& window) override { QApplication::alert(&window, 0); }
};

// Docks that show a count listen to the LauncherEntry signal on the session bus.
class LauncherEntryBadge final : public BadgeSink {
 public:
  void setCount(int count) override {
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/com/ostrand/norvalet"),
        QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    // The desktop entry's name tells a dock which launcher the count belongs to. The count goes
    // out as a 64-bit integer, and at 0 count-visible turns false so that the number disappears.
    signal << QStringLiteral("application://com.ostrand.norvalet.desktop")
           << QVariantMap{{QStringLiteral("count"), qint64(count)},
                          {QStringLiteral("count-visible"), count > 0}};
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus the count is dropped quietly.
    if (bus.isConnected()) bus.send(signal);
  }
};

QImage productIcon() {
  QImage image(kBadgeSize, kBadgeSize, QImage::Format_ARGB32);
  // A new QImage holds undefined pixels, and the drawing covers only its own shapes, so the rest
  // is cleared first.
  image.fill(Qt::transparent);
  QSvgRenderer svg(QStringLiteral(":/norvalet/com.ostrand.norvalet.svg"));
  QPainter painter(&image);
  svg.render(&painter);
  return image;
}

}  // namespace

// The scheduler stays null, which selects the program's own timers.
TrayAttentionParts desktopTrayParts() {
  TrayAttentionParts parts;
  parts.tray = std::make_unique<QtTrayIcon>();
  parts.sound = std::make_unique<CanberraSound>();
  parts.window = std::make_unique<ToolkitWindowSide>();
  parts.badge = std::make_unique<LauncherEntryBadge>();
  parts.applicationIcon = productIcon();
  return parts;
}

}  // namespace norvalet::desktop

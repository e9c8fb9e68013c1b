/*
 * Listens on the system bus for logind's sleep signal and tells the host side of the platform
 * channel when the computer has resumed. Nothing is heard until connectToLogind succeeds, and
 * detach ends the forwarding.
 */
#include "desktop/power_monitor.h"

#include <QDBusConnection>
#include <QLoggingCategory>

namespace norvalet::desktop {

Q_LOGGING_CATEGORY(lcPower, "norvalet.power")

PowerMonitor::PowerMonitor(ui::PlatformChannel* channel, QObject* parent)
    : QObject(parent), m_channel(channel) {}

PowerMonitor::~PowerMonitor() { detach(); }

bool PowerMonitor::connectToLogind() {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) {
    qCInfo(lcPower) << "no system bus: resume notices are off";
    return false;
  }
  return bus.connect(QStringLiteral("org.freedesktop.login1"),
                     QStringLiteral("/org/freedesktop/login1"),
                     QStringLiteral("org.freedesktop.login1.Manager"),
                     QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
}

// The bus subscription stays; later signals are dropped by the null check in onPrepareForSleep.
void PowerMonitor::detach() { m_channel = nullptr; }

void PowerMonitor::onPrepareForSleep(bool sleeping) {
  // logind sends true before sleeping and false after resuming, so only false becomes a wake.
  if (sleeping || !m_channel) return;
  m_channel->invoke(ui::ChannelSide::Host, QStringLiteral("wake"));
}

}  // namespace norvalet::desktop

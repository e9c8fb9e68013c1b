/*
 * Keeps the tray icon, the unread badge and the blinking that asks for attention in step with what
 * the interface reports over its channel. Calls arrive in handle(), which changes the unread count
 * or starts and stops the blinking; tick() swaps the icon for a blank one and back until the
 * window is in the foreground. In the other direction, window events and the tray menu become
 * notifications to the interface. Closing the window only hides it while a tray icon exists and no
 * quit is under way.
 */
#include "desktop/tray_attention.h"

#include <QCloseEvent>
#include <QEvent>
#include <QPainter>

#include "desktop/tray_badge.h"

namespace norvalet::desktop {
namespace {

using ui::ChannelValue;

// The badge over the icon's lower right corner, as a taskbar overlay sits, so that the product
// stays recognisable; scaled without smoothing, so it stays as crisp as it was drawn.
constexpr int kOverlaySize = 20;

// Draws on a copy, so the plain icon can be badged again with another count. The badge fills the
// last 20 pixels each way: on a 64 x 64 icon it starts at (44, 44). A count of zero or less leaves
// the icon plain.
QImage withBadge(const QImage& icon, int count) {
  QImage out = icon.convertToFormat(QImage::Format_ARGB32);
  if (count <= 0) return out;
  QPainter painter(&out);
  const QRect corner(out.width() - kOverlaySize, out.height() - kOverlaySize, kOverlaySize,
                     kOverlaySize);
  painter.drawImage(corner, drawUnreadBadge(count));
  return out;
}

}  // namespace

TrayAttention::TrayAttention(ui::PlatformChannel* channel, HostWindow* window,
                             TrayAttentionParts parts)
    : m_channel(channel), m_window(window), m_parts(std::move(parts)) {
  if (!m_parts.scheduler) m_parts.scheduler = &ui::QtScheduler::instance();
  m_blank = drawUnreadBadge(0);
  if (m_parts.applicationIcon.isNull()) {
    m_parts.applicationIcon = QImage(kBadgeSize, kBadgeSize, QImage::Format_ARGB32);
    m_parts.applicationIcon.fill(QColor(37, 99, 235));
  }
  m_parts.tray->onOpen = [this] { showMainWindow(); };
  m_parts.tray->onExit = [this] {
    // The interface ends its session first and then asks to quit; the program ends within the
    // bound even should it never ask.
    if (m_window) m_window->boundQuit();
    notify("exitRequested", nullptr);
  };
  addTrayIcon();
  m_window->installEventFilter(this);
  m_channel->setHandler(ui::ChannelSide::Host,
                        [this](const ui::ChannelCall& call, const ui::ChannelResponder& responder) {
                          handle(call, responder);
                        });
}

TrayAttention::~TrayAttention() {
  // The handler holds a bare pointer to this object, so it goes before the rest is taken down.
  m_channel->setHandler(ui::ChannelSide::Host, {});
  if (m_window) m_window->removeEventFilter(this);
  stopAttention();
  m_parts.badge->setCount(0);
  if (m_iconAdded) m_parts.tray->hide();
}

QImage TrayAttention::badgedIcon() const { return withBadge(m_parts.applicationIcon, m_unread); }

void TrayAttention::notify(const char* method, ChannelValue argument) {
  m_channel->invoke(ui::ChannelSide::Host, QString::fromLatin1(method), std::move(argument));
}

void TrayAttention::handle(const ui::ChannelCall& call, const ui::ChannelResponder& responder) {
  const QString& method = call.method;
  if (method == QLatin1String("isForeground")) {
    responder.success(m_window && m_parts.window->isForeground(*m_window));
  } else if (method == QLatin1String("setUnread")) {
    if (!call.arguments.asMap()) return responder.notImplemented();
    const auto badge = call.arguments.value(QStringLiteral("badgeCount")).asInt32();
    const auto attention = call.arguments.value(QStringLiteral("attentionCount")).asInt32();
    // Both counts are checked before either is used, so a refused call changes nothing.
    if (!badge || !attention) {
      return responder.error(QStringLiteral("invalid_arguments"), QStringLiteral("未读计数无效"));
    }
    m_unread = std::max(*badge, 0);
    m_parts.badge->setCount(m_unread);
    // In the blank phase the new count waits for the next tick, which draws the icon from
    // m_unread.
    if (!m_blankPhase) showIcon(badgedIcon());
    // A positive count does not start the blinking; only alert() does.
    if (*attention <= 0) stopAttention();
    responder.success();
  } else if (method == QLatin1String("alert")) {
    if (!call.arguments.asMap()) return responder.notImplemented();
    alert(call.arguments.value(QStringLiteral("sound")).asBool().value_or(false),
          call.arguments.value(QStringLiteral("viewingConversation")).asBool().value_or(false));
    responder.success();
  } else if (method == QLatin1String("stopAttention")) {
    stopAttention();
    responder.success();
  } else if (method == QLatin1String("quit")) {
    // Set before the queued request runs, so that the close it leads to passes eventFilter()
    // instead of hiding the window.
    m_quitting = true;
    if (m_window)
      QMetaObject::invokeMethod(
          m_window, [w = m_window] { w->requestQuit(); }, Qt::QueuedConnection);
    responder.success();
  } else {
    responder.notImplemented();
  }
}

// In the foreground with the conversation in view nothing happens; in the foreground elsewhere
// only the sound plays; in the background the icon blinks too.
void TrayAttention::alert(bool sound, bool viewing) {
  const bool foreground = m_window && m_parts.window->isForeground(*m_window);
  if (foreground && viewing) return;
  if (sound) m_parts.sound->playNewMessage();
  if (foreground) return;
  if (!m_iconAdded) addTrayIcon();
  // A second alert during blinking keeps the running timer, so the rhythm stays the same.
  if (!m_blink.isActive()) {
    m_blink = m_parts.scheduler->schedule(kBlinkPeriod, [this] { tick(); });
  }
  if (m_window) m_parts.window->requestAttention(*m_window);
}

void TrayAttention::tick() {
  if (m_window && m_parts.window->isForeground(*m_window)) return stopAttention();
  if (!m_blankPhase) {
    m_blankPhase = true;
    showIcon(m_blank);
  } else {
    m_blankPhase = false;
    showIcon(badgedIcon());
  }
  // Each tick schedules just the next one, so a full blink takes two periods.
  m_blink = m_parts.scheduler->schedule(kBlinkPeriod, [this] { tick(); });
}

void TrayAttention::stopAttention() {
  m_blink.cancel();
  m_blink = {};
  // Back to the normal phase, or setUnread would go on holding back its icon.
  m_blankPhase = false;
  showIcon(badgedIcon());
}

bool TrayAttention::addTrayIcon() {
  m_blankPhase = false;
  m_current = badgedIcon();
  m_iconAdded = m_parts.tray->show(m_current);
  return m_iconAdded;
}

void TrayAttention::showIcon(const QImage& icon) {
  m_current = icon;
  if (m_iconAdded) m_parts.tray->setIcon(icon);
}

void TrayAttention::showMainWindow() {
  if (!m_window) return;
  if (m_window->isMinimized()) {
    m_window->showNormal();
  } else {
    m_window->show();
  }
  m_window->raise();
  m_window->activateWindow();
  if (m_parts.window->isForeground(*m_window)) stopAttention();
}

bool TrayAttention::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_window) return false;
  if (event->type() == QEvent::Close) {
    if (m_quitting || m_window->quitRequested()) return false;
    // Without a tray the window could never be closed again: the close goes through.
    if (!m_iconAdded && !addTrayIcon()) return false;
    // A close event starts out accepted, and Qt would close the window even though the filter
    // stops the event here.
    event->ignore();
    m_window->hide();
    notify("foregroundChanged", false);
    return true;
  }
  if (event->type() == QEvent::ActivationChange) {
    const bool active = m_window->isActiveWindow();
    if (active) stopAttention();
    notify("foregroundChanged", active);
  }
  return false;
}

}  // namespace norvalet::desktop

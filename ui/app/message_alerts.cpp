/*
 * Turns state, preference and core-event signals into calls on the platform channel and answers
 * the calls that come back. stateChanged and onEvent both end in deliverPending, which hands ids
 * over to alertFor, and every outgoing call goes through send, where failures are caught. The
 * calls are coroutines that can outlive this object, so code after a co_await tests a QPointer
 * before it touches a member.
 */
#include "ui/app/message_alerts.h"

#include <algorithm>
#include <limits>

#include "ui/app/app_state.h"
#include "ui/app/chat_state.h"
#include "ui/app/preferences.h"
#include "ui/rpc/core_link.h"

namespace norvalet::ui {
namespace {

const QString kUnavailable = QString::fromUtf8("消息提醒暂时不可用，请重新打开 Norvalet。");

// The pointer belongs to the current list and is good only while that list is kept, so callers
// look the id up again after a co_await.
const ConversationSummary* findConversation(const AppState& state, const QString& convId) {
  const auto& list = state.chat().conversations();
  if (!list) return nullptr;
  for (const auto& conversation : *list) {
    if (conversation && conversation->convId == convId) return conversation.get();
  }
  return nullptr;
}

// Built outside the coroutines: gcc 12 cannot keep an initializer list in a coroutine frame.
ChannelValue unreadArguments(int badge, int attention) {
  return ChannelValue::Map{{QString::fromUtf8("badgeCount"), badge},
                           {QString::fromUtf8("attentionCount"), attention}};
}

ChannelValue alertArguments(bool sound, bool viewing) {
  return ChannelValue::Map{{QString::fromUtf8("sound"), sound},
                           {QString::fromUtf8("viewingConversation"), viewing}};
}

}  // namespace

MessageAlerts::MessageAlerts(CoreLink& events, PlatformChannel* channel,
                             ExitRequested onExitRequested, ForegroundChanged onForegroundChanged,
                             AppPreferences& preferences, AppState& state, QObject* parent)
    : QObject(parent),
      m_events(events),
      m_channel(channel),
      m_onExitRequested(std::move(onExitRequested)),
      m_onForegroundChanged(std::move(onForegroundChanged)),
      m_preferences(preferences),
      m_state(state) {}

MessageAlerts::~MessageAlerts() {
  for (const auto& connection : m_connections) disconnect(connection);
  // The handler captures this, so it has to go before the object does.
  if (m_channel) m_channel->setHandler(ChannelSide::Interface, {});
}

bool MessageAlerts::ready() const { return m_state.phase() == AppPhase::ready; }

void MessageAlerts::start() {
  if (m_disposed || m_started) return;
  m_started = true;
  if (m_channel) {
    m_channel->setHandler(ChannelSide::Interface,
                          [this](const ChannelCall& call, const ChannelResponder& responder) {
                            handle(call, responder);
                          });
  }
  m_connections << connect(&m_state, &AppState::notified, this, [this] { stateChanged(); });
  m_connections << connect(&m_preferences, &AppPreferences::changed, this,
                           [this] { stateChanged(); });
  m_connections << connect(&m_events, &CoreLink::coreEvent, this,
                           [this](const RpcEvent& event) { onEvent(event); });
  // Nothing has been sent yet, so this first pass sends the counts even when both are zero.
  stateChanged();
  askForeground();
}

QCoro::Task<void> MessageAlerts::askForeground() {
  QPointer<MessageAlerts> self(this);
  const auto answer = co_await send(QString::fromUtf8("isForeground"));
  if (!self || m_disposed || !answer) co_return;
  if (const auto foreground = answer->asBool()) m_onForegroundChanged(*foreground);
}

void MessageAlerts::stateChanged() {
  if (m_disposed) return;
  // Pending ids do not survive leaving the ready phase, so they raise no alert once it is reached
  // again.
  if (!ready()) m_pending.clear();
  qint64 attention = 0;
  if (ready() && m_state.chat().conversations()) {
    for (const auto& conversation : *m_state.chat().conversations()) {
      if (conversation && !conversation->muted) attention += conversation->unreadCount;
    }
  }
  // The sum is 64-bit and is brought into the 32-bit range before the cast. With unread counts of
  // 3 and, muted, 10, attention is 3; the badge is 3 as well, or 0 when the preference turns it
  // off.
  const int capped =
      static_cast<int>(std::clamp<qint64>(attention, 0, std::numeric_limits<qint32>::max()));
  const int badge = m_preferences.values().notificationBadge ? capped : 0;
  if (!m_lastSent || *m_lastSent != std::pair(badge, capped)) {
    // Stored before the call, so a change that arrives while it is under way does not send the
    // same pair again. A failed call is not repeated for that pair either.
    m_lastSent = std::pair(badge, capped);
    sendUnread(badge, capped);
  }
  deliverPending();
}

QCoro::Task<void> MessageAlerts::sendUnread(int badge, int attention) {
  co_await send(QString::fromUtf8("setUnread"), unreadArguments(badge, attention));
}

void MessageAlerts::onEvent(const RpcEvent& event) {
  if (m_disposed || event.name != QLatin1String("message.received")) return;
  const QJsonValue outgoing = event.payload.value(QString::fromUtf8("outgoing"));
  const QString convId = event.payload.value(QString::fromUtf8("conversationId")).toString();
  if (!outgoing.isBool() || outgoing.toBool() || convId.isEmpty() || !ready()) return;
  m_pending.insert(convId);
  deliverPending();
}

void MessageAlerts::deliverPending() {
  for (auto it = m_pending.begin(); it != m_pending.end();) {
    const ConversationSummary* conversation = findConversation(m_state, *it);
    if (!conversation) {
      ++it;
      continue;
    }
    // Copied first, because the erase destroys the element. A muted conversation leaves the set
    // too, so unmuting it later brings no late alert.
    const QString convId = *it;
    it = m_pending.erase(it);
    if (!conversation->muted) alertFor(convId);
  }
}

QCoro::Task<void> MessageAlerts::alertFor(QString convId) {
  QPointer<MessageAlerts> self(this);
  const auto answer = co_await send(QString::fromUtf8("isForeground"));
  if (!self || m_disposed || !ready() || !answer) co_return;
  const ConversationSummary* conversation = findConversation(m_state, convId);
  if (!conversation || conversation->muted) co_return;
  const bool viewing =
      m_state.section() == AppSection::chats && m_state.chat().selectedConversationId() == convId;
  // An answer that is not a boolean counts as background, so the alert still goes out.
  if (answer->asBool().value_or(false) && viewing) co_return;
  co_await send(QString::fromUtf8("alert"),
                alertArguments(m_preferences.values().notificationSound, viewing));
}

QCoro::Task<std::optional<ChannelValue>> MessageAlerts::send(QString method,
                                                             ChannelValue arguments) {
  QPointer<MessageAlerts> self(this);
  std::optional<ChannelReply> reply;
  if (m_channel) reply = co_await m_channel->call(ChannelSide::Interface, method, arguments);
  if (reply && reply->isSuccess()) co_return reply->value();
  // Tested before any member is read, since the call may have outlived the object. The flag is set
  // even after dispose, when no banner is shown.
  if (self && !m_failureReported) {
    m_failureReported = true;
    if (!m_disposed) m_state.showBanner(kUnavailable, true);
  }
  co_return std::nullopt;
}

void MessageAlerts::handle(const ChannelCall& call, const ChannelResponder& responder) {
  if (m_disposed) return responder.success();
  if (call.method == QLatin1String("foregroundChanged")) {
    const bool foreground = call.arguments.asBool().value_or(false);
    m_onForegroundChanged(foreground);
    if (foreground && !m_disposed) send(QString::fromUtf8("stopAttention"));
    return responder.success();
  }
  if (call.method == QLatin1String("exitRequested")) {
    exitRequested(responder);
    return;
  }
  responder.success();
}

QCoro::Task<void> MessageAlerts::exitRequested(ChannelResponder responder) {
  // The desktop gets its reply only when the session's exit has finished. The responder is a
  // by-value parameter kept in the coroutine frame, so replying needs no member.
  co_await m_onExitRequested();
  responder.success();
}

QCoro::Task<void> MessageAlerts::dispose() {
  if (m_disposed) co_return;
  // Set before the first co_await, so a second call made meanwhile returns at once. send does not
  // look at this flag before calling, which lets the last two calls through.
  m_disposed = true;
  for (const auto& connection : m_connections) disconnect(connection);
  m_connections.clear();
  m_pending.clear();
  if (m_channel) m_channel->setHandler(ChannelSide::Interface, {});
  QPointer<MessageAlerts> self(this);
  co_await send(QString::fromUtf8("stopAttention"));
  if (!self) co_return;
  co_await send(QString::fromUtf8("setUnread"), unreadArguments(0, 0));
}

}  // namespace norvalet::ui

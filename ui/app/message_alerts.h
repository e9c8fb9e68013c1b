// The user interface's side of the message-alert channel: it keeps the tray's badge equal to the
// unread count of the conversations that are not muted, asks for an alert when a message arrives
// in such a conversation unless the user is looking at it, tells the session when the window
// comes to the front or goes, and forwards the tray menu's exit.
//
// Design note. Created, started and disposed once by the host state. Every state or preference
// change recomputes the two counts and sends "setUnread" only when they changed. A received
// message waits as pending until the conversation list holds its conversation (the list reloads
// after the message), so it is alerted once it appears; several messages of one conversation
// before that give one alert. Alerts are not waited for; each re-checks the phase and the
// conversation after its "isForeground" answer. A missing native side (no handler, or an error)
// shows one danger banner per instance and then stays quiet. After dispose nothing is sent but
// the final "stopAttention" and the zero counts, and incoming calls are ignored.
#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QSet>
#include <functional>
#include <optional>

#include "ui/engine/platform_channel.h"

namespace norvalet::ui {

class AppPreferences;
class AppState;
class CoreLink;
struct RpcEvent;

class MessageAlerts : public QObject {
 public:
  using ExitRequested = std::function<QCoro::Task<void>()>;
  using ForegroundChanged = std::function<void(bool foreground)>;

  // channel may be nothing (no desktop side): then every call counts as a missing native side.
  MessageAlerts(CoreLink& events, PlatformChannel* channel, ExitRequested onExitRequested,
                ForegroundChanged onForegroundChanged, AppPreferences& preferences, AppState& state,
                QObject* parent = nullptr);
  ~MessageAlerts() override;

  bool started() const { return m_started; }
  bool disposed() const { return m_disposed; }

  void start();
  // Ends everything once; later calls do nothing.
  QCoro::Task<void> dispose();

 private:
  void stateChanged();
  void onEvent(const RpcEvent& event);
  void deliverPending();
  QCoro::Task<void> alertFor(QString convId);
  QCoro::Task<void> askForeground();
  QCoro::Task<void> sendUnread(int badge, int attention);
  // The answer, or nothing when the native side is missing or failed (reported once).
  QCoro::Task<std::optional<ChannelValue>> send(QString method, ChannelValue arguments = {});
  void handle(const ChannelCall& call, const ChannelResponder& responder);
  QCoro::Task<void> exitRequested(ChannelResponder responder);
  bool ready() const;

  CoreLink& m_events;
  QPointer<PlatformChannel> m_channel;
  ExitRequested m_onExitRequested;
  ForegroundChanged m_onForegroundChanged;
  AppPreferences& m_preferences;
  AppState& m_state;
  QList<QMetaObject::Connection> m_connections;
  QSet<QString> m_pending;
  std::optional<std::pair<int, int>> m_lastSent;
  bool m_started = false;
  bool m_disposed = false;
  bool m_failureReported = false;
};

}  // namespace norvalet::ui

// The user interface's side of the message-alert channel (taskbar badge, attention, sound, the
// tray's exit item). Until its badge and alert rules are built it sends nothing and answers
// nothing; the host state creates it with the exit and foreground callbacks, starts it and
// disposes it exactly once, so the places where it is wired stay as they will be.
#pragma once

#include <QObject>
#include <functional>

#include <qcoro/qcorotask.h>

namespace norvalet::ui {

class AppPreferences;
class AppState;
class CoreLink;

class MessageAlerts : public QObject {
 public:
  using ExitRequested = std::function<QCoro::Task<void>()>;
  using ForegroundChanged = std::function<void(bool foreground)>;

  MessageAlerts(CoreLink& events, ExitRequested onExitRequested,
                ForegroundChanged onForegroundChanged, AppPreferences& preferences,
                AppState& state, QObject* parent = nullptr)
      : QObject(parent),
        m_events(events),
        m_onExitRequested(std::move(onExitRequested)),
        m_onForegroundChanged(std::move(onForegroundChanged)),
        m_preferences(preferences),
        m_state(state) {}

  bool started() const { return m_started; }
  bool disposed() const { return m_disposed; }

  void start() {
    if (!m_disposed) m_started = true;
  }
  // Ends everything once; later calls do nothing.
  QCoro::Task<void> dispose() {
    m_disposed = true;
    co_return;
  }

 private:
  [[maybe_unused]] CoreLink& m_events;
  ExitRequested m_onExitRequested;
  ForegroundChanged m_onForegroundChanged;
  [[maybe_unused]] AppPreferences& m_preferences;
  [[maybe_unused]] AppState& m_state;
  bool m_started = false;
  bool m_disposed = false;
};

}  // namespace norvalet::ui

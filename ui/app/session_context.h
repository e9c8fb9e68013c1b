// What every feature controller of a session shares with its siblings: the one core link, the
// application state, the scheduler, the refresh coordinator, and the session's liveness. The
// session controller builds it before any feature and ends it first when it is disposed.
//
// A step that awaits takes `watch()` before its first await and checks it after each one: the
// watch fails once the session is disposed or gone, so a late answer changes nothing. A watch
// taken after the end fails at once, as `disposed()` answers true from then on.
#pragma once

#include "ui/app/app_state.h"
#include "ui/app/refresh_coordinator.h"
#include "ui/async/guards.h"
#include "ui/async/scheduler.h"

namespace norvalet::ui {

class CoreLink;

class SessionContext {
 public:
  SessionContext(CoreLink& link, AppState& state, Scheduler& scheduler)
      : m_link(link), m_state(state), m_scheduler(scheduler) {}
  SessionContext(const SessionContext&) = delete;
  SessionContext& operator=(const SessionContext&) = delete;

  CoreLink& link() const { return m_link; }
  AppState& state() const { return m_state; }
  Scheduler& scheduler() const { return m_scheduler; }
  // One running load per refresh key, for every feature.
  RefreshCoordinator& refresh() { return m_refresh; }

  bool disposed() const { return m_ended; }
  Liveness::Watch watch() const { return m_ended ? Liveness::Watch() : m_liveness.watch(); }
  // Ends every watch and the coordinator's runs; called once, by the session's dispose.
  void end() {
    m_ended = true;
    m_liveness.end();
    m_refresh.dispose();
  }

 private:
  CoreLink& m_link;
  AppState& m_state;
  Scheduler& m_scheduler;
  RefreshCoordinator m_refresh;
  Liveness m_liveness;
  bool m_ended = false;
};

}  // namespace norvalet::ui

#pragma once

// The main window's host: it creates and owns the application state and the session
// controller for the life of the window, starts them, starts the performance log, and ends in
// order.
//
// Design note. States: running, closing (a close request is being processed; further requests
// are dropped), closed (the window was destroyed; nothing more happens). A close first waits for
// pending preference saves, then flushes the drafts; only when the drafts were saved is the
// window destroyed. Disposal runs once: it stops the performance log and disposes the session
// controller (which closes the core link) and the state.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <memory>

#include "ui/app/app_state.h"
#include "ui/app/preferences.h"
#include "ui/app/session_controller.h"

namespace norvalet::ui {

class WindowController;

class AppHost : public QObject {
 public:
  // `link` replaces the real core process (tests); none starts the real one.
  AppHost(AppPreferences& preferences, WindowController* window, Scheduler& scheduler,
          std::unique_ptr<CoreLink> link = nullptr, QObject* parent = nullptr);
  ~AppHost() override;

  AppState& state() { return *m_state; }
  SessionController& controller() { return *m_controller; }

  // `root` is the window's content, whose frames the performance log samples.
  void start(QWidget* root = nullptr);
  QCoro::Task<> onWindowClose();
  QCoro::Task<> dispose();
  bool closing() const { return m_closing; }

  // "Diagnostics/ui-performance.jsonl" beside the preferences file.
  static QString performanceLogFile(const QString& preferencesFile);

 private:
  AppPreferences& m_preferences;
  QPointer<WindowController> m_window;
  std::unique_ptr<AppState> m_state;
  std::unique_ptr<SessionController> m_controller;
  bool m_closing = false;
  bool m_closed = false;
  bool m_disposed = false;
};

}  // namespace norvalet::ui

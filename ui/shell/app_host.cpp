#include "ui/shell/app_host.h"

#include <QDir>
#include <QFileInfo>

#include "ui/diagnostics/ui_performance.h"
#include "ui/engine/window_controller.h"

namespace norvalet::ui {

AppHost::AppHost(AppPreferences& preferences, WindowController* window, Scheduler& scheduler,
                 std::unique_ptr<CoreLink> link, QObject* parent)
    : QObject(parent), m_preferences(preferences), m_window(window) {
  m_state = std::make_unique<AppState>(scheduler);
  m_controller =
      link ? std::make_unique<SessionController>(preferences, *m_state, std::move(link), scheduler)
           : std::make_unique<SessionController>(preferences, *m_state, scheduler);
  if (window) {
    connect(window, &WindowController::closeRequested, this, [this] { onWindowClose(); });
  }
}

AppHost::~AppHost() {
  if (!m_disposed) {
    UIPerformance::instance().stop();
  }
}

QString AppHost::performanceLogFile(const QString& preferencesFile) {
  // The Linux form of the folder beside the preferences file, with its own separators.
  return QDir(QFileInfo(preferencesFile).absolutePath())
      .filePath(QStringLiteral("Diagnostics/ui-performance.jsonl"));
}

void AppHost::start(QWidget* root) {
  UIPerformance::instance().start(performanceLogFile(m_preferences.file()), root);
  m_controller->start();
}

QCoro::Task<> AppHost::onWindowClose() {
  if (m_closing || m_closed) co_return;
  m_closing = true;
  QPointer<AppHost> self(this);
  try {
    co_await m_preferences.saveQueue();
    if (!self) co_return;
    const bool saved = co_await m_controller->flushDrafts();
    if (!self) co_return;
    // A draft that could not be saved keeps the window open (its banner says why).
    if (saved) {
      m_closed = true;
      if (m_window) m_window->destroy();
    }
  } catch (...) {
    if (self) m_closing = false;
    throw;
  }
  m_closing = false;
}

QCoro::Task<> AppHost::dispose() {
  if (m_disposed) co_return;
  m_disposed = true;
  UIPerformance::instance().stop();
  QPointer<AppHost> self(this);
  co_await m_controller->dispose();
  if (!self) co_return;
  m_state->dispose();
}

}  // namespace norvalet::ui

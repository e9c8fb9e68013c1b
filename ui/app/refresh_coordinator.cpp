/*
 * Folds the requests for a key into one work and drives it with a coroutine started from the
 * microtask queue. The coroutine holds the shared state and not the coordinator, so it can finish
 * after the coordinator is destroyed. Requests folded into a work wait on the same promise and get
 * the same outcome.
 */
#include "ui/app/refresh_coordinator.h"

#include "ui/async/microtask_queue.h"
#include "ui/diagnostics/ui_performance.h"

namespace norvalet::ui {

RefreshCoordinator::~RefreshCoordinator() { dispose(); }

SharedFuture<> RefreshCoordinator::request(const QString& key, Loader loader) {
  if (m_shared->disposed) return SharedFuture<>::ready();
  auto found = m_shared->works.find(key);
  if (found != m_shared->works.end()) {
    UIPerformance::instance().count(QStringLiteral("refreshes_coalesced"));
    found->second->loader = std::move(loader);
    ++found->second->generation;
    return found->second->done.future();
  }
  auto work = std::make_shared<Work>();
  work->loader = std::move(loader);
  m_shared->works.emplace(key, work);
  queueMicrotask([shared = m_shared, key, work] { run(shared, key, work); });
  return work->done.future();
}

void RefreshCoordinator::dispose() { m_shared->disposed = true; }

QCoro::Task<> RefreshCoordinator::run(std::shared_ptr<Shared> shared, QString key,
                                      std::shared_ptr<Work> work) {
  std::exception_ptr failure;
  while (!shared->disposed) {
    const quint64 generation = work->generation;
    UIPerformance::instance().count(QStringLiteral("refreshes_executed"));
    try {
      // The loader is copied: a request during the run replaces the work's loader.
      Loader loader = work->loader;
      co_await loader();
    } catch (...) {
      // Ends the work even if the generation moved, so a newer loader does not run.
      failure = std::current_exception();
      break;
    }
    if (work->generation == generation) break;
  }
  // Erased before the waiters are told, so one that asks again on waking gets a new work.
  shared->works.erase(key);
  if (failure && !shared->disposed) {
    work->done.fail(failure);
  } else {
    work->done.complete();
  }
}

}  // namespace norvalet::ui

// One running load per key; requests that arrive meanwhile fold into one more run.
//
// Design note. Per key a work is absent, queued (its run waits on the microtask queue behind the
// current synchronous work) or running. A request with no work creates one and queues its run; a
// request while a work exists replaces its loader and raises its generation. A run remembers the
// generation, runs the latest loader, and runs again while the generation moved during the run,
// so any number of requests during a load cost exactly one more load, and requests before the
// queued run starts cost none. The work leaves the map when its runs end, so the next request
// starts afresh. After dispose nothing runs again: a running loader finishes, its waiters complete
// normally, and later requests complete at once.
#pragma once

#include <QString>
#include <functional>
#include <map>
#include <memory>

#include <qcoro/qcorotask.h>

#include "ui/async/shared_future.h"

namespace norvalet::ui {

class RefreshCoordinator {
 public:
  using Loader = std::function<QCoro::Task<void>()>;

  RefreshCoordinator() = default;
  RefreshCoordinator(const RefreshCoordinator&) = delete;
  RefreshCoordinator& operator=(const RefreshCoordinator&) = delete;
  ~RefreshCoordinator();

  // Completes when a run of the key that started after this request has finished; fails with the
  // loader's failure when that last run failed.
  SharedFuture<> request(const QString& key, Loader loader);
  void dispose();
  bool isDisposed() const { return m_shared->disposed; }
  bool isBusy(const QString& key) const { return m_shared->works.count(key) != 0; }

 private:
  struct Work {
    Loader loader;
    quint64 generation = 0;
    SharedPromise<> done;
  };
  struct Shared {
    std::map<QString, std::shared_ptr<Work>> works;
    bool disposed = false;
  };

  static QCoro::Task<> run(std::shared_ptr<Shared> shared, QString key,
                           std::shared_ptr<Work> work);

  // Shared with the running tasks, which may outlive the coordinator's owner.
  std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

}  // namespace norvalet::ui

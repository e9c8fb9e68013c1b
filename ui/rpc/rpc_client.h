// The user interface's side of the JSON-lines link to the core.
//
// Design note.
// - Open from construction until `close`, then closed for good. A core restart keeps the client,
//   its id counter and its listeners; only pending calls and waiting change notices are lost.
// - Ids count from 1 and are never reused, also across restarts; a response is matched by id
//   alone, and one for an id that is not pending (timed out, answered already, never issued) is
//   dropped.
// - Every call ends exactly once: with its response, its time-out, the core's exit, a malformed
//   frame (which fails every pending call) or the close.
// - "changed" notices are merged per table over one 32 ms window that starts with the first
//   notice of a batch; a table's merged notice keeps its scope only while every notice of the
//   batch had that same scope.
// - Completions and notices reach listeners on a later turn than the frame that carried them.
// - Every timer runs on the injected Scheduler.
#pragma once

#include <QJsonObject>
#include <map>

#include "ui/async/scheduler.h"
#include "ui/async/shared_future.h"
#include "ui/rpc/core_link.h"
#include "ui/rpc/core_process.h"

namespace norvalet::ui {

class RpcClient final : public CoreLink {
  Q_OBJECT

 public:
  static constexpr Millis kDefaultTimeout{30000};
  static constexpr Millis kChangeWindow{32};

  explicit RpcClient(Scheduler& scheduler = QtScheduler::instance(),
                     CoreProcess::Options options = {}, QObject* parent = nullptr);
  ~RpcClient() override;

  // The time-out class of a method.
  static Millis timeoutFor(const QString& method);
  // The request line as written: keys t, id, m, p in that order; p left out when absent.
  static QByteArray encodeRequest(qint64 id, const QString& method,
                                  const std::optional<QJsonObject>& params);

  QCoro::Task<> start() override;
  QCoro::Task<QJsonValue> call(QString method,
                               std::optional<QJsonObject> params = std::nullopt) override;
  QCoro::Task<> close() override;

  CoreProcess& process() { return m_core; }
  int pendingCount() const { return static_cast<int>(m_pending.size()); }

 private:
  struct Pending {
    SharedPromise<QJsonValue> promise;
    ScheduledTimer timer;
  };

  void onFrame(const QJsonObject& frame);
  void handleFrame(const QJsonObject& frame);
  void onState(CoreProcessState state);
  void failPending(std::exception_ptr error);
  void mergeChange(const RpcChangedPayload& change);
  void clearChanges();
  QCoro::Task<> closeSteps();

  Scheduler& m_scheduler;
  CoreProcess m_core;
  std::map<qint64, Pending> m_pending;
  std::map<QString, RpcChangedPayload> m_pendingChanges;
  std::map<QString, ScheduledTimer> m_changeTimers;
  qint64 m_lastId = 0;
  bool m_closed = false;
  SharedFuture<> m_closing;
};

}  // namespace norvalet::ui

// The supervisor of the core child process.
//
// Design note.
// States: idle (no child, no timer) -> launching (`m_starting` set) -> running (`m_child` set)
// -> waiting to restart (`m_restartTimer` active) -> launching ... ; `close` leads from any state
// to closed, for good.
// - Only a child that ran and exited is restarted automatically; a failed first start schedules
//   nothing (the caller decides). From the first exit on, restarts go on with the back-off
//   100 ms x 2^attempt, at most 3 s, until close; a child that stays up 3 s resets the attempt.
// - At most one launch and one close run at a time (single-flight shared futures); two starts in
//   one turn start one process.
// - Callbacks of a child that is no longer current (its exit, its broken input pipe, its late
//   output) change nothing.
// - A broken input pipe is not an error of its own: the child is ending, and its exit (code and
//   last error record) is what pending calls fail with; a child still up kCloseTimeout after its
//   pipe broke is killed, and then the broken pipe is the reason given.
// - Frames, frame errors and states reach the one listener (the RPC client) synchronously, in
//   the order the lines arrive. Standard error is read and dropped so the child never blocks on
//   it, and no listener ever sees it.
// - Output is strict UTF-8, decoded statefully (a sequence split between reads decodes whole) and
//   split at LF, CRLF and a lone CR, also across reads.
// - Every timer runs on the injected Scheduler, so tests drive the back-off and the close bounds
//   with the fake clock.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QProcessEnvironment>
#include <exception>
#include <functional>
#include <memory>

#include "ui/async/scheduler.h"
#include "ui/async/shared_future.h"
#include "ui/rpc/core_lookup.h"
#include "ui/rpc/line_reader.h"
#include "ui/rpc/rpc_errors.h"

class QProcess;

namespace norvalet::ui {

enum class CoreProcessState { Started, Restarted, Disconnected, Closed };

struct CoreProcessOptions {
  // The environment the lookup reads and the child gets.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  QString programFolder;     // empty: the running program's folder
  QString workingDirectory;  // empty: the current directory
  bool relativeCandidates = devCoreLookupBuild();
};

class CoreProcess : public QObject {
  Q_OBJECT

 public:
  using Options = CoreProcessOptions;

  static constexpr Millis kRestartDelay{100};
  static constexpr Millis kMaxRestartDelay{3000};
  static constexpr Millis kStableAfter{3000};
  static constexpr Millis kCloseTimeout{2000};

  explicit CoreProcess(Scheduler& scheduler, Options options = {}, QObject* parent = nullptr);
  ~CoreProcess() override;

  // Listeners, called synchronously.
  std::function<void(const QJsonObject&)> onFrame;
  std::function<void(std::exception_ptr)> onFrameError;
  std::function<void(CoreProcessState)> onState;

  SharedFuture<> start();
  // Writes one encoded request frame as a line; throws CoreProcessException (closed,
  // notRunning, writeFailed). The write is queued on the pipe, not awaited.
  void send(const QByteArray& frameJson);
  SharedFuture<> close();
  QString resolveExecutable() const;

  bool isRunning() const { return m_child != nullptr; }
  int restartAttempt() const { return m_restartAttempt; }
  // The process ID of the current child, 0 when none runs.
  qint64 childPid() const;
  // What a person is told about the last core that ended by itself (its code and its own
  // reason); empty while none has.
  const QString& lastExit() const { return m_lastExit; }

 private:
  struct Child;

  QCoro::Task<> launch();
  QCoro::Task<> closeSteps();
  QCoro::Task<> watch(std::shared_ptr<Child> child);
  void readOutput(const std::shared_ptr<Child>& child);
  void endOutput(const std::shared_ptr<Child>& child);
  void handleLine(const QString& line);
  void addError(std::exception_ptr error);
  void emitState(CoreProcessState state);
  void scheduleRestart();
  void cancelTimers();

  Scheduler& m_scheduler;
  Options m_options;
  std::shared_ptr<Child> m_child;
  SharedFuture<> m_starting;
  SharedFuture<> m_closing;
  SharedFuture<> m_watching;
  ScheduledTimer m_restartTimer;
  ScheduledTimer m_stableTimer;
  int m_restartAttempt = 0;
  bool m_closed = false;
  bool m_hasStarted = false;
  QString m_lastExit;
};

}  // namespace norvalet::ui

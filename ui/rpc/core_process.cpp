#include "ui/rpc/core_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QProcess>
#include <algorithm>

#include "ui/async/timeout.h"
#include "ui/rpc/core_exit.h"

namespace norvalet::ui {

namespace {

CoreProcessException closedError() {
  return CoreProcessException(CoreProcessFailure::Closed, QStringLiteral("核心进程管理器已关闭"));
}

}  // namespace

struct CoreProcess::Child {
  QProcess* process = nullptr;
  LineReader reader;
  bool outputEnded = false;
  QByteArray errorTail;  // the last kCoreLogTailBytes of its standard error
  SharedPromise<> exited;
  // Its input pipe broke: it is ending (or must be made to), and its exit says why.
  bool inputBroken = false;
  ScheduledTimer endBound;

  void keepErrors(const QByteArray& bytes) {
    errorTail.append(bytes);
    if (errorTail.size() > kCoreLogTailBytes)
      errorTail.remove(0, errorTail.size() - kCoreLogTailBytes);
  }

  ~Child() {
    if (process) process->deleteLater();
  }
};

CoreProcess::CoreProcess(Scheduler& scheduler, Options options, QObject* parent)
    : QObject(parent), m_scheduler(scheduler), m_options(std::move(options)) {
  if (m_options.programFolder.isEmpty()) {
    m_options.programFolder = QCoreApplication::applicationDirPath();
  }
  if (m_options.workingDirectory.isEmpty()) m_options.workingDirectory = QDir::currentPath();
}

CoreProcess::~CoreProcess() {
  cancelTimers();
  m_restartTimer.cancel();
  if (m_child && m_child->process) {
    QProcess* process = m_child->process;
    process->disconnect(this);
    process->kill();
    process->waitForFinished(5000);
  }
}

qint64 CoreProcess::childPid() const {
  return m_child && m_child->process ? m_child->process->processId() : 0;
}

QString CoreProcess::resolveExecutable() const {
  CoreLookup lookup;
  lookup.coreBinVariable = m_options.environment.value(QStringLiteral("NORVALET_CORE_BIN"));
  lookup.programFolder = m_options.programFolder;
  lookup.workingDirectory = m_options.workingDirectory;
  lookup.relativeCandidates = m_options.relativeCandidates;
  return resolveCoreExecutable(lookup);
}

SharedFuture<> CoreProcess::start() {
  if (m_closed) return SharedFuture<>::failed(std::make_exception_ptr(closedError()));
  if (m_starting.isValid() && !m_starting.isDone()) return m_starting;
  if (m_child) return SharedFuture<>::ready();
  m_restartTimer.cancel();
  m_starting = SharedFuture<>::fromTask(launch());
  return m_starting;
}

QCoro::Task<> CoreProcess::launch() {
  // The message is what the failure screen shows, so it carries the person's words; the cause
  // keeps the text form for the log.
  const auto startFailed = [](const QString& message, const QString& cause) {
    return CoreProcessException(CoreProcessFailure::StartFailed,
                                QStringLiteral("启动核心失败：") + message, cause);
  };
  QString path;
  try {
    path = resolveExecutable();
  } catch (const CoreLinkError& error) {
    throw startFailed(error.message(), error.text());
  }

  auto child = std::make_shared<Child>();
  auto* process = new QProcess();
  child->process = process;
  process->setProgram(path);
  process->setArguments({});
  process->setProcessEnvironment(m_options.environment);
  process->setWorkingDirectory(m_options.workingDirectory);

  std::weak_ptr<Child> weak = child;
  SharedPromise<QString> launched;  // empty text: started; otherwise the refusal
  connect(process, &QProcess::started, this, [launched]() mutable { launched.complete(); });
  connect(process, &QProcess::errorOccurred, this,
          [this, weak, launched](QProcess::ProcessError error) mutable {
            auto live = weak.lock();
            if (!live) return;
            if (error == QProcess::FailedToStart) {
              launched.complete(live->process->errorString());
            } else if (error == QProcess::WriteError && !m_closed && live == m_child &&
                       !live->inputBroken) {
              // A core that refuses to run (another window holds its data folder, say) closes
              // its input as it exits, and the write that finds the pipe shut is often seen
              // before the exit. Its exit code and last error say why, so they are what the
              // pending calls fail with; only a core that stays up without its input is ended
              // here, after the same bound a close gives.
              live->inputBroken = true;
              live->endBound = m_scheduler.schedule(kCloseTimeout, [weak] {
                if (auto stuck = weak.lock()) stuck->process->kill();
              });
            }
          });
  connect(process, &QProcess::readyReadStandardOutput, this, [this, weak] {
    if (auto live = weak.lock()) readOutput(live);
  });
  connect(process, &QProcess::readyReadStandardError, this, [weak] {
    if (auto live = weak.lock()) live->keepErrors(live->process->readAllStandardError());
  });
  connect(process, &QProcess::finished, this, [this, weak](int code, QProcess::ExitStatus status) {
    auto live = weak.lock();
    if (!live) return;
    readOutput(live);
    live->keepErrors(live->process->readAllStandardError());
    live->endBound.cancel();
    if (status != QProcess::CrashExit) {
      m_lastExit = coreExitText(code, coreExitReason(live->errorTail));
    } else if (live->inputBroken) {
      m_lastExit = QStringLiteral("核心输入管道已断开");
    } else {
      m_lastExit = QStringLiteral("核心意外退出（进程崩溃）");
    }
    endOutput(live);
    live->exited.complete();
  });
  process->start(QIODevice::ReadWrite);

  const QString refusal = co_await launched.future();
  if (!refusal.isEmpty()) {
    // A process that never started emits no finished signal.
    child->exited.complete();
    throw startFailed(refusal, refusal);
  }

  m_child = child;
  m_watching = SharedFuture<>::fromTask(watch(child));
  if (!m_closed) {
    emitState(m_hasStarted ? CoreProcessState::Restarted : CoreProcessState::Started);
    m_hasStarted = true;
    m_stableTimer = m_scheduler.schedule(kStableAfter, [this] { m_restartAttempt = 0; });
  }
}

void CoreProcess::readOutput(const std::shared_ptr<Child>& child) {
  const QByteArray bytes = child->process->readAllStandardOutput();
  if (bytes.isEmpty()) return;
  std::optional<QStringList> lines = child->reader.feed(bytes);
  if (!lines) {
    if (!m_closed) {
      addError(std::make_exception_ptr(RpcFormatError(QStringLiteral("核心输出不是有效的 UTF-8"))));
    }
    return;
  }
  for (const QString& line : *lines) handleLine(line);
}

void CoreProcess::endOutput(const std::shared_ptr<Child>& child) {
  if (child->outputEnded) return;
  child->outputEnded = true;
  if (std::optional<QString> last = child->reader.finish()) handleLine(*last);
}

void CoreProcess::handleLine(const QString& line) {
  if (m_closed || line.isEmpty()) return;
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) {
    addError(std::make_exception_ptr(RpcFormatError(error.errorString())));
    return;
  }
  if (!document.isObject()) {
    addError(std::make_exception_ptr(RpcFormatError(QStringLiteral("核心协议帧必须是 JSON 对象"))));
    return;
  }
  if (onFrame) onFrame(document.object());
}

void CoreProcess::addError(std::exception_ptr error) {
  if (onFrameError) onFrameError(std::move(error));
}

void CoreProcess::emitState(CoreProcessState state) {
  if (onState) onState(state);
}

QCoro::Task<> CoreProcess::watch(std::shared_ptr<Child> child) {
  co_await child->exited.future();
  if (child != m_child) co_return;
  m_child.reset();
  m_stableTimer.cancel();
  if (!m_closed) {
    emitState(CoreProcessState::Disconnected);
    scheduleRestart();
  }
}

void CoreProcess::scheduleRestart() {
  if (m_closed) return;
  const int attempt = std::clamp(m_restartAttempt, 0, 20);
  const Millis delay = std::min<Millis>(kRestartDelay * (qint64(1) << attempt), kMaxRestartDelay);
  ++m_restartAttempt;
  m_restartTimer = m_scheduler.schedule(delay, [this] {
    SharedFuture<> started = start();
    started.onDone([this, started] {
      if (started.hasError() && !m_closed) scheduleRestart();
    });
  });
}

void CoreProcess::cancelTimers() {
  m_restartTimer.cancel();
  m_stableTimer.cancel();
}

void CoreProcess::send(const QByteArray& frameJson) {
  if (m_closed) throw closedError();
  if (!m_child) {
    throw CoreProcessException(CoreProcessFailure::NotRunning,
                               QStringLiteral("核心尚未启动或正在重启"));
  }
  QByteArray line = frameJson;
  line.append('\n');
  if (m_child->process->write(line) != line.size()) {
    throw CoreProcessException(CoreProcessFailure::WriteFailed, QStringLiteral("发送核心请求失败"),
                               m_child->process->errorString());
  }
}

SharedFuture<> CoreProcess::close() {
  if (!m_closing.isValid()) m_closing = SharedFuture<>::fromTask(closeSteps());
  return m_closing;
}

QCoro::Task<> CoreProcess::closeSteps() {
  m_closed = true;
  cancelTimers();
  emitState(CoreProcessState::Closed);
  if (m_starting.isValid()) {
    try {
      co_await m_starting;
    } catch (...) {
      // A launch that failed leaves nothing to end.
    }
  }
  if (std::shared_ptr<Child> child = m_child) {
    // End of input asks the core to stop; one that does not within the bound is killed.
    child->process->closeWriteChannel();
    // Named before it is tested: g++ 12 resumes a destroyed frame when a co_await's result is
    // negated inside the condition.
    const bool ended = co_await completesWithin(m_scheduler, child->exited.future(), kCloseTimeout);
    if (!ended) {
      child->process->kill();
      co_await child->exited.future();
    }
    if (m_watching.isValid()) co_await m_watching;
  }
}

}  // namespace norvalet::ui

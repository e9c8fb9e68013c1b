/*
 * Runs checking, downloading and installing as separate coroutines that call the core, record the
 * outcome in fields and emit `changed` so that observers read them again. Failures are carried out
 * of the catch block as an exception pointer and become display text through describeUpdateError.
 * After an await, a QPointer shows whether the controller still exists before its fields are
 * touched. The stored release info links the steps: a check or setLatestInfo fills it, and
 * installing refuses to go on without its version and build. Progress events arrive only after
 * start has connected them.
 */
#include "ui/app/update_controller.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QPointer>

#include "ui/app/preferences.h"
#include "ui/rpc/core_link.h"
#include "ui/rpc/rpc_errors.h"

namespace norvalet::ui {

QString toString(UpdateCheckStatus status) {
  switch (status) {
    case UpdateCheckStatus::idle:
      return QStringLiteral("idle");
    case UpdateCheckStatus::checking:
      return QStringLiteral("checking");
    case UpdateCheckStatus::error:
      return QStringLiteral("error");
  }
  return QStringLiteral("idle");
}

// The reverse of toString; an unknown name becomes idle instead of failing.
UpdateCheckStatus updateCheckStatusOf(const QString& name) {
  if (name == QLatin1String("checking")) return UpdateCheckStatus::checking;
  if (name == QLatin1String("error")) return UpdateCheckStatus::error;
  return UpdateCheckStatus::idle;
}

// For other codes the core's own message is shown, and the bare code if that is empty: "busy"
// without a message gives 未知错误（busy）. Failures that are not an RpcException go to failureTextForm.
QString describeUpdateError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const RpcException& failure) {
    const QString& code = failure.error().code;
    if (code == QLatin1String("update_invalid")) {
      return QStringLiteral("更新包校验失败，已丢弃。可能有人篡改了更新，请稍后再试或联系管理员。");
    }
    if (code == QLatin1String("network")) return QStringLiteral("网络连接失败，请检查网络后重试。");
    if (code == QLatin1String("bad_request")) return QStringLiteral("请求参数有误，请重新检查更新。");
    if (!failure.error().msg.isEmpty()) return failure.error().msg;
    return QStringLiteral("未知错误（") + code + QStringLiteral("）");
  } catch (...) {
    return failureTextForm(std::current_exception());
  }
}

// Link errors are caught first because they bring a complete text. Others get the prefix, so the
// refusal in applyAndRestart reads "Bad state: 请重新检查更新。".
QString failureTextForm(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const CoreLinkError& failure) {
    return failure.text();
  } catch (const std::exception& failure) {
    return QStringLiteral("Bad state: ") + QString::fromUtf8(failure.what());
  } catch (...) {
    return QStringLiteral("Bad state: 未知错误");
  }
}

UpdateController::UpdateController(CoreLink& link, AppPreferences& preferences,
                                   Scheduler& scheduler, QObject* parent)
    : UpdatePort(parent), m_link(link), m_preferences(preferences), m_scheduler(scheduler) {
  processId = [] { return QCoreApplication::applicationPid(); };
}

UpdateController::~UpdateController() { m_timer.cancel(); }

void UpdateController::notify() { emit changed(); }

void UpdateController::start() {
  if (m_started || m_disposed) return;
  m_started = true;
  m_events = connect(&m_link, &CoreLink::coreEvent, this, [this](const RpcEvent& event) {
    if (event.name == QLatin1String("update.progress")) onProgress(event.payload);
  });
  scheduleCheck(kFirstCheck);
}

void UpdateController::scheduleCheck(Millis delay) {
  QPointer<UpdateController> self(this);
  m_timer = m_scheduler.schedule(delay, [self] {
    if (!self || self->m_disposed) return;
    // The next period counts from this check's start, as a fixed timer would.
    self->scheduleCheck(kCheckInterval);
    self->checkForUpdate(false);
  });
}

// An automatic check that fails sets the error status but writes no message, and it leaves the
// message of an earlier manual check in place until a check succeeds.
QCoro::Task<void> UpdateController::checkForUpdate(bool manual) {
  QPointer<UpdateController> self(this);
  m_checkStatus = UpdateCheckStatus::checking;
  if (manual) m_checkError.reset();
  notify();
  std::exception_ptr failure;
  RpcUpdateInfo info;
  try {
    QJsonObject params;
    params.insert(QString::fromUtf8("currentBuild"), kCurrentBuild);
    const QJsonValue answer = co_await m_link.call(QString::fromUtf8("update.check"), params);
    info = RpcUpdateInfo::fromJson(answer.toObject());
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    m_checkStatus = UpdateCheckStatus::error;
    if (manual) m_checkError = QString::fromUtf8("检查更新失败：") + describeUpdateError(failure);
    notify();
    co_return;
  }
  m_latestInfo = info;
  m_checkStatus = UpdateCheckStatus::idle;
  m_checkError.reset();
  notify();
  if (!info.available || m_disposed) co_return;
  const std::optional<qint64> dismissed = m_preferences.values().dismissedBuild;
  // Only an automatic check can be silenced, and only for an optional release whose build equals
  // the dismissed one: after dismissing 20, build 20 stays quiet and 21 prompts. A manual check
  // prompts for 20 again.
  if (manual || info.mandatory || !info.build || info.build != dismissed) {
    emit promptRequested(info);
  }
}

void UpdateController::onProgress(const QJsonObject& payload) {
  m_progress = RpcUpdateProgress::fromJson(payload);
  if (m_progress->state == QLatin1String("waiting")) {
    m_downloadStatus = UpdateDownloadStatus::waiting;
  } else if (m_progress->state == QLatin1String("verifying")) {
    // Any state other than the two named ones counts as downloading, including one this build does
    // not know.
    m_downloadStatus = UpdateDownloadStatus::verifying;
  } else {
    m_downloadStatus = UpdateDownloadStatus::downloading;
  }
  notify();
}

QCoro::Task<void> UpdateController::download() {
  if (!m_download) {
    m_download = SharedFuture<>::fromTask(runDownload());
  }
  // The local copy keeps the shared result alive for this caller, since runDownload clears
  // m_download while callers may still be waiting.
  const SharedFuture<> running = *m_download;
  co_await running;
}

QCoro::Task<void> UpdateController::runDownload() {
  QPointer<UpdateController> self(this);
  m_downloadStatus = UpdateDownloadStatus::downloading;
  m_downloadError.reset();
  m_progress.reset();
  notify();
  std::exception_ptr failure;
  // Only a time-out repeats the call; an answer or another failure ends the loop, and so does the
  // destruction of the controller.
  for (bool again = true; again;) {
    again = false;
    failure = nullptr;
    try {
      const QJsonValue answer =
          co_await m_link.call(QString::fromUtf8("update.download"), QJsonObject());
      RpcUpdateDownloadResult::fromJson(answer.toObject());
    } catch (const RpcTimeoutError&) {
      // The core's download goes on; asking again joins it or answers the finished file.
      again = true;
    } catch (...) {
      failure = std::current_exception();
    }
    if (!self) co_return;
  }
  if (!self) co_return;
  if (failure) {
    m_downloadStatus = UpdateDownloadStatus::error;
    m_downloadError = describeUpdateError(failure);
  } else {
    m_downloadStatus = UpdateDownloadStatus::done;
  }
  // Clearing the shared request lets the next download call start a new one, for example after an
  // error.
  m_download.reset();
  notify();
}

QCoro::Task<void> UpdateController::applyAndRestart() {
  QPointer<UpdateController> self(this);
  m_applying = true;
  m_applyError.reset();
  notify();
  std::exception_ptr failure;
  try {
    if (!m_latestInfo || !m_latestInfo->version || !m_latestInfo->build) {
      throw UpdateStateError("请重新检查更新。");
    }
    PendingWhatsNew pending;
    pending.version = *m_latestInfo->version;
    pending.build = *m_latestInfo->build;
    pending.notes = m_latestInfo->notes.value_or(QString());
    // The notes are stored before the install request because this process is to be replaced after
    // it. If storing fails, the install is not requested.
    co_await m_preferences.storePendingWhatsNew(pending);
    QJsonObject params;
    params.insert(QString::fromUtf8("uiPid"), processId());
    co_await m_link.call(QString::fromUtf8("update.apply"), params);
  } catch (...) {
    failure = std::current_exception();
  }
  // Without the controller there are no fields to update, but the caller still gets the failure.
  if (!self) {
    if (failure) std::rethrow_exception(failure);
    co_return;
  }
  m_applying = false;
  if (failure) m_applyError = describeUpdateError(failure);
  notify();
  if (failure) std::rethrow_exception(failure);
}

void UpdateController::setLatestInfo(RpcUpdateInfo info) {
  m_latestInfo = std::move(info);
  notify();
}

void UpdateController::dismiss(qint64 build) {
  m_preferences.update([build](PreferenceValues& values) { values.dismissedBuild = build; });
}

void UpdateController::dispose() {
  if (m_disposed) return;
  // Set before the timer is cancelled, so a callback that still runs finds the flag and returns.
  // It also makes a later start do nothing.
  m_disposed = true;
  m_timer.cancel();
  disconnect(m_events);
}

}  // namespace norvalet::ui

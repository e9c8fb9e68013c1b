// The user interface's side of self-update: it checks through the core 30 s after start and then
// every six hours, asks the update prompts to appear when a release should be offered, downloads
// the package while turning the core's progress events into a download status, and finally
// stores the release notes for after the restart and asks the core to install.
//
// Design note. Check: idle -> checking -> idle (answer) or error (failure); every check starts
// from checking again, and the later answer wins. Download: idle -> downloading, then waiting /
// downloading / verifying as the core's events say, done on an answer, error on a failure; a
// download is single-flight (concurrent callers share one request). The core's download goes on
// when the client's call times out, so a time-out is not a failure: the call is sent again, which
// joins the running download or answers the finished file. Apply: `applying` only while the
// install request runs. After dispose no timer fires and no prompt is asked for; work already
// running still finishes and updates the fields.
#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>
#include <exception>
#include <functional>
#include <optional>

#include "ui/app/update_port.h"
#include "ui/async/scheduler.h"
#include "ui/async/shared_future.h"
#include "ui/rpc/rpc_update_types.h"

namespace norvalet::ui {

class CoreLink;
class AppPreferences;

enum class UpdateDownloadStatus { idle, waiting, downloading, verifying, done, error };

// The text shown for a failure of an update step: fixed texts for three of the core's codes,
// else the failure's text form.
QString describeUpdateError(const std::exception_ptr& error);
// A link failure's own text ("RpcException(network): ..."), or "Bad state: " and the message of
// a failure the user interface raised itself.
QString failureTextForm(const std::exception_ptr& error);

// A failure of the install request's own preconditions.
class UpdateStateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class UpdateController : public UpdatePort {
  Q_OBJECT

 public:
  // The user interface's own build, sent as "currentBuild".
  static constexpr int kCurrentBuild = 19;
  static constexpr Millis kFirstCheck{30'000};
  static constexpr Millis kCheckInterval{21'600'000};

  UpdateController(CoreLink& link, AppPreferences& preferences,
                   Scheduler& scheduler = QtScheduler::instance(), QObject* parent = nullptr);
  ~UpdateController() override;

  bool isDevBuild() const override { return false; }
  UpdateCheckStatus checkStatus() const override { return m_checkStatus; }
  const std::optional<RpcUpdateInfo>& latestInfo() const override { return m_latestInfo; }
  std::optional<QString> checkErrorMessage() const override { return m_checkError; }
  UpdateDownloadStatus downloadStatus() const { return m_downloadStatus; }
  const std::optional<RpcUpdateProgress>& progress() const { return m_progress; }
  std::optional<QString> downloadErrorMessage() const { return m_downloadError; }
  bool applying() const { return m_applying; }
  std::optional<QString> applyErrorMessage() const { return m_applyError; }

  bool started() const { return m_started; }
  // The link the gates also call, and close before the process ends for the update helper.
  CoreLink& link() const { return m_link; }
  AppPreferences& preferences() const { return m_preferences; }
  bool disposed() const { return m_disposed; }

  // The process the core's helper waits for before it swaps the files; this process by default.
  std::function<qint64()> processId;

  // Listens for progress and starts the first-check timer; a second call does nothing.
  void start();
  QCoro::Task<void> checkForUpdate(bool manual = false) override;
  // Never throws; concurrent callers share one request.
  QCoro::Task<void> download();
  // Throws after recording the failure in applyErrorMessage.
  QCoro::Task<void> applyAndRestart();
  // The client-version gate offers a release that it learned of itself.
  void setLatestInfo(RpcUpdateInfo info);
  // Remembers that the user declined this build.
  void dismiss(qint64 build);
  // Runs once; later calls do nothing.
  void dispose();

 Q_SIGNALS:
  // The update prompts should offer this release.
  void promptRequested(const norvalet::ui::RpcUpdateInfo& info);

 private:
  void notify();
  void scheduleCheck(Millis delay);
  void onProgress(const QJsonObject& payload);
  QCoro::Task<void> runDownload();

  CoreLink& m_link;
  AppPreferences& m_preferences;
  Scheduler& m_scheduler;
  ScheduledTimer m_timer;
  QMetaObject::Connection m_events;
  std::optional<SharedFuture<>> m_download;
  UpdateCheckStatus m_checkStatus = UpdateCheckStatus::idle;
  std::optional<RpcUpdateInfo> m_latestInfo;
  std::optional<QString> m_checkError;
  UpdateDownloadStatus m_downloadStatus = UpdateDownloadStatus::idle;
  std::optional<RpcUpdateProgress> m_progress;
  std::optional<QString> m_downloadError;
  bool m_applying = false;
  std::optional<QString> m_applyError;
  bool m_started = false;
  bool m_disposed = false;
};

}  // namespace norvalet::ui

// The user interface's side of self-update. Until its checks, downloads and installs are built it
// holds the initial state (no check run, nothing downloaded), asks the core nothing and never
// offers a release; the host state creates, starts and disposes it all the same, and the settings
// window reads its snapshot from it.
#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

#include "ui/rpc/rpc_update_types.h"

namespace norvalet::ui {

class CoreLink;
class AppPreferences;

enum class UpdateCheckStatus { idle, checking, error };
enum class UpdateDownloadStatus { idle, waiting, downloading, verifying, done, error };

// "idle", "checking" or "error": the member name the settings window shows.
QString toString(UpdateCheckStatus status);

class UpdateController : public QObject {
  Q_OBJECT

 public:
  // The user interface's own build, sent as "currentBuild".
  static constexpr int kCurrentBuild = 19;

  UpdateController(CoreLink& link, AppPreferences& preferences, QObject* parent = nullptr)
      : QObject(parent), m_link(link), m_preferences(preferences) {}

  UpdateCheckStatus checkStatus() const { return UpdateCheckStatus::idle; }
  const std::optional<RpcUpdateInfo>& latestInfo() const { return m_latestInfo; }
  std::optional<QString> checkErrorMessage() const { return std::nullopt; }
  UpdateDownloadStatus downloadStatus() const { return UpdateDownloadStatus::idle; }
  bool applying() const { return false; }

  bool started() const { return m_started; }
  bool disposed() const { return m_disposed; }

  // A second call does nothing.
  void start() { m_started = true; }
  // Never throws; answers once the check has ended.
  QCoro::Task<void> checkForUpdate(bool manual = false) {
    Q_UNUSED(manual);
    co_return;
  }
  // Runs once; later calls do nothing.
  void dispose() { m_disposed = true; }

 Q_SIGNALS:
  void changed();

 private:
  [[maybe_unused]] CoreLink& m_link;
  [[maybe_unused]] AppPreferences& m_preferences;
  std::optional<RpcUpdateInfo> m_latestInfo;
  bool m_started = false;
  bool m_disposed = false;
};

}  // namespace norvalet::ui

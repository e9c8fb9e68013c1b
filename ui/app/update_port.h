// What the settings screens read of an update controller and may ask of it: the main window's
// own controller and the settings window's mirror of it both offer this.
#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>
#include <optional>

#include "ui/rpc/rpc_update_types.h"

namespace norvalet::ui {

enum class UpdateCheckStatus { idle, checking, error };

// "idle", "checking" or "error": the member name the settings window shows.
QString toString(UpdateCheckStatus status);
// The member of that name; idle for any other text.
UpdateCheckStatus updateCheckStatusOf(const QString& name);

class UpdatePort : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // A development build never checks for updates.
  virtual bool isDevBuild() const = 0;
  virtual UpdateCheckStatus checkStatus() const = 0;
  virtual std::optional<QString> checkErrorMessage() const = 0;
  virtual const std::optional<RpcUpdateInfo>& latestInfo() const = 0;
  // Never throws; completes when the check has ended.
  virtual QCoro::Task<void> checkForUpdate(bool manual) = 0;

 Q_SIGNALS:
  void changed();
};

}  // namespace norvalet::ui

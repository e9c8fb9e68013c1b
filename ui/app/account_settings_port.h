// What the settings screens need of an account settings controller: the session's own controller
// in the main window and the settings window's mirror of it both offer this. Every call that
// reaches the core belongs to one session generation, so callers can drop late answers.
#pragma once

#include <qcoro/qcorotask.h>

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <optional>

namespace norvalet::ui {

class AccountSettingsPort : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  virtual bool active() const = 0;
  virtual bool loaded() const = 0;
  virtual bool saving() const = 0;
  virtual quint64 sessionGeneration() const = 0;
  virtual std::optional<QString> failure() const = 0;
  virtual std::optional<QString> downloadFailure() const = 0;
  // Absent: the account has not said (reminders on, only-direct off).
  virtual std::optional<bool> momentsReminders() const = 0;
  virtual std::optional<bool> momentsOnlyDirectInteractions() const = 0;

  // These report their failures through failure() and downloadFailure().
  virtual QCoro::Task<void> sync() = 0;
  virtual QCoro::Task<void> configureDownloads() = 0;
  // Only the given keys are saved.
  virtual QCoro::Task<void> updateReminder(std::optional<bool> enabled,
                                           std::optional<bool> onlyDirect) = 0;
  // The core's answers; these two throw when the core fails.
  virtual QCoro::Task<QJsonObject> storageUsage() = 0;
  virtual QCoro::Task<QJsonObject> cleanAttachments() = 0;

 Q_SIGNALS:
  void changed();
};

}  // namespace norvalet::ui

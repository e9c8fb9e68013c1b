// The account settings of the signed-in session, kept in sync with the core: the account's own
// settings object (the moments reminder options among them), which the core syncs between the
// account's devices, and the attachment download policy of this computer, derived from the
// preferences and pushed to the core. It also passes on the storage figures and the attachment
// clean-up of the settings screens.
//
// Design. States: inactive (initial, after `deactivate`) -> active (`activate`) -> loaded (the
// first read succeeded) -> inactive again; `saving` only while a reminder update runs; disposed
// is final. Every `deactivate` and the disposal move the session generation on: work that
// started under an older one finds itself not current and changes and notifies nothing. The
// read, the policy push and the reminder update run one after another in call order through a
// serial chain that ignores their failures; reloads requested while one is pending fold into one
// through an own refresh coordinator. No failure of the core reaches the caller of `refresh`,
// `sync`, `configureDownloads` or `updateReminder`: it becomes `failure` or `downloadFailure`.
#pragma once

#include <qcoro/qcorotask.h>

#include <QJsonObject>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "ui/app/account_settings_port.h"
#include "ui/app/refresh_coordinator.h"
#include "ui/async/guards.h"
#include "ui/async/shared_future.h"

namespace norvalet::ui {

class CoreLink;
class AppPreferences;
struct PreferenceValues;

// The policy of "attachment.configureDownloads" that these preferences ask for; the size limit
// is in decimal megabytes, 1 to 1024.
QJsonObject downloadPolicyOf(const PreferenceValues& values);

class AccountSettingsController : public AccountSettingsPort {
  Q_OBJECT

 public:
  AccountSettingsController(CoreLink& link, AppPreferences& preferences, QObject* parent = nullptr);
  ~AccountSettingsController() override;

  bool active() const override { return m_active; }
  bool loaded() const override { return m_loaded; }
  bool saving() const override { return m_saving; }
  quint64 sessionGeneration() const override { return m_sessionGeneration; }
  std::optional<QString> failure() const override { return m_failure; }
  std::optional<QString> downloadFailure() const override { return m_downloadFailure; }
  const QJsonObject& settings() const { return m_settings; }
  // True when the account has not said otherwise.
  std::optional<bool> momentsReminders() const override;
  // False when the account has not said otherwise.
  std::optional<bool> momentsOnlyDirectInteractions() const override;

  QCoro::Task<void> activate();
  void deactivate();
  // Completes when the coalesced reload has ended.
  QCoro::Task<void> refresh();
  QCoro::Task<void> sync() override;
  QCoro::Task<void> configureDownloads() override;
  // Only the given keys are sent.
  QCoro::Task<void> updateReminder(std::optional<bool> enabled,
                                   std::optional<bool> onlyDirect) override;
  // The core's answers as they are; failures reach the caller.
  QCoro::Task<QJsonObject> storageUsage() override;
  QCoro::Task<QJsonObject> cleanAttachments() override;

  void dispose();

 private:
  bool current(quint64 generation) const {
    return !m_disposed && m_active && m_sessionGeneration == generation;
  }
  void notify();
  QCoro::Task<void> serialize(std::function<QCoro::Task<void>()> work);
  QCoro::Task<void> reload();
  // One call whose answer is the account settings object; its failure becomes `failure` with
  // this prefix. Notifies nothing.
  QCoro::Task<void> askSettings(quint64 generation, QString method,
                                std::optional<QJsonObject> params, QString failurePrefix);
  QCoro::Task<void> pushDownloads(quint64 generation);
  void preferencesChanged();

  CoreLink& m_link;
  AppPreferences& m_preferences;
  RefreshCoordinator m_refresh;
  SharedFuture<> m_queue;
  QMetaObject::Connection m_changes;
  QMetaObject::Connection m_preferencesConnection;
  bool m_disposed = false;
  quint64 m_sessionGeneration = 0;
  bool m_active = false;
  bool m_loaded = false;
  bool m_saving = false;
  std::optional<QString> m_failure;
  std::optional<QString> m_downloadFailure;
  QJsonObject m_settings;
  std::optional<QJsonObject> m_appliedDownloads;
  std::optional<QJsonObject> m_attemptedDownloads;
  // The flags above are read after each await; this says whether they are still there to read.
  Liveness m_liveness;
};

}  // namespace norvalet::ui

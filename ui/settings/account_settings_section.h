// The lower half of the account tab: the account-level settings the core syncs between the
// account's devices (the moments reminders), this computer's storage figure with the storage
// dialog, and the automatic-download preferences.
//
// Design note. The section's figures belong to the session generation they were loaded for: a
// change of generation makes the next refresh load them again, and an answer for an older
// generation is dropped. The storage dialog binds itself to the generation current when it
// opens; after a sign-out or an account switch its answers and its buttons (but "完成") do
// nothing. One dialog step at a time (busy); loads of the section may overlap, the later answer
// wins only when its generation still matches.
#pragma once

#include <qcoro/qcorotask.h>

#include <QDialog>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui/app/account_settings_port.h"
#include "ui/settings/settings_confirmations.h"

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace norvalet::ui {

class AppPreferences;
class SettingsButton;

// "1023 B", "1.0 KB", "1.0 MB", "1.00 GB": a missing value counts as 0, a real number is cut
// toward zero.
QString formatStorageBytes(const QJsonValue& value);

// Where a settings control's change goes: the settings window's callback when given, else the
// preferences themselves (which normalise, notify and save).
using PreferenceChanged = std::function<void(const QString& key, const QJsonValue& value)>;
void writePreference(AppPreferences& preferences, const PreferenceChanged& changed,
                     const QString& key, const QJsonValue& value);

// The "1–1024" rule of the download limit field: the number to write, or none.
std::optional<int> downloadLimitOf(const QString& text);

class StorageDialog : public QDialog {
 public:
  StorageDialog(AccountSettingsPort* port, SettingsConfirmations confirmations,
                QWidget* parent = nullptr);

  bool busy() const { return m_busy; }
  const std::optional<QJsonObject>& figures() const { return m_figures; }
  const std::optional<QString>& result() const { return m_result; }
  const std::optional<QString>& error() const { return m_error; }
  bool current() const;

  QCoro::Task<> perform(bool clean);
  QCoro::Task<> confirmClean();

 private:
  void rebuild();

  QPointer<AccountSettingsPort> m_port;
  SettingsConfirmations m_confirm;
  std::optional<quint64> m_generation;
  std::optional<QJsonObject> m_figures;
  std::optional<QString> m_result;
  std::optional<QString> m_error;
  bool m_busy = false;
  bool m_open = true;
  QVBoxLayout* m_lines;
  QWidget* m_body = nullptr;
  SettingsButton* m_refresh;
  SettingsButton* m_clean;
  SettingsButton* m_done;
};

class AccountSettingsSection : public QWidget {
 public:
  AccountSettingsSection(AppPreferences& preferences, AccountSettingsPort* port,
                         PreferenceChanged onPreferenceChanged, double scale,
                         SettingsConfirmations confirmations, QWidget* parent = nullptr);

  // Shows the current values of the preferences and the port; loads the figures again when the
  // port serves another session now.
  void refresh();
  QCoro::Task<> loadUsage();
  QCoro::Task<> showStorage();

  bool loading() const { return m_loading; }
  const std::optional<QJsonObject>& figures() const { return m_figures; }
  QLineEdit* limitField() const { return m_limit; }
  QString storageDetail() const;

 private:
  AppPreferences& m_preferences;
  QPointer<AccountSettingsPort> m_port;
  PreferenceChanged m_changed;
  double m_scale;
  SettingsConfirmations m_confirm;
  std::optional<QJsonObject> m_figures;
  std::optional<quint64> m_figuresGeneration;
  std::optional<QString> m_storageError;
  bool m_loading = false;
  bool m_limitTyped = false;
  std::vector<std::function<void()>> m_refreshers;
  QLineEdit* m_limit = nullptr;
  QLabel* m_limitError = nullptr;
};

}  // namespace norvalet::ui

// The account's signed-in devices and the sign-out of this computer: the device list (each device
// with its platform, name and last-seen time, and a sign-out button for every device but this
// one), the small "已登录的设备" dialog, and the "账号与设备" dialog with the own user ID, the
// fingerprint and the sign-out, including the permanent deregistration that signing out the last
// device of the account requires.
//
// The list: loading (at creation only) -> loaded; reloads (device-name changes, a device signed
// out) replace it in place, and loads are numbered so only the latest answer is applied. One
// device sign-out at a time. The account view: idle -> confirming -> signing out -> closed on
// success, idle with the error text on failure, or the deregistration prompt on the last device.
#pragma once

#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "ui/app/models.h"
#include "ui/icons/app_icon.h"

class QAbstractButton;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace norvalet::ui {

class DialogTextButton;

// What the device screens need of the application state; an empty action is not available yet.
struct AccountDevicesPort {
  std::function<QCoro::Task<std::vector<DeviceSummary>>()> loadDevices;
  std::function<QCoro::Task<std::optional<QString>>(const QString& deviceId)> signOutDevice;
  std::function<QCoro::Task<SignOutOutcome>(bool preserveHistory, bool confirmDeregister)> signOut;
  // Calls back on every change of a device name; answers the way to stop.
  std::function<std::function<void()>(std::function<void()>)> watchDeviceNames;
  std::optional<Identity> identity;
};

// The desktop computer this build runs on reads as "电脑": the platform number it registers
// under is the one the server and the peers know for desktop computers.
QString platformTitle(const QString& platform);
AppIcon platformIcon(const QString& platform);
QString deviceTitle(const DeviceSummary& device);
QString deviceSubtitle(const DeviceSummary& device,
                       const std::optional<QDateTime>& now = std::nullopt);

class DeviceListSection : public QWidget {
 public:
  explicit DeviceListSection(AccountDevicesPort port, QWidget* parent = nullptr);
  ~DeviceListSection() override;

  bool loading() const { return m_loading; }
  const std::vector<DeviceSummary>& devices() const { return m_devices; }
  const std::optional<QString>& error() const { return m_error; }
  const std::optional<QString>& signingOut() const { return m_signingOut; }

  QCoro::Task<> load();
  void signOut(const DeviceSummary& device);

 private:
  QCoro::Task<> runSignOut(DeviceSummary device);
  void rebuild();

  AccountDevicesPort m_port;
  std::function<void()> m_unwatch;
  std::vector<DeviceSummary> m_devices;
  bool m_loading = true;
  std::optional<QString> m_signingOut;
  std::optional<QString> m_error;
  quint64 m_loads = 0;
  QVBoxLayout* m_layout;
  QWidget* m_body = nullptr;
};

// The confirmation of a permanent deregistration: its button is enabled only while the field
// holds exactly the user name (no trimming, case-sensitive, never for an empty name).
class DeregisterPrompt : public QWidget {
 public:
  DeregisterPrompt(QString username, std::function<void(bool)> onAnswer, QWidget* parent = nullptr);
  QLineEdit* field() const { return m_field; }
  QAbstractButton* confirmButton() const;

 private:
  QString m_username;
  QLineEdit* m_field;
  DialogTextButton* m_confirm;
};

class AccountDevicesView : public QWidget {
 public:
  // The two confirmations; modal dialogs unless a test gives its own answers.
  struct Confirmations {
    std::function<bool(QWidget*)> signOut;
    std::function<bool(QWidget*, const QString& username)> deregister;
  };

  AccountDevicesView(AccountDevicesPort port, std::function<void()> onClose,
                     Confirmations confirmations = {}, QWidget* parent = nullptr);

  bool signingOutAccount() const { return m_signingOut; }
  const std::optional<QString>& error() const { return m_error; }
  QAbstractButton* copyButton() const { return m_copy; }
  QAbstractButton* signOutButton() const { return m_signOutButton; }
  DeviceListSection* devices() const { return m_devices; }

  QCoro::Task<> signOutAccount(bool confirmDeregister = false);

 private:
  void rebuildSignOutRow();

  AccountDevicesPort m_port;
  std::function<void()> m_onClose;
  Confirmations m_confirm;
  bool m_copied = false;
  bool m_signingOut = false;
  std::optional<QString> m_error;
  QAbstractButton* m_copy = nullptr;
  DeviceListSection* m_devices = nullptr;
  QWidget* m_signOutRow = nullptr;
  QVBoxLayout* m_signOutLayout = nullptr;
  QAbstractButton* m_signOutButton = nullptr;
  QLabel* m_errorLine = nullptr;
};

void showDevicesDialog(QWidget* parent, AccountDevicesPort port);
void showAccountDevicesDialog(QWidget* parent, AccountDevicesPort port);

}  // namespace norvalet::ui

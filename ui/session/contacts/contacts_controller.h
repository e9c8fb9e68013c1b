// The contacts: the contact list and its edits, adding a friend by contact card, identity
// verification (safety numbers), the account's devices, the new-device side of device linking
// and the profile images. It writes the state's contacts slice.
//
// The contact list load is ordered by its own guard (a later load wins); every edit reloads the
// list after the core has taken it. Device lists, safety numbers and link answers are handed to
// the caller only. The link's adoption ends in the session's sign-in, which the owner hands over
// as `useSignIn`; until then an adopted link stops after the identity.
#pragma once

#include <qcoro/qcorotask.h>

#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "ui/app/app_actions.h"
#include "ui/app/session_context.h"
#include "ui/async/guards.h"

namespace norvalet::ui {

// A fingerprint in groups of five, one space between groups; the last group may be shorter.
QString groupSafetyNumber(const QString& fingerprint);
// The text of a failed link step: the core's own wording for a retryable network failure.
QString describeLinkError(std::exception_ptr error);

class ContactsController {
 public:
  struct SignIn {
    std::function<void(const QJsonValue& identity)> applyIdentity;
    std::function<QCoro::Task<void>()> login;
  };

  explicit ContactsController(SessionContext& context) : m_ctx(context) {}
  ContactsController(const ContactsController&) = delete;
  ContactsController& operator=(const ContactsController&) = delete;

  void install(AppActions& actions);
  void signedOut();
  void useSignIn(SignIn signIn) { m_signIn = std::move(signIn); }

  QCoro::Task<void> loadContacts();
  QCoro::Task<void> addByCard(QString card);
  QCoro::Task<std::optional<SafetyNumber>> safetyNumber(QString userId);
  QCoro::Task<std::vector<DeviceSummary>> loadDevices();
  QCoro::Task<QString> beginDeviceLink();
  QCoro::Task<QString> awaitDeviceLink();
  QCoro::Task<qint64> adoptDeviceLink();
  QCoro::Task<void> cancelDeviceLink();
  QCoro::Task<std::optional<QString>> profileAssetPath(QString userId, QString kind);
  QCoro::Task<void> refreshProfileAssets();

  // The routes of the core's notices that reach this feature.
  void requestContacts();
  void onProfileAssetChanged(const std::optional<QString>& userId);
  void onDeviceNamesChanged();

 private:
  // One contact edit: the call, then the list reload.
  QCoro::Task<void> editContact(QString method, QJsonObject params);

  SessionContext& m_ctx;
  Generation m_listGeneration;
  SignIn m_signIn;
};

}  // namespace norvalet::ui

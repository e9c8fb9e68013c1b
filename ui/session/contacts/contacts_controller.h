// The contacts: the contact list, and the notices of changed profile images and device names.
// Its place also holds, as they are built, the contact edits, identity verification, the
// devices, the new-device side of device linking and the profile images. It writes the state's
// contacts slice.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>

#include "ui/app/app_actions.h"
#include "ui/app/session_context.h"
#include "ui/async/guards.h"

namespace norvalet::ui {

class ContactsController {
 public:
  explicit ContactsController(SessionContext& context) : m_ctx(context) {}
  ContactsController(const ContactsController&) = delete;
  ContactsController& operator=(const ContactsController&) = delete;

  // None of the contacts' slots is built yet.
  void install(AppActions& actions);
  void signedOut();

  QCoro::Task<void> loadContacts();

  // The routes of the core's notices that reach this feature.
  void requestContacts();
  void onProfileAssetChanged(const std::optional<QString>& userId);
  void onDeviceNamesChanged();

 private:
  SessionContext& m_ctx;
  Generation m_listGeneration;
};

}  // namespace norvalet::ui

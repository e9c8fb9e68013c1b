// The contacts' part of the application state: the account's contact list as the core lists it,
// and the same list without the own user, which the screens show.
#pragma once

#include <QString>
#include <optional>

#include "ui/app/state_slice.h"

namespace norvalet::ui {

class ContactsState : public StateSlice {
 public:
  explicit ContactsState(AppState& state) : StateSlice(state) {}

  const SharedList<ContactSummary>& contactList() const { return m_contactList; }
  // contactList without the own user; computed once per list and own ID.
  SharedList<ContactSummary> withoutSelf() const;
  // The display name of a contact, none when the contact is unknown or has none.
  std::optional<QString> displayNameOf(const QString& userId) const;

  void setContacts(SharedList<ContactSummary> list);

 private:
  SharedList<ContactSummary> m_contactList = makeList<ContactSummary>();
  mutable SharedList<ContactSummary> m_othersCache;
  mutable SharedList<ContactSummary> m_othersCacheSource;
  mutable std::optional<QString> m_othersCacheOwnId;
};

}  // namespace norvalet::ui

/*
 * Keeps the contact list, reconciled on each update, and derives from it the list without the own
 * user and the lookup of display names. The derived list is cached and rebuilt on demand, so
 * setting contacts needs no explicit reset.
 */
#include "ui/app/contacts_state.h"

#include "ui/app/app_state.h"
#include "ui/app/reconcile.h"

namespace norvalet::ui {

void ContactsState::setContacts(SharedList<ContactSummary> list) {
  auto next = reconcile<ContactSummary>(
      m_contactList, list, [](const ContactSummary& c) { return c.userId; }, sameContact);
  if (next == m_contactList) return;
  m_contactList = std::move(next);
  notify(
      {AppAspect::contacts, AppAspect::conversations, AppAspect::chat, AppAspect::rowEnvironment});
}

SharedList<ContactSummary> ContactsState::withoutSelf() const {
  const Shared<Identity>& identity = m_state.identity();
  const std::optional<QString> own =
      identity ? std::optional<QString>(identity->userId) : std::nullopt;
  // Both the source list and the own ID must match, so a new list or a changed identity causes a
  // rebuild.
  if (m_othersCache && m_othersCacheSource == m_contactList && m_othersCacheOwnId == own) {
    return m_othersCache;
  }
  std::vector<Shared<ContactSummary>> rows;
  for (const auto& row : *m_contactList) {
    // With no own ID, or an empty one, every contact is kept.
    if (!own || own->isEmpty() || row->userId != *own) rows.push_back(row);
  }
  m_othersCacheSource = m_contactList;
  m_othersCacheOwnId = own;
  m_othersCache = makeList(std::move(rows));
  return m_othersCache;
}

std::optional<QString> ContactsState::displayNameOf(const QString& userId) const {
  for (const auto& row : *m_contactList) {
    if (row->userId == userId && !row->displayName.isEmpty()) return row->displayName;
  }
  return std::nullopt;
}

}  // namespace norvalet::ui

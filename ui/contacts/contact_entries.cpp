/*
 * Filters the contacts by a search text and lays them out as rows for a list. contactEntries()
 * splits the matches into starred and others, keeps the given order within each group and puts the
 * assistant's row between them. Whether that row is wanted is the caller's decision, passed in as
 * a flag, for which showsFileTransferAssistant() holds the rule.
 */
#include "ui/contacts/contact_entries.h"

namespace norvalet::ui {

// Case is folded on both sides and the query's outer blanks are dropped, so " ANN " finds the tag
// "Joanna". A blank query matches every contact.
bool contactMatchesQuery(const ContactSummary& contact, const QString& query) {
  const QString needle = query.trimmed().toLower();
  if (needle.isEmpty()) return true;
  const auto has = [&](const QString& text) { return text.toLower().contains(needle); };
  if (has(contact.displayName) || has(contact.username) || has(contact.note) ||
      has(contact.userId)) {
    return true;
  }
  for (const QString& tag : contact.tags) {
    if (has(tag)) return true;
  }
  return false;
}

QString ContactListEntry::key() const {
  switch (kind) {
    case Kind::header:
      return QStringLiteral("header-") + title;
    case Kind::assistant:
      return QStringLiteral("file-transfer-assistant");
    case Kind::contact:
      break;
  }
  // An entry of kind contact must hold a contact, as the optional is dereferenced without a check.
  return QStringLiteral("contact-") + contact->userId;
}

bool showsFileTransferAssistant(bool hasIdentity, bool hasAction, const QString& rawQuery) {
  // The query has to be a part of the assistant's name, not the reverse: 传输 shows the row.
  return hasIdentity && hasAction &&
         (rawQuery.isEmpty() || QStringLiteral("文件传输助手").contains(rawQuery));
}

std::vector<ContactListEntry> contactEntries(const std::vector<ContactSummary>& contacts,
                                             const QString& query, bool showAssistant) {
  std::vector<ContactSummary> starred;
  std::vector<ContactSummary> others;
  for (const ContactSummary& contact : contacts) {
    if (!query.isEmpty() && !contactMatchesQuery(contact, query)) continue;
    (contact.starred ? starred : others).push_back(contact);
  }
  std::vector<ContactListEntry> out;
  const auto header = [&](const QString& title, size_t count) {
    out.push_back({ContactListEntry::Kind::header, std::nullopt, title, int(count)});
  };
  const auto rows = [&](const std::vector<ContactSummary>& list) {
    for (const ContactSummary& contact : list) {
      out.push_back({ContactListEntry::Kind::contact, contact, QString(), 0});
    }
  };
  if (!starred.empty()) {
    header(QStringLiteral("星标朋友"), starred.size());
    rows(starred);
    // The second header only separates the two groups. With 2 starred and 3 others the rows are
    // header (2), 2 contacts, header (3), the assistant if shown, 3 contacts; without starred
    // contacts there are no headers. The assistant is not counted in either.
    if (!others.empty()) header(QStringLiteral("联系人"), others.size());
  }
  if (showAssistant) out.push_back({ContactListEntry::Kind::assistant, std::nullopt, QString(), 0});
  rows(others);
  return out;
}

}  // namespace norvalet::ui

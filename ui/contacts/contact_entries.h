// The rows of the contacts list: the contacts that match the query, starred ones first under
// their own header, and the file-transfer assistant's row.
#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "ui/app/models.h"

namespace norvalet::ui {

// The trimmed, lower-cased query is contained in the display name, user name, note, user ID or a
// tag, lower-cased; an empty query matches everyone.
bool contactMatchesQuery(const ContactSummary& contact, const QString& query);

struct ContactListEntry {
  enum class Kind { header, contact, assistant };
  Kind kind = Kind::contact;
  std::optional<ContactSummary> contact;
  QString title;  // headers only
  int count = 0;  // headers only

  // The row's identity across rebuilds: the user ID, the header title or the assistant.
  QString key() const;
};

// The assistant row shows with an own identity and its action, while the raw query is empty or
// part of "文件传输助手" (so a query of blanks hides it).
bool showsFileTransferAssistant(bool hasIdentity, bool hasAction, const QString& rawQuery);

std::vector<ContactListEntry> contactEntries(const std::vector<ContactSummary>& contacts,
                                             const QString& query, bool showAssistant);

}  // namespace norvalet::ui

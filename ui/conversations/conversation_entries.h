// What the conversation list shows, as plain values: the entries over a query with the pinned
// section and its fold, the separators, the unread badge and the row menu.
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "ui/app/models.h"

namespace norvalet::ui {

struct AppActions;

struct ConversationEntry {
  enum class Kind { row, pinnedToggle };
  Kind kind = Kind::row;
  Shared<ConversationSummary> conversation;  // Rows only.
  QString name;                              // The row's display name; rows only.
  bool separator = false;
  bool collapsed = false;  // The toggle only.

  // Stable across list changes, so hover and selection follow the conversation.
  QString key() const;
};

using DisplayNameOf = std::function<QString(const ConversationSummary&)>;

std::vector<ConversationEntry> conversationEntries(const SharedList<ConversationSummary>& list,
                                                   const QString& query, bool pinnedCollapsed,
                                                   const std::optional<QString>& selectedId,
                                                   const DisplayNameOf& displayName);

// What a screen reader hears of a row, in the order the row shows it: the display name, the
// unread count, the draft or the last message, the time and the muted mark
// ("bob，1条未读，收到！，04:07").
QString spokenConversationRow(const ConversationSummary& conversation, const QString& name);

// What an empty list says instead.
QString emptyListText(const QString& query);

// none: no badge; an empty text: the muted dot; else the number shown.
std::optional<QString> unreadBadgeText(qint64 unread, bool muted);

struct ConversationMenuEntry {
  QString value;  // "pin", "mute" or "clear".
  QString label;
};
std::vector<ConversationMenuEntry> conversationMenuEntries(const AppActions& actions,
                                                           const ConversationSummary& conversation);

QString clearConfirmationTitle(const QString& displayName);

}  // namespace norvalet::ui

/*
 * Turns conversation summaries into the plain values the list shows, with no widget involved.
 * conversationEntries filters by the query, splits pinned rows from the others where that applies,
 * and has appendRun fill in the name and separator of each row. The remaining functions make the
 * texts of a row, its badge, its menu and the empty list from their arguments alone.
 */
#include "ui/conversations/conversation_entries.h"

#include <algorithm>

#include "ui/app/app_actions.h"

namespace norvalet::ui {
namespace {

// One run of rows (the pinned ones or the others): a row draws its bottom line unless it or the
// row after it in the same run is selected.
void appendRun(std::vector<ConversationEntry>& entries,
               const std::vector<Shared<ConversationSummary>>& run,
               const std::optional<QString>& selectedId, const DisplayNameOf& displayName) {
  auto isSelected = [&](const ConversationSummary& c) { return selectedId == c.convId; };
  for (size_t i = 0; i < run.size(); ++i) {
    ConversationEntry entry;
    entry.conversation = run[i];
    entry.name = displayName(*run[i]);
    // With rows A, B, C and B selected, A loses its line because B follows, B because it is
    // selected itself, and C keeps its own. The last row of a run has no successor to check.
    const bool nextSelected = i + 1 < run.size() && isSelected(*run[i + 1]);
    entry.separator = !isSelected(*run[i]) && !nextSelected;
    entries.push_back(std::move(entry));
  }
}

}  // namespace

QString ConversationEntry::key() const {
  // The kind is tested first because a toggle has no conversation to read an id from.
  return kind == Kind::pinnedToggle ? QStringLiteral("pinned-toggle")
                                    : QStringLiteral("conv-") + conversation->convId;
}

std::vector<ConversationEntry> conversationEntries(const SharedList<ConversationSummary>& list,
                                                   const QString& query, bool pinnedCollapsed,
                                                   const std::optional<QString>& selectedId,
                                                   const DisplayNameOf& displayName) {
  std::vector<Shared<ConversationSummary>> rows;
  const QString needle = query.toLower();
  for (const auto& conversation : *list) {
    if (needle.isEmpty() || displayName(*conversation).toLower().contains(needle) ||
        conversation->lastPreview.toLower().contains(needle)) {
      rows.push_back(conversation);
    }
  }
  std::vector<ConversationEntry> entries;
  const bool anyPinned =
      std::any_of(rows.begin(), rows.end(), [](const auto& c) { return c->pinned; });
  // A search ignores the fold: matches come as one run in list order, without a toggle, so a match
  // among folded pinned rows still shows.
  if (!query.isEmpty() || !anyPinned) {
    appendRun(entries, rows, selectedId, displayName);
    return entries;
  }
  std::vector<Shared<ConversationSummary>> pinned;
  std::vector<Shared<ConversationSummary>> others;
  // Both halves keep the list's order. A (pinned), B, C (pinned) becomes A, C, toggle, B, or just
  // toggle, B when collapsed.
  for (const auto& c : rows) (c->pinned ? pinned : others).push_back(c);
  if (!pinnedCollapsed) appendRun(entries, pinned, selectedId, displayName);
  ConversationEntry toggle;
  toggle.kind = ConversationEntry::Kind::pinnedToggle;
  toggle.collapsed = pinnedCollapsed;
  entries.push_back(std::move(toggle));
  appendRun(entries, others, selectedId, displayName);
  return entries;
}

QString spokenConversationRow(const ConversationSummary& conversation, const QString& name) {
  QStringList parts{name};
  if (conversation.unreadCount > 0) parts << QStringLiteral("%1条未读").arg(conversation.unreadCount);
  // A draft takes the place of the last message. simplified() turns line breaks and runs of spaces
  // into single spaces.
  if (!conversation.draft.isEmpty()) {
    parts << QStringLiteral("草稿：") + conversation.draft.simplified();
  } else if (!conversation.lastPreview.trimmed().isEmpty()) {
    parts << conversation.lastPreview.simplified();
  }
  if (!conversation.timeLabel.isEmpty()) parts << conversation.timeLabel;
  if (conversation.muted) parts << QStringLiteral("消息免打扰");
  return parts.join(QStringLiteral("，"));
}

QString emptyListText(const QString& query) {
  return query.isEmpty() ? QStringLiteral("还没有会话") : QStringLiteral("没有匹配的会话或消息");
}

std::optional<QString> unreadBadgeText(qint64 unread, bool muted) {
  // Tested before the muted case, so a muted conversation with nothing unread gets no dot.
  if (unread <= 0) return std::nullopt;
  if (muted) return QString();
  // 99 is shown as "99", 100 as "99+".
  return unread > 99 ? QStringLiteral("99+") : QString::number(unread);
}

// An entry appears only if its action is set. ConversationListView::runMenuChoice compares the
// values with its own constants, so both places must use the same strings; the labels name the
// change, not the present state.
std::vector<ConversationMenuEntry> conversationMenuEntries(
    const AppActions& actions, const ConversationSummary& conversation) {
  std::vector<ConversationMenuEntry> entries;
  if (actions.setConversationPinned) {
    entries.push_back({QStringLiteral("pin"), conversation.pinned ? QStringLiteral("取消置顶")
                                                                  : QStringLiteral("置顶")});
  }
  if (actions.setConversationMuted) {
    entries.push_back({QStringLiteral("mute"), conversation.muted ? QStringLiteral("取消免打扰")
                                                                  : QStringLiteral("消息免打扰")});
  }
  if (actions.clearConversationHistory) {
    entries.push_back({QStringLiteral("clear"), QStringLiteral("清空聊天记录")});
  }
  return entries;
}

QString clearConfirmationTitle(const QString& displayName) {
  return QStringLiteral("清空「") + displayName + QStringLiteral("」的聊天记录？");
}

}  // namespace norvalet::ui

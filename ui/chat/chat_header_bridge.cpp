/*
 * Translates application state into the plain values, snapshot and callbacks that the header, the
 * information panel and the history dialog take. chatHeaderValues picks its conversation through
 * shownConversation and yields what ChatHeaderRow::setValues expects. The two action builders copy
 * the installed callbacks as they are at the time of the call, and their own lambdas reach
 * AppState through a QPointer.
 */
#include "ui/chat/chat_header_bridge.h"

#include <QPointer>

#include "ui/app/app_state.h"
#include "ui/contacts/contact_profile_card.h"

namespace norvalet::ui {

Shared<ConversationSummary> shownConversation(const AppState& state, const QString& convId) {
  // The selection wins even when its id differs from convId; the answer is null when there is
  // neither a selection nor a matching row.
  if (auto selected = state.chat().selectedConversationSummary()) return selected;
  for (const auto& row : *state.chat().conversations()) {
    if (row->convId == convId) return row;
  }
  return nullptr;
}

ChatHeaderValues chatHeaderValues(const AppState& state, const QString& convId) {
  ChatHeaderValues values;
  const Shared<ConversationSummary> shown = shownConversation(state, convId);
  // Name and members must come from the same conversation: for a pane on "c1" with "c2" selected,
  // both are read for "c2".
  const QString id = shown ? shown->convId : convId;
  values.name = shown ? state.displayNameOf(*shown) : state.conversationDisplayName(convId);
  values.group = shown && shown->isGroup;
  // Until members are loaded activeMembers stays unset, which the title shows as a bare name
  // rather than as a count of 0.
  if (const auto members = state.groups().groupMembersOf(id)) {
    std::vector<GroupMember> rows;
    for (const auto& member : *members) rows.push_back(*member);
    values.activeMembers = activeMemberCount(rows);
  }
  values.peerTyping =
      state.chat().peerIsTyping(state.chat().selectedConversationId().value_or(QString()));
  const AppActions& actions = state.actions();
  values.historyAvailable = static_cast<bool>(actions.chatHistory);
  // One of these three is enough; group actions such as renameGroup do not enable the button by
  // themselves.
  values.infoAvailable = actions.setConversationPinned || actions.setConversationMuted ||
                         actions.clearConversationHistory;
  return values;
}

ChatInfoSnapshot chatInfoSnapshot(const AppState& state, const ConversationSummary& opened) {
  ChatInfoSnapshot snapshot;
  snapshot.conversation = opened;
  // The list's current row replaces the one passed in, so changes since opening are seen; if the
  // list no longer has it, `opened` is kept.
  for (const auto& row : *state.chat().conversations()) {
    if (row->convId == opened.convId) snapshot.conversation = *row;
  }
  snapshot.displayName = state.displayNameOf(snapshot.conversation);
  snapshot.fileTransferAssistant = state.isSelfConversation(snapshot.conversation);
  if (state.identity()) snapshot.me = state.identity()->userId;
  snapshot.view = state.groups().groupViewOf(opened.convId);
  if (const auto members = state.groups().groupMembersOf(opened.convId)) {
    // Members who have left are copied too, unlike in the header's count.
    for (const auto& member : *members) snapshot.cachedMembers.push_back(*member);
  }
  for (const auto& contact : *state.contacts().withoutSelf()) snapshot.contacts.push_back(*contact);
  return snapshot;
}

ChatInfoActions chatInfoActions(AppState& state) {
  const AppActions& installed = state.actions();
  ChatInfoActions out;
  out.setConversationMuted = installed.setConversationMuted;
  out.setConversationPinned = installed.setConversationPinned;
  out.canSearchHistory = static_cast<bool>(installed.chatHistory);
  out.canClearHistory = static_cast<bool>(installed.clearConversationHistory);
  out.renameGroup = installed.renameGroup;
  out.addGroupMembers = installed.addGroupMembers;
  out.removeGroupMembers = installed.removeGroupMembers;
  out.setGroupAdmin = installed.setGroupAdmin;
  out.leaveGroup = installed.leaveGroup;
  // Once AppState is destroyed this pointer is null, and the lambdas below fall back to the given
  // name, the raw user id or doing nothing.
  const QPointer<AppState> watched(&state);
  out.currentDisplayName = [watched](const QString& userId, const QString& fallback) {
    return watched ? watched->currentDisplayName(userId, fallback) : fallback;
  };
  out.displayNameOfUser = [watched](const QString& userId) {
    return watched ? watched->displayNameOfUser(userId) : userId;
  };
  out.openProfileFor = [watched](QWidget* context, const QString& name, const QString& userId) {
    if (watched) openProfileFor(context, name, *watched, userId);
  };
  return out;
}

ChatHistoryActions chatHistoryActions(AppState& state) {
  ChatHistoryActions out;
  out.chatHistory = state.actions().chatHistory;
  out.locateMessage = state.actions().locateMessage;
  // The same weak hold as in chatInfoActions: a late call drops its banner, or names a user by id.
  const QPointer<AppState> watched(&state);
  out.showBanner = [watched](const QString& text) {
    if (watched) watched->showBanner(text);
  };
  out.displayNameOfUser = [watched](const QString& userId) {
    return watched ? watched->displayNameOfUser(userId) : userId;
  };
  return out;
}

}  // namespace norvalet::ui

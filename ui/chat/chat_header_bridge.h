// What the chat header and its information panel read of the application state, and which of
// its slots their actions reach. The header row and the panel take these values and actions only.
#pragma once

#include <QString>

#include "ui/chat/chat_header.h"
#include "ui/chat/chat_history_dialog.h"
#include "ui/chat/chat_info_panel.h"

namespace norvalet::ui {

class AppState;

// The conversation shown: the selected summary when there is one, else the pane's own row.
Shared<ConversationSummary> shownConversation(const AppState& state, const QString& convId);
ChatHeaderValues chatHeaderValues(const AppState& state, const QString& convId);
ChatInfoSnapshot chatInfoSnapshot(const AppState& state, const ConversationSummary& opened);
ChatInfoActions chatInfoActions(AppState& state);
ChatHistoryActions chatHistoryActions(AppState& state);

}  // namespace norvalet::ui

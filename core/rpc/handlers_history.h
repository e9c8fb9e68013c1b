// The request handlers of the chat-history views: a message with its neighbours, one
// conversation's history filtered by category, text and time and paged by a cursor, and
// clearing the history of every conversation at once.
#pragma once

#include "core/rpc/host.h"
#include "core/rpc/server.h"

namespace norvalet::rpc {

// "chat.messagesAround", "chat.history", "conv.clearAll". They work on the store alone.
void RegisterChatHistoryHandlers(Server& server, HostDeps& deps);

}  // namespace norvalet::rpc

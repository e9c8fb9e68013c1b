// The request handlers that list, read and change conversations and page through, search and
// delete their messages; the one that makes sure a direct conversation exists; and the
// account-sync wrappers that also stage a pin, a mute, a draft or a read mark for the account's
// other devices.
#pragma once

#include <functional>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/rpc/host.h"
#include "core/rpc/server.h"
#include "core/store/store.h"
#include "core/store/sync_state.h"

namespace norvalet::rpc {

// "conv.list", "conv.get", "conv.setPinned", "conv.setMuted", "chat.saveDraft",
// "chat.messages", "chat.markRead", "chat.clearHistory", "chat.deleteMessages",
// "search.messages". They work on the store alone.
void RegisterConversationHandlers(Server& server, HostDeps& deps);

// "conv.ensurePeer": finds or makes the direct conversation with a peer, applies the synced
// state that waited for it and answers the conversation as stored then.
void RegisterPeerConversationHandler(Server& server, HostDeps& deps);

// {"messages": [...]} for a page the store answered, attachments read with one query for the
// whole page; every failure translated. Shared by every method that answers messages.
Result<Reply> MessagesReply(const Context& ctx, store::Store& st,
                            const Result<std::vector<store::Message>>& page);

// Records a local change of one account-sync item (the session's staging of a partial record).
using SyncStager = std::function<Status(const Context& ctx, store::SyncDomain domain,
                                        const ID16& item_id, const store::SyncPayload& change)>;

// Puts the sync wrapper around "conv.setPinned", "conv.setMuted", "chat.saveDraft" and
// "chat.markRead": after the plain handler succeeds, the one changed field is staged through
// stage. The four must be registered already; a missing one stops the process.
void RegisterConversationSyncHandlers(Server& server, HostDeps& deps, SyncStager stage);

}  // namespace norvalet::rpc

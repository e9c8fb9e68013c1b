// The records in which the core hands conversations, messages and their attachments to the
// user interface. Every method that answers messages builds them here, so they look the same
// whichever method answers them.
#pragma once

#include <optional>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/rpc/server.h"
#include "core/store/store.h"

namespace norvalet::rpc {

// convId, kind, peerUserId?, title?, pinned, muted, unreadCount, lastActivityAt, lastPreview?,
// draft?, readWatermark, groupEpoch (? = left out when absent or empty).
Json ConvDTO(const store::Conversation& conv);

// envId?, msgId, convId, senderUserId, senderDeviceId, sentAt, kind, body?, call?,
// groupNotice?, state, recalled, replyTo?, quote?, outgoing, verified; no attachments. A
// recalled message, and one whose stored body does not parse, has no quote, call or notice.
Json MsgDTO(const store::Message& msg);

// The views of one message's attachment rows in their order; nullopt for no rows. Sizes of
// pictures and voice come from the message's own descriptors, which a recalled message has
// lost.
std::optional<Json> AttachmentViews(const std::vector<store::Attachment>& rows,
                                    const store::Message& msg);

// {"messages": [...]} in the given order, attachments read with one query for the whole list.
Result<Json> MessageList(const Context& ctx, store::Store& store,
                         const std::vector<store::Message>& messages);

}  // namespace norvalet::rpc

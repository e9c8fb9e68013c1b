// The answer of every send of a message with media, direct or to a group.
#pragma once

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/rpc/server.h"

namespace norvalet::rpc {

// {"msgId"} for a send that succeeded. A send whose message is out but whose bookkeeping failed
// (a CommittedMessageError anywhere in the chain) answers {"msgId", "committed": true,
// "warning"}, so the user interface shows the message as sent and does not offer to send it
// again; any other failure is translated.
Result<Reply> SendReply(const Result<ID16>& sent);

}  // namespace norvalet::rpc

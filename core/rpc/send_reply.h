// The answer of every send of a message with media, direct or to a group, and of the moments
// posts and comments that the server took.
#pragma once

#include <string_view>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/rpc/server.h"

namespace norvalet::rpc {

// {"msgId"} for a send that succeeded. A send whose message is out but whose bookkeeping failed
// (a CommittedMessageError anywhere in the chain) answers {"msgId", "committed": true,
// "warning"}, so the user interface shows the message as sent and does not offer to send it
// again; any other failure is translated.
Result<Reply> SendReply(const Result<ID16>& sent);

// The same for other things that the server took before a local step failed (a moments post or
// comment): the ID goes under id_key ("postId", "commentId") beside "committed" and "warning".
Result<Reply> CommittedReply(const Result<ID16>& done, std::string_view id_key);

}  // namespace norvalet::rpc

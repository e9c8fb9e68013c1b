// The request handlers that carry the signalling of one-to-one voice calls to the peer's
// devices and the account's other devices, leave the call record in the chat and fetch the
// relay credentials. The core handles no media.
#pragma once

#include "core/rpc/host.h"
#include "core/rpc/server.h"

namespace norvalet::rpc {

// "call.invite", "call.answer", "call.hangup", "call.ringing", "call.candidates",
// "call.negotiate", "call.log", "call.iceServers".
void RegisterCallHandlers(Server& server, HostDeps& deps);

}  // namespace norvalet::rpc

// The request handlers through which the user interface creates and manages group
// conversations and sends into them.
#pragma once

#include "core/rpc/host.h"
#include "core/rpc/server.h"

namespace norvalet::rpc {

// "group.create", "group.view", "group.members", "group.sync", "group.addMembers",
// "group.removeMembers", "group.setAdmin", "group.rename", "group.leave", "group.sendText",
// "group.sendAttachment", "group.sendImages", "group.sendVoice", "group.recall".
void RegisterGroupHandlers(Server& server, HostDeps& deps);

}  // namespace norvalet::rpc

// The request handlers that take the account session through its life: the client build and
// policy, registration, restore, login, the connection, the identity, signing out and wiping,
// clearing what an earlier account left, and the account's other devices.
#pragma once

#include "core/rpc/host.h"
#include "core/rpc/server.h"
#include "core/session/identity.h"

namespace norvalet::rpc {

// {userId, deviceId, username, fingerprint, selfConvId}.
rpc::Json IdentitySnapshot(const session::Identity& id);

// "client.configure", "client.policy", "session.register", "session.restore", "session.login",
// "session.connect", "session.disconnect", "session.wake", "session.identity",
// "session.signOut", "session.wipe", "session.clearLocal", "device.list", "device.signOut".
void RegisterSessionHandlers(Server& server, HostDeps& deps);

}  // namespace norvalet::rpc

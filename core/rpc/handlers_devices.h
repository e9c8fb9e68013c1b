// The request handlers of the authorizing device's side of a device link, and the two services
// of the account's device list: the list with each device's name, and renaming this device.
#pragma once

#include "core/rpc/host.h"
#include "core/rpc/server.h"

namespace norvalet::rpc {

// "device.link.prepare", "device.link.authorize" and "device.setName", and the wrapper that
// names the devices of "device.list". The session handlers must have registered "device.list"
// already; without it the process stops.
void RegisterDeviceHandlers(Server& server, HostDeps& deps);

}  // namespace norvalet::rpc

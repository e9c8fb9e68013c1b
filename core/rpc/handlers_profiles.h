// The request handlers of the own avatar and cover and of the profile images of others:
// publishing from a picture file, removing an own image, the local file of any user's image and
// fetching the missing ones.
#pragma once

#include "core/rpc/host.h"
#include "core/rpc/server.h"

namespace norvalet::rpc {

// "profile.publishAvatar", "profile.publishCover", "profile.clear", "profile.assetPath",
// "profile.refresh".
void RegisterProfileHandlers(Server& server, HostDeps& deps);

}  // namespace norvalet::rpc

// The request handlers of favorites (things the user saved, with tags): list, read, search, add,
// re-tag and remove; and, in the running core, the synced add, re-tag and remove that keep the
// account's devices in step and pin a copy of a saved file, with the attachment requests that
// also answer for such pinned copies.
#pragma once

#include "core/rpc/host.h"
#include "core/rpc/server.h"

namespace norvalet::rpc {

// "favorite.list", "favorite.add", "favorite.get", "favorite.remove", "favorite.setTags" and
// "search.favorites", working on the store alone.
void RegisterFavoriteHandlers(Server& server, HostDeps& deps);

// Puts the synced "favorite.add", "favorite.remove" and "favorite.setTags" in place of the plain
// ones, and wraps "attachment.localPath" and "attachment.fetch", where they are registered, so
// that a favorite's pinned blob is answered from the favorite.
void RegisterFavoriteSyncHandlers(Server& server, HostDeps& deps);

}  // namespace norvalet::rpc

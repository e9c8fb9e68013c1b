// The request handlers of the moments feed: the timeline and search (read from the local
// database), refresh, publishing and deleting, comments and likes, the activity list and the
// reminder, the epoch keys and the fetch of one post image.
#pragma once

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/rpc/host.h"
#include "core/rpc/server.h"

namespace norvalet::store {
struct MomentPost;
}  // namespace norvalet::store

namespace norvalet::rpc {

// "moment.timeline", "moment.fetchImage", "moment.refresh", "moment.publish", "moment.delete",
// "moment.comment", "moment.deleteComment", "moment.setLike", "moment.interactions",
// "moment.activity", "moment.markActivityRead", "moment.reminder", "moment.acknowledgeReminder",
// "moment.rotateEpoch", "moment.distributeKey", "search.moments".
void RegisterMomentHandlers(Server& server, HostDeps& deps);

// The record of one stored post as "moment.timeline" and "search.moments" answer it, with its
// media, comments and likes read from the store.
Result<nlohmann::ordered_json> MomentPostRecord(const Context& ctx, store::Store& store,
                                                const store::MomentPost& post);

}  // namespace norvalet::rpc

// The readers of the routes' JSON replies, one per reply shape. The routes use them on what the
// server answers; they are declared here so that they can be driven without a server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/transport/routes.h"
#include "core/transport/routes_json.h"

namespace norvalet::transport::detail {

struct KeyAccess {
  bool allowed = false;
  int64_t epoch_id = 0;
};

Status ParsePrekey(const Json& j, PrekeyDTO& out);
Status ParseDevice(const Json& j, DeviceDTO& out);
Status ParseDirectory(const Json& j, DirectoryDTO& out);
Status ParseOwnDevice(const Json& j, OwnDeviceDTO& out);
Status ParseOwnDevices(const Json& j, std::vector<OwnDeviceDTO>& out);
Status ParseUpdateCertificate(const Json& j, UpdateOwnDeviceCertificateResponse& out);
Status ParseGroupOp(const Json& j, GroupOpDTO& out);
Status ParseGroupOps(const Json& j, GroupOpsResponse& out);
Status ParseExpiresIn(const Json& j, int64_t& out);
Status ParsePost(const Json& j, MomentPostDTO& out);
Status ParseTimeline(const Json& j, std::vector<MomentPostDTO>& out);
Status ParseComment(const Json& j, MomentCommentDTO& out);
Status ParseLike(const Json& j, MomentLikeDTO& out);
Status ParseInteractions(const Json& j, MomentInteractionsDTO& out);
Status ParseKeyAccess(const Json& j, KeyAccess& out);
Status ParseSyncItem(const Json& j, SyncItemDTO& out);
Status ParseSyncPage(const Json& j, SyncPageDTO& out);

// The list under key of a check reply, which must be there: an absent or null list fails with
// missing (a plain error), an empty one is an answer.
Result<std::vector<std::string>> RequiredTextList(const Json& j, const char* key,
                                                  const ErrorKind& missing);
// The blob of a taken link-session reply; it must be there.
Result<std::optional<Bytes>> DecodeLinkBlob(const Json& j);
// The stored item of a "rev_stale" conflict reply; it must be there.
Result<SyncItemDTO> DecodeSyncConflict(const Json& j);

}  // namespace norvalet::transport::detail

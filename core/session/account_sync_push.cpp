// The push of one item with its conflict retries, and the wake-ups between the account's
// devices that follow every accepted push.
#include <utility>
#include <vector>

#include "core/base/codec.h"
#include "core/base/log.h"
#include "core/e2ee/ids.h"
#include "core/payload/payload.h"
#include "core/session/account_sync.h"
#include "core/session/account_sync_crypt.h"
#include "core/session/client.h"
#include "core/session/connection.h"
#include "core/session/directory.h"
#include "core/session/errors.h"
#include "core/session/send.h"
#include "core/store/store.h"
#include "core/transport/routes.h"
#include "core/wire/header.h"

namespace norvalet::session {

Status AccountSync::PushSyncItem(const Context& ctx, store::SyncItemState state) {
  IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);
  transport::RestClient* api = core_.api();
  if (!api) return Fail(kErrNoServer);
  const std::string item_hex = HexEncode(state.item_id);
  for (int conflicts = 0; conflicts < kSyncPushAttempts;) {
    ASSIGN_OR_RETURN(Bytes json, store::EncodeSyncPayload(state.payload));
    ASSIGN_OR_RETURN(Bytes sealed, SyncCrypt(state.domain, state.rev, json, SyncCryptMode::kSeal,
                                             id->ADK, state.item_id));
    ASSIGN_OR_RETURN(transport::SyncPutResult answer,
                     transport::PutSyncItem(*api, ctx, static_cast<int>(state.domain), state.rev,
                                            sealed, state.item_id));
    Result<Bytes> answered_id = HexDecode(answer.item.item_id, HexCase::kEither);
    if (answer.item.domain != static_cast<int>(state.domain) || !answered_id ||
        HexEncode(*answered_id) != item_hex) {
      return Fail(kErrSyncOtherItem);
    }
    if (answer.conflict) {
      ASSIGN_OR_RETURN(store::SyncItemState current, OpenServerSyncItem(answer.item, id->ADK));
      ASSIGN_OR_RETURN(store::SyncMergeResult merged,
                       core_.store().sync().MergeRemoteSyncItem(ctx, std::move(current)));
      if (merged.applied) AccountSyncChanged(state.domain);
      state = std::move(merged.state);
      if (!state.dirty) break;  // the server already holds everything this device had
      ++conflicts;
      continue;
    }
    if (answer.item.rev != state.rev) return Fail(kErrSyncRevMismatch);
    RETURN_IF_ERROR(
        core_.store().sync().MarkSyncItemPushed(ctx, sealed, answer.item.updated_at, state));
    RingSyncBump(ctx);
    return Ok();
  }
  if (state.dirty) return Fail(kErrSyncConflictLimit);
  RingSyncBump(ctx);
  return Ok();
}

void AccountSync::HandleSyncBump(const Context& ctx, const ID16& sender) {
  IdentityPtr id = core_.Identity();
  if (!id || sender != id->UserID) return;
  StartAccountSync(ctx);
}

void AccountSync::RingSyncBump(const Context& ctx) {
  if (!owner_.connection().Current()) return;
  IdentityPtr id = core_.Identity();
  if (!id) return;
  Result<VerifiedPeer> own = owner_.directory().RefreshPeer(ctx, id->UserID);
  if (!own) {
    log::Debug("读取门铃目标失败", {{"err", own.error()}});
    return;
  }
  std::vector<VerifiedDevice> others;
  for (const VerifiedDevice& d : own->Devices) {
    if (d.DeviceID != id->DeviceID) others.push_back(d);
  }
  if (others.empty()) return;

  DeliverRequest req;
  req.payload.t = std::string(payload::kKindSyncBump);
  req.conv_id = e2ee::ConversationID(id->UserID, id->UserID);
  req.peer_user_id = id->UserID;
  req.devices = std::move(others);
  req.msg_class = wire::kClassTransient;
  if (Result<ID16> sent = owner_.sender().Deliver(ctx, std::move(req)); !sent) {
    log::Debug("同步门铃发送失败，等待周期补拉", {{"err", sent.error()}});
  }
}

}  // namespace norvalet::session

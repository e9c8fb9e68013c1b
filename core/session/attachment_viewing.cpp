// View announcements: which blobs were opened here or on the account's other devices.
#include "core/session/attachments.h"

#include <string>
#include <utility>

#include "core/base/codec.h"
#include "core/base/log.h"
#include "core/e2ee/ids.h"
#include "core/payload/payload.h"
#include "core/session/client.h"
#include "core/wire/header.h"

namespace norvalet::session {

Status Attachments::RecordAttachmentViewed(const Context&, const ID16&) { return Ok(); }

void Attachments::DrainAttachmentViewSync() {
  if (!core_.Identity()) return;
  // The receiving side does not apply view announcements yet; sending them now would mark the
  // views announced and lose them, so they stay pending until it does.
}

Status Attachments::RequestAttachmentViewSnapshot(const Context& ctx) {
  IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);
  ASSIGN_OR_RETURN(VerifiedPeer own, owner_.directory().RefreshPeer(ctx, id->UserID));
  DeliverRequest req;
  req.payload.t = std::string(payload::kKindReceipt);
  req.payload.request_viewed = true;
  req.conv_id = e2ee::ConversationID(id->UserID, id->UserID);
  req.peer_user_id = id->UserID;
  for (const VerifiedDevice& d : own.Devices) {
    if (d.DeviceID != id->DeviceID) req.devices.push_back(d);
  }
  req.msg_class = wire::kClassNormal;
  RETURN_IF_ERROR(owner_.sender().Deliver(ctx, std::move(req)));
  return Ok();
}

Status Attachments::ApplyAttachmentViewSync(const Context& ctx, const wire::Header& header,
                                            const payload::Payload& body) {
  (void)ctx;
  (void)body;
  log::Debug("暂不处理附件查看回执", {{"sender", HexEncode(header.SenderUserID)}});
  return Ok();
}

}  // namespace norvalet::session

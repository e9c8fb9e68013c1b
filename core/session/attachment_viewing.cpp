// View announcements: which blobs were opened here or on the account's other devices.
//
// A device announces the blobs opened on it (and those it learnt of from its other devices) to
// the account's own other devices with a sealed "receipt" in the note-to-self conversation, and
// a device that connects asks them for a snapshot. Receipts go to own devices only: every run
// fetches the own directory afresh and goes on only when its identity keys are this device's,
// so a server cannot slip in a device that learns what the user opened. A view is marked
// announced only after the receipt that carries it was handed to the sender (which keeps it in
// the control outbox until the server accepts it); whatever a run could not send stays pending
// for the next one. Received receipts are applied once each, by message ID, in one transaction.
#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/base/codec.h"
#include "core/base/log.h"
#include "core/e2ee/ids.h"
#include "core/payload/payload.h"
#include "core/session/attachments.h"
#include "core/session/client.h"
#include "core/session/directory.h"
#include "core/session/errors.h"
#include "core/session/log_ids.h"
#include "core/session/send.h"
#include "core/store/store.h"
#include "core/wire/header.h"

namespace norvalet::session {
namespace {

constexpr size_t kMaxViewsPerReceipt = 100;
constexpr std::chrono::seconds kAnnouncementTime(20);

// The own directory entry fetched afresh; none when its identity keys are not this device's.
Result<std::optional<VerifiedPeer>> FreshOwnDirectory(Client& owner, const Context& ctx,
                                                     const Identity& id) {
  owner.directory().InvalidatePeerCache(id.UserID);
  Result<VerifiedPeer> own = owner.directory().RefreshPeer(ctx, id.UserID);
  if (!own) {
    if (own.error().Is(PeerDirectory::kErrOwnIdentityMismatch)) {
      return std::optional<VerifiedPeer>();
    }
    return Fail(own.error());
  }
  if (own->IKSigPub != id.IKSig.pub || own->IKDhPub != id.IKDh.pub) {
    return std::optional<VerifiedPeer>();
  }
  return std::optional<VerifiedPeer>(std::move(*own));
}

std::vector<VerifiedDevice> OtherDevices(const VerifiedPeer& own, const Identity& id) {
  std::vector<VerifiedDevice> out;
  for (const VerifiedDevice& d : own.Devices) {
    if (d.DeviceID != id.DeviceID) out.push_back(d);
  }
  return out;
}

// A receipt to the account's other devices; the caller fills in the body's one field.
DeliverRequest ViewReceipt(const Identity& id, std::vector<VerifiedDevice> targets) {
  DeliverRequest req;
  req.payload.t = std::string(payload::kKindReceipt);
  req.conv_id = e2ee::ConversationID(id.UserID, id.UserID);
  req.peer_user_id = id.UserID;
  req.devices = std::move(targets);
  req.msg_class = wire::kClassNormal;
  req.push = false;
  return req;
}

bool HasGroupExtension(const wire::Header& header) {
  for (const wire::TLV& tlv : header.Ext) {
    if (tlv.Type == wire::kExtGroupEpoch && !tlv.Value.empty()) return true;
  }
  return false;
}

// The blobs of a well-formed receipt in its order, or none when its shape is not one of the
// two forms or an entry is bad or repeated.
std::optional<std::vector<ID16>> ReceiptBlobs(const payload::Payload& body) {
  const size_t count = body.viewed_blobs ? body.viewed_blobs->size() : 0;
  if (body.request_viewed.has_value()) {
    if (count != 0) return std::nullopt;
  } else if (count < 1 || count > kMaxViewsPerReceipt) {
    return std::nullopt;
  }
  std::vector<ID16> blobs;
  std::set<ID16> seen;
  for (size_t i = 0; i < count; ++i) {
    Result<ID16> blob = HexDecodeFixed<16>((*body.viewed_blobs)[i], HexCase::kEither);
    if (!blob || !seen.insert(*blob).second) return std::nullopt;
    blobs.push_back(*blob);
  }
  return blobs;
}

}  // namespace

Status Attachments::RecordAttachmentViewed(const Context& ctx, const ID16& blob_id) {
  ASSIGN_OR_RETURN(std::optional<store::Attachment> row,
                   core_.store().attachments().Attachment(ctx, blob_id));
  if (!row || row->state != store::AttachmentState::kReady || !row->local_path ||
      row->local_path->empty()) {
    return Ok();
  }
  RETURN_IF_ERROR(core_.store().attachments().RecordLocalAttachmentView(ctx, blob_id));
  owner_.Go([this] { DrainAttachmentViewSync(); });
  return Ok();
}

void Attachments::DrainAttachmentViewSync() {
  std::lock_guard lock(view_mu_);
  auto [ctx, cancel] = WithTimeout(owner_.life(), kAnnouncementTime);
  AnnounceViews(ctx);
  cancel();
}

void Attachments::AnnounceViews(const Context& ctx) {
  IdentityPtr id = core_.Identity();
  if (!id) return;
  Result<std::optional<VerifiedPeer>> own = FreshOwnDirectory(owner_, ctx, *id);
  if (!own || !*own) return;
  const std::vector<VerifiedDevice> targets = OtherDevices(**own, *id);
  if (targets.empty()) return;

  store::AttachmentTable& table = core_.store().attachments();
  for (;;) {
    Result<std::vector<ID16>> pending = table.PendingAttachmentViews(ctx, kMaxViewsPerReceipt);
    if (!pending || pending->empty()) return;
    DeliverRequest req = ViewReceipt(*id, targets);
    std::vector<std::string> hex;
    hex.reserve(pending->size());
    for (const ID16& blob : *pending) hex.push_back(HexEncode(blob));
    req.payload.viewed_blobs = std::move(hex);
    if (!owner_.sender().Deliver(ctx, std::move(req))) return;
    if (!table.MarkAttachmentViewsAnnounced(ctx, *pending)) return;
  }
}

Status Attachments::RequestAttachmentViewSnapshot(const Context& ctx) {
  IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);
  ASSIGN_OR_RETURN(std::optional<VerifiedPeer> own, FreshOwnDirectory(owner_, ctx, *id));
  if (!own) return Ok();
  std::vector<VerifiedDevice> targets = OtherDevices(*own, *id);
  if (targets.empty()) return Ok();
  DeliverRequest req = ViewReceipt(*id, std::move(targets));
  req.payload.request_viewed = true;
  RETURN_IF_ERROR(owner_.sender().Deliver(ctx, std::move(req)));
  return Ok();
}

Status Attachments::ApplyAttachmentViewSync(const Context& ctx, const wire::Header& header,
                                            const payload::Payload& body) {
  IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);

  if (header.Class != wire::kClassNormal || header.SenderUserID != id->UserID ||
      header.SenderDeviceID == id->DeviceID ||
      header.ConversationID != e2ee::ConversationID(id->UserID, id->UserID) ||
      HasGroupExtension(header) || !body.up_to.empty()) {
    log::Warn("拒绝附件查看回执头", {{"class", static_cast<int>(header.Class)},
                                     {"senderUser", ShortId(header.SenderUserID)},
                                     {"senderDevice", ShortId(header.SenderDeviceID)},
                                     {"selfDevice", ShortId(id->DeviceID)}});
    return Ok();
  }
  const std::optional<std::vector<ID16>> blobs = ReceiptBlobs(body);
  if (!blobs) return Ok();

  ASSIGN_OR_RETURN(std::optional<VerifiedPeer> own, FreshOwnDirectory(owner_, ctx, *id));
  if (!own) {
    log::Warn("拒绝附件查看回执身份目录", {{"senderDevice", ShortId(header.SenderDeviceID)}});
    return Ok();
  }
  const bool known = std::any_of(own->Devices.begin(), own->Devices.end(),
                                 [&](const VerifiedDevice& d) {
                                   return d.DeviceID == header.SenderDeviceID;
                                 });
  if (!known) {
    log::Warn("拒绝附件查看回执未知设备", {{"senderDevice", ShortId(header.SenderDeviceID)}});
    return Ok();
  }

  const bool snapshot = body.request_viewed.value_or(false);
  ASSIGN_OR_RETURN(bool applied, core_.store().attachments().ApplyRemoteAttachmentViews(
                                     ctx, header.MessageID, *blobs, snapshot));
  if (!applied) return Ok();
  if (snapshot) owner_.Go([this] { DrainAttachmentViewSync(); });
  core_.NotifyChanged("attachment");
  if (!blobs->empty()) StartAttachmentTiering(ctx);
  return Ok();
}

}  // namespace norvalet::session

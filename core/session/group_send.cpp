// Group messages: every send first syncs and verifies the chain, then encrypts for the verified
// devices of the members of the epoch it saw, and binds the message to that epoch and roster.
#include <fmt/format.h>

#include <filesystem>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

#include "core/base/codec.h"
#include "core/base/text.h"
#include "core/e2ee/roster_hash.h"
#include "core/keystore/keystore.h"
#include "core/payload/payload.h"
#include "core/session/attachments.h"
#include "core/session/client.h"
#include "core/session/directory.h"
#include "core/session/errors.h"
#include "core/session/groups.h"
#include "core/session/image_codec.h"
#include "core/session/send.h"
#include "core/store/store.h"
#include "core/transport/blobs.h"
#include "core/transport/rest_client.h"
#include "core/transport/routes.h"
#include "core/wire/envelope.h"
#include "core/wire/frames.h"
#include "core/wire/header.h"

namespace norvalet::session {
namespace {

// The bound of the envelope's key wraps.
constexpr size_t kMaxGroupTargets = 256;
// SendGroupImages accepts one to nine paths and checks the count before it uploads the first.
constexpr size_t kMaxGroupImages = 9;

// Best effort: the error_code overload keeps a failing delete from throwing, and the code is
// dropped, so callers still report the send error that brought them here.
void RemoveCopy(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// Undoes the local copies of a batch that is not going out. The uploaded blobs are not touched
// here.
void RemoveCopies(const std::vector<UploadedAttachment>& uploads) {
  for (const UploadedAttachment& u : uploads) RemoveCopy(u.local_path);
}

}  // namespace

// The common path of the senders below and of the group name broadcast. A return before the
// Deliver call means no message was handed over, though the sync may already have stored new chain
// operations.
Result<ID16> Groups::SendToGroupPrepared(const Context& ctx, const payload::Payload& body,
                                         bool push, const std::optional<ID16>& preset_msg_id,
                                         const ID16& conv_id) {
  IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);
  ASSIGN_OR_RETURN(GroupStatus status, SyncGroup(ctx, conv_id));
  // Passing this check guarantees that the state has an epoch, which the dereference further down
  // relies on.
  RETURN_IF_ERROR(RequireHealthyGroup(status, id->UserID));

  // roster lists all distinct devices of the members, this one included, because the hash covers
  // them; targets lists those that need a key wrap.
  std::vector<e2ee::RosterMember> roster;
  std::vector<VerifiedDevice> targets;
  std::map<ID16, ID16> owner_of;  // device ID -> the member it was first seen under
  for (const ID16& user : SortedGroupUsers(status.state)) {
    auto peer = owner_.directory().RefreshPeer(ctx, user);
    // One member whose devices cannot be refreshed fails the whole send, so a message never goes
    // out to just a part of the group.
    if (!peer) return Fail(Wrap("取群成员设备", peer.error()));
    for (const VerifiedDevice& device : peer->Devices) {
      // emplace keeps an existing entry. A device ID repeated under the same member is skipped and
      // counts once in roster and targets; the same ID under two members fails the send, since the
      // roster would name two owners for it.
      auto [it, fresh] = owner_of.emplace(device.DeviceID, user);
      if (!fresh) {
        if (it->second != user) return Fail(Error("不同群成员使用相同设备 ID"));
        continue;
      }
      roster.push_back(e2ee::RosterMember{user, device.DeviceID});
      // Both IDs must match, so the other devices of the own account stay targets like those of
      // any member.
      if (user == id->UserID && device.DeviceID == id->DeviceID) continue;
      targets.push_back(device);
    }
  }
  // This device is not counted: a roster of 257 devices that includes it gives 256 targets and
  // still passes.
  if (targets.size() > kMaxGroupTargets) {
    return Fail(Error(
        fmt::format("群规模超限：收件设备 {} 台，上限 {}", targets.size(), kMaxGroupTargets)));
  }

  const uint32_t epoch = *status.state.epoch;
  const auto roster_hash = e2ee::RosterHash(epoch, roster);
  // Four bytes, big-endian, so epoch 1 becomes 00 00 00 01. HeaderEpoch in groups.cpp skips a
  // value of any other length.
  Bytes epoch_bytes(4);
  PutU32BE(epoch_bytes.data(), epoch);

  DeliverRequest req;
  req.payload = body;
  req.conv_id = conv_id;
  // A group of this one device is a note to self: Deliver stores a chat message as sent and
  // sends nothing.
  if (targets.empty() && roster.size() == 1 && roster[0].user_id == id->UserID &&
      roster[0].device_id == id->DeviceID) {
    // The roster test in the condition is needed because targets is also empty when the directory
    // lists no devices at all, and that case is not a note to self.
    req.peer_user_id = id->UserID;
  }
  // targets is moved away here, so the size and emptiness checks have to come before this line.
  req.devices = std::move(targets);
  req.msg_class = wire::kClassNormal;
  req.push = push;
  req.msg_id = preset_msg_id;
  req.ext.push_back(wire::TLV{wire::kExtGroupEpoch, std::move(epoch_bytes)});
  req.ext.push_back(wire::TLV{wire::kExtRosterHash, ToBytes(ByteView(roster_hash))});
  return owner_.sender().Deliver(ctx, std::move(req));
}

// No local file is made on this path, so a failure needs no cleanup and the result is returned as
// it is.
Result<ID16> Groups::SendGroupTextWith(const Context& ctx, std::string_view text,
                                       const std::optional<payload::Quote>& quote,
                                       const std::vector<std::string>& mentions,
                                       const ID16& conv_id) {
  payload::Payload body;
  body.t = std::string(payload::kKindText);
  body.b = std::string(text);
  body.quote = quote;
  body.mentions = mentions;
  return SendToGroupPrepared(ctx, body, /*push=*/true, std::nullopt, conv_id);
}

// The send is the dividing line. If it fails, the local copy is removed and the plain error
// returned; if a later step fails, the message is already out, so the copy stays and the error
// carries the message ID.
Result<ID16> Groups::SendGroupAttachment(const Context& ctx, const std::filesystem::path& path,
                                         std::string_view kind, std::string_view caption,
                                         const ID16& conv_id, bool originals) {
  // Voice clips are refused here too; they go through SendGroupVoice, which needs a duration.
  if (kind != payload::kKindImage && kind != payload::kKindFile) {
    return Fail(Error(fmt::format("session: 群附件类型不支持 {}", Quote(kind))));
  }
  // SendToGroupPrepared checks this again, but only after the upload; checking first saves a
  // pointless transfer.
  if (!core_.Identity()) return Fail(kErrNoIdentity);
  // The probe of the content decides, not kind, so an "image" that cannot be probed is uploaded as
  // plain bytes.
  const bool as_image = ProbeImage(path).has_value();
  ASSIGN_OR_RETURN(UploadedAttachment upload,
                   owner_.attachments().UploadOne(ctx, path, transport::BlobKindAttachment,
                                                  as_image, originals));
  // A file's copy ends up under its own name, so from here on local is the path to store or
  // delete, not upload.local_path.
  const std::filesystem::path local =
      owner_.attachments().NameLocalCopy(kind, upload.local_path, upload.descriptor.name);

  payload::Payload body;
  body.t = std::string(kind);
  body.b = std::string(caption);
  body.att.push_back(upload.descriptor);
  auto sent = SendToGroupPrepared(ctx, body, /*push=*/true, std::nullopt, conv_id);
  if (!sent) {
    RemoveCopy(local);
    return Fail(sent.error());
  }
  const ID16 msg_id = *sent;
  if (auto st = owner_.attachments().RegisterAttachments(ctx, body, msg_id, conv_id); !st) {
    return Fail(CommittedMessageError(msg_id, st.error()));
  }
  auto blob_id = HexDecodeFixed<16>(upload.descriptor.blob_id);
  if (!blob_id) return Fail(CommittedMessageError(msg_id, blob_id.error()));
  if (auto st = core_.store().attachments().SetAttachmentState(
          ctx, *blob_id, store::AttachmentState::kReady, local.string(), std::nullopt);
      !st) {
    return Fail(CommittedMessageError(msg_id, st.error()));
  }
  // Sent after the state and path are stored, so a listener that reloads on it finds the
  // attachment ready.
  core_.NotifyChanged("attachment", HexEncode(conv_id));
  return msg_id;
}

// The order of paths is kept: it becomes the order of the uploads and of body.att.
Result<ID16> Groups::SendGroupImages(const Context& ctx,
                                     const std::vector<std::filesystem::path>& paths,
                                     bool originals, const ID16& conv_id) {
  if (paths.empty() || paths.size() > kMaxGroupImages) {
    return Fail(Error(
        fmt::format("session: 一次最多发 {} 个附件，给了 {} 个", kMaxGroupImages, paths.size())));
  }
  if (!core_.Identity()) return Fail(kErrNoIdentity);
  std::vector<UploadedAttachment> uploads;
  for (const std::filesystem::path& path : paths) {
    const bool as_image = ProbeImage(path).has_value();
    auto upload = owner_.attachments().UploadOne(ctx, path, transport::BlobKindAttachment, as_image,
                                                 originals);
    if (!upload) {
      // The failing path has no entry in uploads, so this removes the copies of the paths before
      // it.
      RemoveCopies(uploads);
      return Fail(upload.error());
    }
    uploads.push_back(std::move(*upload));
  }

  payload::Payload body;
  body.t = std::string(payload::kKindImage);
  for (const UploadedAttachment& u : uploads) body.att.push_back(u.descriptor);
  auto sent = SendToGroupPrepared(ctx, body, /*push=*/true, std::nullopt, conv_id);
  if (!sent) {
    RemoveCopies(uploads);
    return Fail(sent.error());
  }
  const ID16 msg_id = *sent;
  if (auto st = owner_.attachments().RegisterAttachments(ctx, body, msg_id, conv_id); !st) {
    return Fail(CommittedMessageError(msg_id, st.error()));
  }
  for (const UploadedAttachment& u : uploads) {
    auto blob_id = HexDecodeFixed<16>(u.descriptor.blob_id);
    // Returning here leaves the images before this one ready and the later ones in the state
    // registration gave them.
    if (!blob_id) return Fail(CommittedMessageError(msg_id, blob_id.error()));
    if (auto st = core_.store().attachments().SetAttachmentState(
            ctx, *blob_id, store::AttachmentState::kReady, u.local_path.string(), std::nullopt);
        !st) {
      return Fail(CommittedMessageError(msg_id, st.error()));
    }
  }
  core_.NotifyChanged("attachment", HexEncode(conv_id));
  return msg_id;
}

// Works like SendGroupAttachment, but the copy is not renamed, so upload.local_path stays valid
// throughout.
Result<ID16> Groups::SendGroupVoice(const Context& ctx, const std::filesystem::path& path,
                                    int64_t duration_ms, ByteView waveform, const ID16& conv_id) {
  if (duration_ms <= 0) return Fail(Error("session: 语音时长必须为正"));
  if (!core_.Identity()) return Fail(kErrNoIdentity);
  ASSIGN_OR_RETURN(
      UploadedAttachment upload,
      owner_.attachments().UploadOne(ctx, path, transport::BlobKindAttachment, /*as_image=*/false,
                                     /*originals=*/false));
  // Duration and waveform must be set before the descriptor is copied into the body, or the
  // receivers would not get them. An empty waveform leaves its field unset.
  upload.descriptor.dur_ms = duration_ms;
  if (!waveform.empty()) upload.descriptor.waveform = Base64Encode(waveform);

  payload::Payload body;
  body.t = std::string(payload::kKindVoice);
  body.att.push_back(upload.descriptor);
  auto sent = SendToGroupPrepared(ctx, body, /*push=*/true, std::nullopt, conv_id);
  if (!sent) {
    RemoveCopy(upload.local_path);
    return Fail(sent.error());
  }
  const ID16 msg_id = *sent;
  if (auto st = owner_.attachments().RegisterAttachments(ctx, body, msg_id, conv_id); !st) {
    return Fail(CommittedMessageError(msg_id, st.error()));
  }
  auto blob_id = HexDecodeFixed<16>(upload.descriptor.blob_id);
  if (!blob_id) return Fail(CommittedMessageError(msg_id, blob_id.error()));
  if (auto st = core_.store().attachments().SetAttachmentState(
          ctx, *blob_id, store::AttachmentState::kReady, upload.local_path.string(), std::nullopt);
      !st) {
    return Fail(CommittedMessageError(msg_id, st.error()));
  }
  core_.NotifyChanged("attachment", HexEncode(conv_id));
  return msg_id;
}

}  // namespace norvalet::session

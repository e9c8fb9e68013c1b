// Publishing and clearing the own avatar and cover, telling every contact and own device with a
// "profile" control message, and the snapshot a new contact is owed.
//
// A publish holds the profile lock from the upload to the last message sent, so that change
// times, commits and messages of one session never interleave. Once the commit stands, the
// publish has succeeded: messages that cannot go out are only logged, receivers catch up through
// later changes, snapshots and their own refresh.
#include <fmt/format.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/codec.h"
#include "core/base/log.h"
#include "core/e2ee/blob_file.h"
#include "core/e2ee/ids.h"
#include "core/payload/payload.h"
#include "core/session/attachments.h"
#include "core/session/client.h"
#include "core/session/connection.h"
#include "core/session/directory.h"
#include "core/session/errors.h"
#include "core/session/profile_images.h"
#include "core/session/profiles.h"
#include "core/session/send.h"
#include "core/store/store.h"
#include "core/transport/blobs.h"
#include "core/transport/websocket.h"

namespace norvalet::session {
namespace {

namespace fs = std::filesystem;
using OrderedJson = nlohmann::ordered_json;

// Counted after the sending device is left out. One device more fails the whole send for that
// user; the list is never cut short.
constexpr size_t kMaxProfileRecipients = 256;

// The inner object of a profile message, in the order of the format: v, avatar, cover,
// avatarCleared, coverCleared, changedAt.
Result<std::string> InnerProfileJson(const payload::Payload& body) {
  // ordered_json writes keys in the order they are inserted; a plain nlohmann object would sort
  // them and break the order of the format.
  OrderedJson o;
  o["v"] = body.v;
  auto put = [&o](const char* key, const std::optional<payload::Attachment>& desc) -> Status {
    if (!desc) return Ok();
    ASSIGN_OR_RETURN(Bytes encoded, desc->Encode());
    // Parsed back from its encoded bytes so that it nests as an object and not as a quoted string;
    // an absent image leaves the key out altogether.
    o[key] = OrderedJson::parse(encoded.begin(), encoded.end());
    return Ok();
  };
  RETURN_IF_ERROR(put("avatar", body.avatar));
  RETURN_IF_ERROR(put("cover", body.cover));
  if (body.avatar_cleared.value_or(false)) o["avatarCleared"] = true;
  if (body.cover_cleared.value_or(false)) o["coverCleared"] = true;
  o["changedAt"] = body.changed_at;
  return o.dump();
}

}  // namespace

// Sets exactly one of the four image fields: the kind picks avatar or otherwise cover, and an
// empty descriptor means cleared. A descriptor that does not parse gives nullopt and not a cleared
// flag, which would announce a removal that never happened; SendProfileTo turns nullopt into an
// error.
std::optional<payload::Payload> ProfilePayload(const store::ProfileAsset& record) {
  payload::Payload body;
  body.t = std::string(payload::kKindProfile);
  body.v = 1;
  body.changed_at = record.changed_at;
  std::optional<payload::Attachment> desc;
  if (!record.descriptor.empty()) {
    auto parsed = payload::ParseAttachment(record.descriptor);
    if (!parsed) return std::nullopt;
    desc = std::move(*parsed);
  }
  if (record.kind == kProfileAvatar) {
    if (desc) {
      body.avatar = std::move(desc);
    } else {
      body.avatar_cleared = true;
    }
  } else if (desc) {
    body.cover = std::move(desc);
  } else {
    body.cover_cleared = true;
  }
  return body;
}

// Wraps the message twice: the inner JSON becomes the field b of an outer payload of the same
// type, and that is sealed for the given devices. The one value of now serves both the message id
// and the sending time, so the two agree.
Result<Bytes> SealProfileEnvelope(const Identity& id, Random& random, Clock::TimePoint now,
                                  std::span<const VerifiedDevice> devices,
                                  const payload::Payload& body, const ID16& recipient) {
  ASSIGN_OR_RETURN(std::string inner, InnerProfileJson(body));
  payload::Payload outer;
  outer.t = std::string(payload::kKindProfile);
  outer.b = std::move(inner);
  ASSIGN_OR_RETURN(Bytes encoded, outer.Encode());
  EnvelopeFields fields;
  ASSIGN_OR_RETURN(fields.msg_id, e2ee::NewMessageID(now, random));
  fields.conv_id = e2ee::ConversationID(id.UserID, recipient);
  fields.msg_class = wire::kClassNormal;
  fields.sent_at_ms = UnixMillis(now);
  return SealEnvelope(id, random, fields, encoded, devices);
}

Status Profiles::PublishAvatar(const Context& ctx, const std::filesystem::path& path) {
  ASSIGN_OR_RETURN(Bytes source, ReadProfileSource(path, kMaxProfileSourceBytes));
  ASSIGN_OR_RETURN(Bytes avatar, NormalizeAvatar(source));
  return PublishProfile(ctx, kProfileAvatar, avatar);
}

Status Profiles::PublishCover(const Context& ctx, const std::filesystem::path& path) {
  ASSIGN_OR_RETURN(Bytes source, ReadProfileSource(path, kMaxProfileSourceBytes));
  ASSIGN_OR_RETURN(Bytes cover, PrepareCover(source));
  return PublishProfile(ctx, kProfileCover, cover);
}

// The image passes the strict check, then is sealed, uploaded, committed and announced, in that
// order: neither the record nor a message may name a blob that is not yet uploaded. A failure up
// to the commit returns its error with nothing announced.
Status Profiles::PublishProfile(const Context& ctx, std::string_view kind, ByteView image) {
  RETURN_IF_ERROR(DecodeProfileImage(image, kind));
  const IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);
  ASSIGN_OR_RETURN(GateHold hold, LockProfiles(ctx));
  if (core_.api() == nullptr) return Fail(kErrNoServer);

  ASSIGN_OR_RETURN(fs::path plain_path, owner_.attachments().AttachmentTemp({}));
  // Armed as soon as the name is known, so the unencrypted copy is removed on every return below,
  // whatever step fails.
  const detail::RemoveOnExit plain{plain_path};
  ASSIGN_OR_RETURN(fs::path sealed_path, owner_.attachments().AttachmentTemp({}));
  const detail::RemoveOnExit sealed_file{sealed_path};
  // Replaced by a file made the same way (owner-only), so the name stays the temporary's.
  RETURN_IF_ERROR(WriteProfileAtomic(plain_path, image));
  ASSIGN_OR_RETURN(e2ee::SealedBlob sealed,
                   e2ee::SealFile(plain_path, sealed_path, e2ee::kBlobChunkSize, core_.random()));
  RETURN_IF_ERROR(
      UploadSealed(*core_.api(), ctx, sealed_path, sealed, transport::BlobKindProfile));

  payload::Attachment desc;
  desc.blob_id = HexEncode(sealed.BlobID);
  desc.key = Base64Encode(sealed.Key.view());
  desc.nonce_prefix = Base64Encode(sealed.NoncePrefix);
  desc.sha256 = Base64Encode(sealed.SHA256);
  desc.size = static_cast<int64_t>(image.size());
  desc.chunk_size = e2ee::kBlobChunkSize;
  desc.chunks = sealed.Chunks;
  if (kind == kProfileCover) desc.mime = "image/jpeg";
  ASSIGN_OR_RETURN(Bytes descriptor, desc.Encode());

  store::ProfileAsset record;
  record.user_id = id->UserID;
  record.kind = std::string(kind);
  record.blob_id = Bytes(sealed.BlobID.begin(), sealed.BlobID.end());
  record.descriptor = std::move(descriptor);
  // Asked for only after the upload and still under the lock, so that no other publish or clear
  // here can take a time or commit in between.
  ASSIGN_OR_RETURN(record.changed_at, NextProfileTime(ctx, kind, id->UserID));
  ASSIGN_OR_RETURN(store::ProfileCommit commit, CommitProfile(ctx, image, true, record));
  // A record that was not committed is no error, but it is not announced and no older blob is
  // deleted.
  if (!commit.committed) return Ok();
  BroadcastProfile(ctx, ProfilePayload(record));
  DeleteOldProfile(ctx, commit.dropped_blob_id);
  return Ok();
}

Status Profiles::ClearProfileAsset(const Context& ctx, std::string_view kind) {
  if (!IsProfileKind(kind)) return Fail(kErrProfileKind);
  const IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);
  ASSIGN_OR_RETURN(GateHold hold, LockProfiles(ctx));
  // With its descriptor left empty, ProfilePayload turns this record into a cleared message. The
  // change time places the clearing among the other changes.
  store::ProfileAsset record;
  record.user_id = id->UserID;
  record.kind = std::string(kind);
  ASSIGN_OR_RETURN(record.changed_at, NextProfileTime(ctx, kind, id->UserID));
  ASSIGN_OR_RETURN(store::ProfileCommit commit, CommitProfile(ctx, std::nullopt, true, record));
  if (!commit.committed) return Ok();
  BroadcastProfile(ctx, ProfilePayload(record));
  DeleteOldProfile(ctx, commit.dropped_blob_id);
  return Ok();
}

// PublishProfile and ClearProfileAsset call this while holding the profile lock; it takes none
// itself. A contact that fails is logged and passed over, and if the contact list cannot be read,
// the own devices are still told.
void Profiles::BroadcastProfile(const Context& ctx, const std::optional<payload::Payload>& body) {
  const IdentityPtr id = core_.Identity();
  if (!id) return;
  std::vector<store::Contact> contacts;
  if (auto listed = core_.store().contacts().Contacts(ctx); listed) {
    contacts = std::move(*listed);
  } else {
    log::Warn("读取资料图收件人失败", {{"err", listed.error()}});
  }
  for (const store::Contact& contact : contacts) {
    // The own user gets one separate message after the loop, so a contact row for it must not
    // cause a second.
    if (contact.user_id == id->UserID) continue;
    if (auto st = SendProfileTo(ctx, body, contact.user_id); !st) {
      log::Debug("资料图分发失败", {{"peer", ByteView(contact.user_id)}, {"err", st.error()}});
    }
  }
  if (auto st = SendProfileTo(ctx, body, id->UserID); !st) {
    log::Debug("资料图多设备同步失败", {{"err", st.error()}});
  }
}

Status Profiles::SendProfileSnapshot(const Context& ctx, const ID16& user_id) {
  const IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);
  if (user_id == id->UserID) return Ok();
  ASSIGN_OR_RETURN(GateHold hold, LockProfiles(ctx));
  for (std::string_view kind : {kProfileAvatar, kProfileCover}) {
    ASSIGN_OR_RETURN(std::optional<store::ProfileAsset> row,
                     core_.store().profile_assets().ProfileAsset(ctx, id->UserID, kind));
    // A change time of 0 counts as nothing to pass on. A cleared image with any other time is
    // sent, since a new contact is owed the clearing too.
    if (!row || row->changed_at == 0) continue;
    RETURN_IF_ERROR(SendProfileTo(ctx, ProfilePayload(*row), user_id));
  }
  return Ok();
}

Status Profiles::SendProfileTo(const Context& ctx, const std::optional<payload::Payload>& body,
                               const ID16& user_id) {
  if (!body) return Fail(kErrProfileDescriptor);
  const IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);
  ASSIGN_OR_RETURN(VerifiedPeer peer, owner_.directory().RefreshPeer(ctx, user_id));
  std::vector<VerifiedDevice> devices;
  devices.reserve(peer.Devices.size());
  for (VerifiedDevice& d : peer.Devices) {
    // Leaves out the sending device, which matters when user_id is the own user: with devices A
    // and B, A seals for B alone; with only A, the list is empty and the call succeeds without a
    // message.
    if (d.DeviceID != id->DeviceID) devices.push_back(std::move(d));
  }
  if (devices.empty()) return Ok();
  if (devices.size() > kMaxProfileRecipients) return Fail(kErrProfileTooManyDevices);
  ASSIGN_OR_RETURN(Bytes envelope, SealProfileEnvelope(*id, core_.random(), core_.clock().Now(),
                                                       devices, *body, user_id));
  // Refreshing the peer and sealing can take a while, so the context is checked again just before
  // anything goes out.
  RETURN_IF_ERROR(ctx.Check());
  const std::shared_ptr<transport::WsConnection> conn = owner_.connection().Current();
  if (!conn) return Fail(kErrProfileNeedsConnection);
  return conn->Send(envelope);
}

void Profiles::DeleteOldProfile(const Context& ctx, ByteView blob_id) {
  ID16 id{};
  // An id of any other length, empty included, means there is nothing to delete, and it would not
  // fit the copy below.
  if (blob_id.size() != id.size() || core_.api() == nullptr) return;
  std::copy(blob_id.begin(), blob_id.end(), id.begin());
  // The commit already stands, so a failed deletion is logged and does not fail the publish.
  if (auto st = transport::DeleteBlob(*core_.api(), ctx, id); !st) {
    log::Debug("清理更早资料图失败", {{"err", st.error()}});
  }
}

}  // namespace norvalet::session

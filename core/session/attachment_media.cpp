// Image batches and voice messages to a peer. Both upload everything first and deliver one
// message; nothing is sent when an upload fails, and every local copy the call made goes with
// it. Once the message is delivered it cannot be taken back, so a later failure (the rows, their
// states) comes back as a CommittedMessageError that still names the message.
#include <fmt/format.h>

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "core/base/codec.h"
#include "core/e2ee/ids.h"
#include "core/payload/payload.h"
#include "core/session/attachments.h"
#include "core/session/client.h"
#include "core/session/errors.h"
#include "core/session/groups.h"
#include "core/session/send.h"
#include "core/store/store.h"
#include "core/transport/blobs.h"
#include "core/wire/header.h"

namespace norvalet::session {
namespace {

// The bound of the message sender's attachments per message.
constexpr size_t kMaxImagesPerMessage = 9;

void RemoveCopies(const std::vector<UploadedAttachment>& uploads) {
  for (const UploadedAttachment& u : uploads) {
    std::error_code ec;
    std::filesystem::remove(u.local_path, ec);
  }
}

}  // namespace

Result<ID16> Attachments::SendUploaded(const Context& ctx, payload::Payload body,
                                       const ID16& peer,
                                       const std::vector<UploadedAttachment>& uploads) {
  const IdentityPtr id = core_.Identity();
  if (!id) {
    RemoveCopies(uploads);
    return Fail(kErrNoIdentity);
  }
  ASSIGN_OR_RETURN(const ID16 msg_id, DeliverMedia(ctx, body, peer, uploads));
  const ID16 conv_id = e2ee::ConversationID(id->UserID, peer);
  const Status recorded = RecordSentMedia(ctx, body, msg_id, conv_id, uploads);
  // Rows may have changed even when recording stopped half-way.
  core_.NotifyChanged("attachment", HexEncode(conv_id));
  if (!recorded) return Fail(recorded.error());
  return msg_id;
}

// Delivers body to the peer's devices (and the account's own others). The copies are removed
// when nothing went out.
Result<ID16> Attachments::DeliverMedia(const Context& ctx, payload::Payload body, const ID16& peer,
                                       const std::vector<UploadedAttachment>& uploads) {
  const IdentityPtr id = core_.Identity();
  if (!id) {
    RemoveCopies(uploads);
    return Fail(kErrNoIdentity);
  }
  auto targets = owner_.sender().EncryptionTargets(ctx, peer);
  if (!targets) {
    RemoveCopies(uploads);
    return Fail(targets.error());
  }
  DeliverRequest req;
  req.payload = std::move(body);
  req.conv_id = e2ee::ConversationID(id->UserID, peer);
  req.peer_user_id = peer;
  req.devices = std::move(*targets);
  req.msg_class = wire::kClassNormal;
  req.push = true;
  auto sent = owner_.sender().Deliver(ctx, std::move(req));
  if (!sent) RemoveCopies(uploads);
  return sent;
}

// Registers the delivered message's rows and marks each upload ready with its local copy.
Status Attachments::RecordSentMedia(const Context& ctx, const payload::Payload& body,
                                    const ID16& msg_id, const ID16& conv_id,
                                    const std::vector<UploadedAttachment>& uploads) {
  if (Status st = RegisterAttachments(ctx, body, msg_id, conv_id); !st) {
    return Fail(CommittedMessageError(msg_id, st.error()));
  }
  for (const UploadedAttachment& u : uploads) {
    auto blob_id = HexDecodeFixed<16>(u.descriptor.blob_id);
    if (!blob_id) return Fail(CommittedMessageError(msg_id, blob_id.error()));
    if (Status st = core_.store().attachments().SetAttachmentState(
            ctx, *blob_id, store::AttachmentState::kReady, u.local_path.string(), std::nullopt);
        !st) {
      return Fail(CommittedMessageError(msg_id, st.error()));
    }
  }
  return Ok();
}

Result<ID16> Attachments::SendImages(const Context& ctx,
                                     std::span<const std::filesystem::path> paths, bool originals,
                                     const ID16& peer) {
  if (paths.empty() || paths.size() > kMaxImagesPerMessage) {
    return Fail(Error(fmt::format("session: 一次最多发 {} 个附件，给了 {} 个", kMaxImagesPerMessage,
                                  paths.size())));
  }
  const IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);

  std::vector<UploadedAttachment> uploads;
  uploads.reserve(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    // A file that does not probe as a picture still goes, as a plain entry of the batch.
    auto upload =
        UploadOne(ctx, paths[i], transport::BlobKindAttachment, /*as_image=*/true, originals);
    if (!upload) {
      RemoveCopies(uploads);
      return Fail(Wrap(fmt::format("上传第 {} 张图片失败", i + 1), upload.error()));
    }
    uploads.push_back(std::move(*upload));
  }

  payload::Payload body;
  body.t = std::string(payload::kKindImage);
  for (const UploadedAttachment& u : uploads) body.att.push_back(u.descriptor);
  return SendUploaded(ctx, std::move(body), peer, uploads);
}

Result<ID16> Attachments::SendVoice(const Context& ctx, const std::filesystem::path& path,
                                    int64_t duration_ms, ByteView waveform, const ID16& peer) {
  if (duration_ms <= 0) return Fail(Error("session: 语音时长必须为正"));
  const IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);

  // A recording is never probed: a voice file that happens to decode as a picture stays voice.
  ASSIGN_OR_RETURN(UploadedAttachment upload,
                   UploadOne(ctx, path, transport::BlobKindAttachment, /*as_image=*/false,
                             /*originals=*/false));
  upload.descriptor.dur_ms = duration_ms;
  if (!waveform.empty()) upload.descriptor.waveform = Base64Encode(waveform);
  const std::vector<UploadedAttachment> uploads{std::move(upload)};

  payload::Payload body;
  body.t = std::string(payload::kKindVoice);
  body.att.push_back(uploads.front().descriptor);
  return SendUploaded(ctx, std::move(body), peer, uploads);
}

}  // namespace norvalet::session

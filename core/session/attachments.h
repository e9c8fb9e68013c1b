// Attachments: sealing and uploading files, downloading and opening them, readable names for
// "file" copies, the attachment rows of a message, the image batches and voice messages, the
// background tiering (thumbnails and automatic downloads) and the view announcements exchanged
// with the account's other devices. One class, one source file per area:
//   attachments.cpp         upload, sending one attachment, download, open, the transfer gate
//   attachment_media.cpp    image batches and voice messages
//   attachment_tiering.cpp  automatic downloads, the thumbnail queue and their options
//   attachment_viewing.cpp  view announcements, snapshot requests and received receipts
// The stateless helpers live beside it: image_codec.h (probing, re-encoding, thumbnails),
// attachment_names.h (readable names, file suffixes) and mime_types.h.
//
// Locks: each area's state and lock are grouped below under its file's name; the lock order is
// written in attachment_tiering.cpp. No lock of this class is held across a request or a store
// write, except the transfer gate and the view-announcement mutex, which order whole runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string_view>

#include "core/base/bytes.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/gate.h"
#include "core/paths/confined_folder.h"
#include "core/payload/payload.h"
#include "core/session/image_codec.h"

namespace norvalet::e2ee {
struct SealedBlob;
}  // namespace norvalet::e2ee
namespace norvalet::transport {
class RestClient;
}  // namespace norvalet::transport
namespace norvalet::wire {
class Header;
}  // namespace norvalet::wire
namespace norvalet::store {
struct Attachment;
}  // namespace norvalet::store
namespace norvalet::transport {
class RestClient;
}  // namespace norvalet::transport

namespace norvalet::session {

class Client;
class SessionCore;

// One uploaded attachment: the local decrypted copy and its descriptor.
struct UploadedAttachment {
  std::filesystem::path local_path;
  payload::Attachment descriptor;
};

// What a descriptor says about its sealed file, checked before anything is fetched or opened.
struct AttachmentKeys {
  FixedBytes<32> sha256{};
  FixedBytes<32> key{};
  FixedBytes<4> nonce_prefix{};
};
// Checks a descriptor's sizes and decodes its digest, key and nonce prefix.
Result<AttachmentKeys> AttachmentMaterial(const payload::Attachment& desc);

// A descriptor and the kind ("t") of the message that carries it.
struct StoredDescriptor {
  payload::Attachment descriptor;
  std::string kind;
};

// The size of the sealed file of a descriptor: header, plaintext and one tag per chunk.
int64_t SealedBlobSize(int64_t size, int64_t chunks);

// Uploads a sealed file as a blob of kind, from its start, read by offset so that it goes in
// segments.
Status UploadSealed(transport::RestClient& api, const Context& ctx,
                    const std::filesystem::path& sealed_path, const e2ee::SealedBlob& sealed,
                    int kind);

// Streams the blob into fd and closes it. A write past allowance bytes is refused unwritten with
// e2ee::kErrAttachmentSize, which ends the download (inside the server client's error): a server
// that sends more than was declared is cut off at once instead of filling the disk. A download
// failure and a close failure come back joined.
Status DownloadBlobInto(transport::RestClient& api, const Context& ctx, const ID16& blob_id,
                        paths::UniqueFd fd, int64_t allowance);

// Automatic-download options.
struct AutoDownloadSettings {
  bool viewed_elsewhere = true;
  bool file_downloads = true;
  int64_t maximum_file_bytes = 1 << 20;
};

class Attachments {
 public:
  // data_dir: the folder of the account's files; the store's folder when empty.
  Attachments(SessionCore& core, Client& owner, std::filesystem::path data_dir);
  Attachments(const Attachments&) = delete;
  Attachments& operator=(const Attachments&) = delete;

  // The data folder, or the store's folder when none was given.
  std::filesystem::path Root() const;

  // --- attachments.cpp: upload ---
  // Sends one attachment ("image", "file" or "voice") to a peer. Once the message is delivered,
  // a failure of the later bookkeeping comes back as a CommittedMessageError that names it.
  Result<ID16> SendAttachment(const Context& ctx, const std::filesystem::path& path,
                              std::string_view kind, std::string_view caption, bool originals,
                              const ID16& peer);
  Result<UploadedAttachment> UploadOne(const Context& ctx, const std::filesystem::path& path,
                                       int blob_kind, bool as_image, bool originals);
  // The thumbnail of an image, sealed and uploaded; none when the picture gives none.
  Result<std::optional<payload::Thumb>> UploadThumb(const Context& ctx,
                                                    const std::filesystem::path& path);
  // A new empty file named "norvalet-attachment-..." in dir (the cache folder when empty).
  Result<std::filesystem::path> AttachmentTemp(const std::filesystem::path& dir);
  std::filesystem::path NameLocalCopy(std::string_view kind, const std::filesystem::path& local,
                                      std::string_view name);
  Status RegisterAttachments(const Context& ctx, const payload::Payload& body, const ID16& msg_id,
                             const ID16& conv_id);

  // --- attachments.cpp: download ---
  // Takes the transfer gate and fetches the attachment (a pinned favorite goes its own way).
  Status FetchAttachment(const Context& ctx, const ID16& blob_id);
  // The fetch itself, for a caller that already holds the transfer gate.
  Status FetchAttachmentHeld(const Context& ctx, const ID16& blob_id);
  Status FetchAttachmentThumbnail(const Context& ctx, const ID16& blob_id);
  Result<StoredDescriptor> AttachmentDescriptor(const Context& ctx, const store::Attachment& row);
  // Downloads one sealed blob, opening it as it arrives, and names the decrypted copy in blobs
  // under its blob-ID name and suffix once the whole sealed file's digest and every chunk have
  // checked; answers its path. The checks and their errors are OpenAttachment's, in its order.
  Result<std::filesystem::path> DownloadAttachment(const Context& ctx, const ID16& blob_id,
                                                   const payload::Attachment& desc);
  // Checks and decrypts a sealed file into blobs under its blob-ID name and suffix.
  Result<std::filesystem::path> OpenAttachment(const std::filesystem::path& sealed,
                                               const ID16& blob_id,
                                               const payload::Attachment& desc);
  // The transfer gate: one attachment transfer at a time; the wait ends with ctx.
  Result<GateHold> LockAttachments(const Context& ctx);

  // --- attachment_media.cpp ---
  Result<ID16> SendImages(const Context& ctx, std::span<const std::filesystem::path> paths,
                          bool originals, const ID16& peer);
  Result<ID16> SendVoice(const Context& ctx, const std::filesystem::path& path, int64_t duration_ms,
                         ByteView waveform, const ID16& peer);

  // --- attachment_tiering.cpp ---
  void ConfigureAutomaticDownloads(bool include_files, int64_t maximum_file_bytes,
                                   bool viewed_elsewhere);
  AutoDownloadSettings AutoDownloads() const;
  Status DrainAttachmentQueue(const Context& ctx);
  Status DrainAutoAttachmentQueue(const Context& ctx);
  Status DrainThumbnailQueue(const Context& ctx);
  void ResetThumbnailFailures();
  // Starts the thumbnail drain and the automatic-download drain and returns at once.
  void StartAttachmentTiering(const Context& ctx);

  // --- attachment_viewing.cpp ---
  Status RecordAttachmentViewed(const Context& ctx, const ID16& blob_id);
  void DrainAttachmentViewSync();
  Status RequestAttachmentViewSnapshot(const Context& ctx);
  // A received view receipt (one that carries views or asks for them).
  Status ApplyAttachmentViewSync(const Context& ctx, const wire::Header& header,
                                 const payload::Payload& body);

 private:
  SessionCore& core_;
  Client& owner_;
  const std::filesystem::path data_dir_;

  // --- attachment_media.cpp ---
  // The last steps of every direct attachment send: delivers body (whose descriptors are the
  // uploads') to the peer, then records the rows and marks each upload ready with its copy, and
  // posts the change notice. When nothing went out the copies are removed; a failure after
  // delivery is a CommittedMessageError that names the message.
  Result<ID16> SendUploaded(const Context& ctx, payload::Payload body, const ID16& peer,
                            const std::vector<UploadedAttachment>& uploads);
  Result<ID16> DeliverMedia(const Context& ctx, payload::Payload body, const ID16& peer,
                            const std::vector<UploadedAttachment>& uploads);
  Status RecordSentMedia(const Context& ctx, const payload::Payload& body, const ID16& msg_id,
                         const ID16& conv_id, const std::vector<UploadedAttachment>& uploads);

  // --- attachments.cpp ---
  friend struct AttachmentSeam;
  // The image steps of an upload: the codec's, or a test's own.
  struct ImageSteps {
    std::function<Result<ImageProbe>(const std::filesystem::path&)> probe = ProbeImage;
    std::function<Result<std::optional<EncodedImage>>(const std::filesystem::path&,
                                                      const ImageProbe*)>
        compress = CompressImage;
    std::function<Result<std::optional<EncodedImage>>(const std::filesystem::path&,
                                                      const ImageProbe*)>
        thumbnail = MakeThumbnail;
  };
  ImageSteps image_steps_;
  // The fetch once the row is read; FetchAttachmentHeld records how it ended.
  Status FetchRow(const Context& ctx, const store::Attachment& row);
  // True when a favorite that pins the blob took the fetch over.
  Result<bool> FetchedAsFavorite(const Context& ctx, const ID16& blob_id);

  CancellableGate transfer_gate_;

  // --- attachment_tiering.cpp ---
  friend struct TieringSeam;
  using PendingQuery = std::function<Result<std::vector<store::Attachment>>(const Context&)>;
  using DrainFetchFn = std::function<Status(const Context&, const ID16&)>;
  bool ThumbnailFailed(const ID16& blob_id) const;
  void MarkThumbnailFailed(const ID16& blob_id);
  // Holds the transfer gate and fetches, one row at a time, what next selects.
  Status DrainHeld(const Context& ctx, const PendingQuery& next);
  // The drain's loop, for a caller that holds the transfer gate.
  Status DrainWhileHeld(const Context& ctx, const PendingQuery& next);
  // The fetches the drains make (tests may put others in their place).
  Status DrainFetch(const Context& ctx, const ID16& blob_id);
  Status DrainFetchThumbnail(const Context& ctx, const ID16& blob_id);

  // guards auto_downloads_, thumb_failures_ and the two fetch overrides
  mutable std::mutex tiering_mu_;
  AutoDownloadSettings auto_downloads_;
  std::set<ID16> thumb_failures_;
  std::atomic<bool> thumbs_draining_{false};
  // Automatic drains waiting for the transfer gate (at most one stays waiting).
  std::atomic<int> auto_drains_waiting_{0};
  DrainFetchFn fetch_override_;
  DrainFetchFn thumb_fetch_override_;

  // --- attachment_viewing.cpp ---
  // One announcement run: sends what is pending to the other own devices, 100 blobs a receipt.
  void AnnounceViews(const Context& ctx);
  std::mutex view_mu_;  // one announcement run at a time, held for the whole run
};

}  // namespace norvalet::session

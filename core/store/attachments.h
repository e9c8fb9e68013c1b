// The operations on attachment rows and viewing state.
//
// Each attachment of a chat message has one row keyed by its encrypted blob's ID, inserted in
// state kNotDownloaded when the message's descriptors are registered and deleted with the
// message. The store never moves a state by itself: every transition is a SetAttachmentState of
// a caller. Two further tables record which attachments were viewed, here or on another device
// of the account, and which announcements of those views were already applied.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/store/database.h"

namespace norvalet::store {

// Stored as these numbers; the user interface shows them under the same names.
enum class AttachmentState : int {
  kNotDownloaded = 0,  // registered, no local file
  kDownloading = 1,
  kReady = 2,    // the local file is present: downloaded, or the sender's copy after upload
  kFailed = 3,   // the last transfer failed; the queues try it again
  kExpired = 4,  // the server no longer has the blob
};

// One row of `attachment`.
struct Attachment {
  ID16 blob_id{};  // the encrypted blob's ID
  ID16 msg_id{};   // the message that carries it
  ID16 conv_id{};
  int64_t idx = 0;  // position among the message's descriptors
  std::optional<std::string> name;
  std::optional<std::string> mime;
  int64_t size = 0;  // plaintext bytes
  int64_t chunks = 0;
  int64_t chunk_size = 0;
  std::optional<std::string> local_path;  // the decrypted local file, once there is one
  AttachmentState state = AttachmentState::kNotDownloaded;
  std::optional<std::string> error;  // the last transfer error
  int64_t updated_at = 0;            // ms: last change of state or thumbnail
  std::optional<std::string> thumb_path;
  bool has_thumb = false;  // the descriptor carries a thumbnail
};

// The fixed attachment queries of the session and the request handlers. Each selects the
// attachment columns in row order and takes the arguments named here, in this order.
enum class AttachmentQuery {
  // (message ID): the message's rows by position, then blob ID.
  kOfMessage,
  // (limit): rows with a thumbnail that has not been fetched and no local file, in any state;
  // newest change first, then blob ID.
  kThumbnailQueue,
};

// What some table still refers to; the media cleaner keeps these files and blobs.
struct RetainedReferences {
  std::set<std::string> local_paths;
  std::set<std::string> blob_ids;  // 32 lower-case hex digits
};

class AttachmentTable {
 public:
  // Absent, without error, when there is no row.
  Result<std::optional<store::Attachment>> Attachment(const Context& ctx, const ID16& blob_id);
  // One query for all IDs; each message's rows ordered by idx, then blob ID. Messages without
  // attachments have no entry; an empty list runs no query.
  Result<std::map<ID16, std::vector<store::Attachment>>> AttachmentsOfMessages(
      const Context& ctx, std::span<const ID16> msg_ids);

  // Runs one of the fixed queries with its arguments on the reader pool.
  template <class... A>
  Result<std::vector<store::Attachment>> QueryAttachments(const Context& ctx, AttachmentQuery query,
                                                          const A&... args) {
    return RunAttachmentQuery(ctx, query, sizeof...(A), [&](Stmt& s) { s.BindAll(args...); });
  }

  // The requested-download queue: rows not downloaded or failed and without a thumbnail, oldest
  // change first, then blob ID. A limit below 1 gives nothing.
  Result<std::vector<store::Attachment>> PendingAttachments(const Context& ctx, int64_t limit);
  // The automatic-download queue: rows not downloaded or failed that have no thumbnail or were
  // viewed on another device (when those downloads are on), and that are audio or images, or
  // viewed elsewhere (when on), or files below max_file_bytes (when file downloads are on).
  Result<std::vector<store::Attachment>> PendingAutoAttachmentsForView(const Context& ctx,
                                                                       int64_t max_file_bytes,
                                                                       bool include_files,
                                                                       bool viewed_elsewhere,
                                                                       int64_t limit);

  // Sets the state, the local path only when one is given, the error (absent clears it) and the
  // change time. A missing row is no error.
  Status SetAttachmentState(const Context& ctx, const ID16& blob_id, AttachmentState state,
                            const std::optional<std::string>& local_path,
                            const std::optional<std::string>& error);
  // Sets the thumbnail path and the change time; hasThumb is not touched.
  Status SetAttachmentThumbPath(const Context& ctx, const ID16& blob_id, const std::string& path);

  // Deletes the local files and thumbnails of attachments that no favorite uses, when they lie
  // inside the account's media folders. The rows are not changed.
  Status DeleteConversationAttachmentFiles(const Context& ctx);

  // Marks a blob that has an attachment row as viewed here and not yet announced.
  Status RecordLocalAttachmentView(const Context& ctx, const ID16& blob_id);
  // Blobs viewed here or elsewhere whose view has not been announced, by blob ID.
  Result<std::vector<ID16>> PendingAttachmentViews(const Context& ctx, int64_t limit);
  Status MarkAttachmentViewsAnnounced(const Context& ctx, std::span<const ID16> blob_ids);
  // Applies another device's announcement once: false when that announcement was applied
  // before. A snapshot request re-arms every known view for announcement.
  Result<bool> ApplyRemoteAttachmentViews(const Context& ctx, const ID16& announcement_msg_id,
                                          std::span<const ID16> blob_ids, bool snapshot_requested);

  // Every media file and blob still referenced by attachments, favorites (files, blobs and
  // pins), moment attachments and profile images; pending and retired profile blobs are not.
  Result<RetainedReferences> RetainedAttachmentReferences(const Context& ctx);

  explicit AttachmentTable(Database& db) : db_(db) {}

 private:
  Result<std::vector<store::Attachment>> RunAttachmentQuery(const Context& ctx,
                                                            AttachmentQuery query, size_t arg_count,
                                                            const std::function<void(Stmt&)>& bind);

  Database& db_;
};

}  // namespace norvalet::store

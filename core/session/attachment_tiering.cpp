// Automatic downloads, the thumbnail queue and their options.
//
// Received pictures come in two tiers, a small thumbnail and the full file. Two background
// drains fetch the lower tiers so that a chat shows something at once: the thumbnail drain and
// the automatic-download drain. A third drain, the requested one, runs only when the user asks.
// Each StartAttachmentTiering (every connect, every stored message with attachments, every view
// receipt that names a blob, every change of the options while connected) starts one task of
// each of the first two kinds, counted in the connection's wait group so that Disconnect waits
// for them; every drain ends once its context (the connection's or the receive path's) ends.
//
// Thumbnail drain. States: idle (thumbs_draining_ false) -> draining (true) -> idle. A start
// that finds it draining returns at once: the running drain queries again after each full batch
// that made progress, so it reaches whatever was queued meanwhile. Each pass selects up to 64
// rows by the thumbnail rule and fetches them one by one; a blob whose thumbnail fails goes into
// thumb_failures_ and is skipped until ResetThumbnailFailures (every connect) empties the set.
// Invariants: the flag is set back on every way out; a pass is repeated only when it was full
// and fetched at least one thumbnail, so a batch that only fails ends the drain.
//
// Automatic and requested drains. States: waiting for the transfer gate -> holding it, one row
// per turn (select the oldest pending row, fetch it) -> ended (queue empty, first fetch or store
// error, or context ended) with the gate given back. One automatic start beyond the running drain
// waits on the gate and runs after it, finding the queue emptier; a start that finds one waiting
// already returns at once, since the waiting one selects whatever it would have. (Requested
// drains queue one after another.) A successful fetch leaves its
// row ready and a failed one ends the drain, so no row is fetched twice in one run. The options
// are read once per turn, so a change takes effect at the next row.
//
// Lock order, for everything attachments touch:
//   transfer gate (LockAttachments, a CancellableGate held across a whole transfer or drain)
//     -> the store's writer and the server requests of the fetch
//   the image decode gate (process-wide, image_codec) and the account-sync lock are never held
//   by anyone who waits for the transfer gate: nothing waits for the transfer gate while
//   holding the decode gate or the account-sync lock. Uploads and thumbnail fetches take no
//   transfer gate at all, so an upload that decodes a picture never meets a drain.
//   tiering_mu_ is a leaf: held only to copy the options and the failed set in or out.
//   view_mu_ (attachment_viewing.cpp) orders announcement runs only; it is held across the
//   run's directory fetch and sends, and taken by nothing else, so it never waits on a gate.
#include <utility>

#include "core/base/log.h"
#include "core/session/attachments.h"
#include "core/session/client.h"
#include "core/session/connection.h"
#include "core/store/store.h"

namespace norvalet::session {
namespace {

constexpr int64_t kThumbnailBatch = 64;
constexpr int64_t kDefaultMaximumFileBytes = 1 << 20;

}  // namespace

void Attachments::ConfigureAutomaticDownloads(bool include_files, int64_t maximum_file_bytes,
                                              bool viewed_elsewhere) {
  {
    std::lock_guard lock(tiering_mu_);
    auto_downloads_.file_downloads = include_files;
    auto_downloads_.maximum_file_bytes =
        maximum_file_bytes > 0 ? maximum_file_bytes : kDefaultMaximumFileBytes;
    auto_downloads_.viewed_elsewhere = viewed_elsewhere;
  }
  if (std::optional<Context> conn_ctx = owner_.connection().CurrentContext()) {
    StartAttachmentTiering(*conn_ctx);
  }
}

AutoDownloadSettings Attachments::AutoDownloads() const {
  std::lock_guard lock(tiering_mu_);
  return auto_downloads_;
}

void Attachments::StartAttachmentTiering(const Context& ctx) {
  ServerConnection& conn = owner_.connection();
  conn.GoCounted([this, ctx] {
    if (Status st = DrainThumbnailQueue(ctx); !st) {
      log::Debug("缩略图泵结束", {{"err", st.error()}});
    }
  });
  conn.GoCounted([this, ctx] {
    if (Status st = DrainAutoAttachmentQueue(ctx); !st) {
      log::Debug("自动下载队列结束", {{"err", st.error()}});
    }
  });
}

void Attachments::ResetThumbnailFailures() {
  std::lock_guard lock(tiering_mu_);
  thumb_failures_.clear();
}

bool Attachments::ThumbnailFailed(const ID16& blob_id) const {
  std::lock_guard lock(tiering_mu_);
  return thumb_failures_.contains(blob_id);
}

void Attachments::MarkThumbnailFailed(const ID16& blob_id) {
  std::lock_guard lock(tiering_mu_);
  thumb_failures_.insert(blob_id);
}

Status Attachments::DrainThumbnailQueue(const Context& ctx) {
  if (thumbs_draining_.exchange(true)) return Ok();
  struct ClearOnExit {
    std::atomic<bool>& flag;
    ~ClearOnExit() { flag.store(false); }
  } clear{thumbs_draining_};

  for (;;) {
    RETURN_IF_ERROR(ctx.Check());
    ASSIGN_OR_RETURN(std::vector<store::Attachment> rows,
                     core_.store().attachments().QueryAttachments(
                         ctx, store::AttachmentQuery::kThumbnailQueue, kThumbnailBatch));
    bool progress = false;
    for (const store::Attachment& row : rows) {
      RETURN_IF_ERROR(ctx.Check());
      if (ThumbnailFailed(row.blob_id)) continue;
      if (Status st = DrainFetchThumbnail(ctx, row.blob_id); !st) {
        RETURN_IF_ERROR(ctx.Check());
        log::Debug("缩略图补下失败，跳过这一张", {{"err", st.error()}});
        MarkThumbnailFailed(row.blob_id);
        continue;
      }
      progress = true;
    }
    if (static_cast<int64_t>(rows.size()) < kThumbnailBatch || !progress) return Ok();
  }
}

Status Attachments::DrainAutoAttachmentQueue(const Context& ctx) {
  // A drain that would only queue behind another waiting one adds nothing: the waiting drain
  // runs after the current one and selects whatever is pending by then. Without this, catching
  // up on a backlog of messages with attachments would park a thread per message on the gate.
  // Both drains run under contexts of the same connection, so the waiting one cannot end
  // before this one would have.
  if (auto_drains_waiting_.fetch_add(1) > 0) {
    auto_drains_waiting_.fetch_sub(1);
    return Ok();
  }
  Result<GateHold> hold = LockAttachments(ctx);
  auto_drains_waiting_.fetch_sub(1);
  if (!hold) return Fail(hold.error());
  return DrainWhileHeld(ctx, [this](const Context& c) {
    const AutoDownloadSettings options = AutoDownloads();
    return core_.store().attachments().PendingAutoAttachmentsForView(
        c, options.maximum_file_bytes, options.file_downloads, options.viewed_elsewhere, 1);
  });
}

Status Attachments::DrainAttachmentQueue(const Context& ctx) {
  return DrainHeld(ctx, [this](const Context& c) {
    return core_.store().attachments().PendingAttachments(c, 1);
  });
}

Status Attachments::DrainHeld(const Context& ctx, const PendingQuery& next) {
  ASSIGN_OR_RETURN(GateHold hold, LockAttachments(ctx));
  return DrainWhileHeld(ctx, next);
}

Status Attachments::DrainWhileHeld(const Context& ctx, const PendingQuery& next) {
  while (!ctx.Done()) {
    ASSIGN_OR_RETURN(std::vector<store::Attachment> rows, next(ctx));
    if (rows.empty()) return Ok();
    RETURN_IF_ERROR(DrainFetch(ctx, rows.front().blob_id));
  }
  return ctx.Check();
}

Status Attachments::DrainFetch(const Context& ctx, const ID16& blob_id) {
  DrainFetchFn fetch;
  {
    std::lock_guard lock(tiering_mu_);
    fetch = fetch_override_;
  }
  return fetch ? fetch(ctx, blob_id) : FetchAttachmentHeld(ctx, blob_id);
}

Status Attachments::DrainFetchThumbnail(const Context& ctx, const ID16& blob_id) {
  DrainFetchFn fetch;
  {
    std::lock_guard lock(tiering_mu_);
    fetch = thumb_fetch_override_;
  }
  return fetch ? fetch(ctx, blob_id) : FetchAttachmentThumbnail(ctx, blob_id);
}

}  // namespace norvalet::session

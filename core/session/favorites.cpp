// Synced favorites and their pinned copies.
//
// A favorite's pin moves through these states:
//   none --first save that can upload the file--> pinned (uploaded as blob kind 3)
//   none --server quota full--> none, with a plain "favorite-<id>" copy on this device only
//   pinned --removal staged--> queued in favoriteBlobDeletion --removal pushed, blob deleted
//                                                                 (or already gone)--> done
// Invariants: a pin is made once and reused by every later update; the stored local path is
// only ever written where the row still holds the blob and pin it was made for, so a favorite
// changed meanwhile never gets a stale path; a queued blob is deleted only once the server has
// accepted the removal, so a device that has not pulled it yet still finds the copy until then.
#include "core/session/favorites.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/base/codec.h"
#include "core/base/log.h"
#include "core/paths/confined_folder.h"
#include "core/session/account_sync.h"
#include "core/session/attachment_names.h"
#include "core/session/attachments.h"
#include "core/session/client.h"
#include "core/session/errors.h"
#include "core/store/contacts.h"
#include "core/store/store.h"
#include "core/transport/blobs.h"
#include "core/transport/rest_client.h"

namespace norvalet::session {
namespace {

namespace fs = std::filesystem;

// Any other kind, such as "text", has no file behind it: PrepareFavoritePin returns at once and
// the favorite is synced without a pin.
bool HasPinnedCopy(std::string_view kind) {
  return kind == "image" || kind == "video" || kind == "voice" || kind == "file";
}

// Null when the error carries no answer from the server, as with a failed file read, so both
// checks below test the pointer before they look at a status.
const transport::ServerError* ServerAnswer(const Error& err) {
  return err.Detail<transport::ServerError>();
}

// A 404 is an outcome and not a failure for its callers: a save goes on without a pin, and a
// queued deletion counts as done.
bool IsBlobGone(const Error& err) {
  const transport::ServerError* server = ServerAnswer(err);
  return server != nullptr && server->status == 404;
}

// Status and code must both match. A 507 with another code stays an ordinary error and fails the
// save, instead of leaving a copy on this device only.
bool IsQuotaRefusal(const Error& err) {
  const transport::ServerError* server = ServerAnswer(err);
  return server != nullptr && server->status == 507 && server->code == "user_quota";
}

Bytes IDBytes(const ID16& id) { return Bytes(id.begin(), id.end()); }

// An absent ID stays absent in the sync record instead of turning into an empty byte string.
std::optional<Bytes> OptIDBytes(const std::optional<ID16>& id) {
  if (!id) return std::nullopt;
  return IDBytes(*id);
}

// Takes errno as an argument, so callers pass it right after the failed call, before another call
// can overwrite it. The code is kept as a detail beside the text.
Error FileError(std::string_view what, int err) {
  return Error(fmt::format("{}: {}", what, std::error_code(err, std::generic_category()).message()))
      .WithDetail(std::error_code(err, std::generic_category()));
}

// Copies every byte of in to out.
Status CopyBytes(int in, int out) {
  std::vector<uint8_t> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      // A read interrupted by a signal before it got any data has moved no bytes, so repeating it
      // neither loses nor doubles any.
      if (errno == EINTR) continue;
      return Fail(FileError("读取收藏文件", errno));
    }
    // End of file. An empty source ends here on the first pass and gives an empty copy, which is a
    // success.
    if (n == 0) return Ok();
    ssize_t done = 0;
    // write may take less than it was given: of 1000 bytes read, a first write of 600 leaves done
    // at 600, and the next one starts there with the remaining 400.
    while (done < n) {
      const ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return Fail(FileError("写入收藏副本", errno));
      }
      done += w;
    }
  }
}

}  // namespace

bool FavoriteFileExists(const std::optional<std::string>& path, std::optional<int64_t> size) {
  if (!path || path->empty()) return false;
  std::error_code ec;
  // symlink_status looks at the path itself. With status a link would pass as the file it points
  // to.
  const fs::file_status st = fs::symlink_status(*path, ec);
  if (ec || !fs::is_regular_file(st)) return false;
  if (!size) return true;
  const auto actual = fs::file_size(*path, ec);
  // ec is tested first because file_size returns the largest unsigned value on failure, which
  // becomes -1 after the cast and would equal a stated size of -1.
  return !ec && static_cast<int64_t>(actual) == *size;
}

// The descriptor holds the ID as text: 32 hex digits in either case make the 16 bytes, and
// anything else fails with kErrFavoritePinID.
Result<ID16> FavoritePinID(const payload::Attachment& pin) {
  auto id = HexDecodeFixed<16>(pin.blob_id, HexCase::kEither);
  if (!id) return Fail(kErrFavoritePinID);
  return *id;
}

// RecordFavoritePath compares this text with the pin column, so it has to come from the store's
// own encoder. Other spacing or key order would match no row, and the path would be dropped
// without an error.
Result<std::optional<std::string>> FavoritePinJSON(const std::optional<payload::Attachment>& pin) {
  return store::detail::PinJSON(pin);
}

Favorites::Favorites(SessionCore& core, Client& owner) : core_(core), owner_(owner) {}

Status Favorites::AddFavoriteSynced(const Context& ctx, store::Favorite fav) {
  if (!core_.Identity()) return Fail(kErrNoIdentity);
  AccountSync& sync = owner_.account_sync();
  // Held until return, so the pin read below, the upload and the staging see no other holder's
  // change in between. StageLocked relies on the lock being held here.
  ASSIGN_OR_RETURN(GateHold hold, sync.LockAccountSync(ctx));

  ASSIGN_OR_RETURN(std::optional<store::Favorite> stored,
                   core_.store().favorites().Favorite(ctx, fav.fav_id));
  // An update that only changes tags may come without a pin. Taking over the stored one keeps the
  // favorite's copy and avoids a second upload; a pin given by the caller wins.
  if (!fav.pin && stored && stored->pin) fav.pin = stored->pin;
  bool quota_full = false;
  if (!fav.pin) {
    if (Status pinned = PrepareFavoritePin(ctx, fav); !pinned) {
      // A full quota is only remembered: the favorite is still staged, and the warning is returned
      // at the very end. Any other error leaves here with nothing staged.
      if (!pinned.error().Is(kErrFavoriteQuotaFull)) return pinned;
      quota_full = true;
    }
  }

  ASSIGN_OR_RETURN(std::string tags, store::detail::EncodeTags(fav.tags));
  store::SyncFavorite record;
  if (fav.pin) {
    record.pin = fav.pin;
    // Only the record's pin loses its thumbnail. The pin JSON for the path update below is made
    // from this same pin, so it describes what was staged.
    record.pin->thumb.reset();
  }
  record.kind = fav.kind;
  record.title = fav.title;
  record.body = fav.body;
  record.source_msg_id = OptIDBytes(fav.source_msg_id);
  record.source_conv_id = OptIDBytes(fav.source_conv_id);
  record.source_sender_id = OptIDBytes(fav.source_sender_id);
  record.source_sent_at = fav.source_sent_at;
  record.blob_id = OptIDBytes(fav.blob_id);
  record.size_bytes = fav.size_bytes;
  record.tags = std::move(tags);
  record.created_at = fav.created_at;
  record.updated_at = fav.updated_at;
  store::SyncPayload change;
  change.favorite = record;
  RETURN_IF_ERROR(sync.StageLocked(ctx, store::SyncDomain::kFavorite, fav.fav_id, change));

  // The path means something on this device alone and is no part of the record. It is written
  // after staging because the UPDATE needs the row with the new blob and pin to exist.
  if (fav.local_path && !fav.local_path->empty()) {
    ASSIGN_OR_RETURN(std::optional<std::string> pin_json, FavoritePinJSON(record.pin));
    RETURN_IF_ERROR(RecordFavoritePath(ctx, fav.fav_id, fav.blob_id, pin_json, *fav.local_path,
                                       /*match_blob=*/true));
  }
  if (quota_full) return Fail(kErrFavoriteQuotaFull);
  return Ok();
}

// Looks for the file in a fixed order: the favorite's own path, the source attachment's path, then
// a download. Returning Ok with fav.pin still empty is a normal result, and AddFavoriteSynced
// saves the favorite without a pin.
Status Favorites::PrepareFavoritePin(const Context& ctx, store::Favorite& fav) {
  if (!HasPinnedCopy(fav.kind)) return Ok();
  std::optional<std::string> path = fav.local_path;
  std::optional<payload::Attachment> source;
  if (fav.blob_id) {
    ASSIGN_OR_RETURN(std::optional<store::Attachment> row,
                     core_.store().attachments().Attachment(ctx, *fav.blob_id));
    if (row) {
      // A lost descriptor does not end the attempt: a file still on disk can be pinned without it.
      // Only the download and the original name and media details depend on it.
      Result<StoredDescriptor> found = owner_.attachments().AttachmentDescriptor(ctx, *row);
      if (found) {
        source = std::move(found->descriptor);
      } else {
        log::Debug("收藏原附件描述已不可用", {{"err", found.error()}});
      }
      // The attachment's path is just a candidate. The check below tests it against the same
      // stated size before it is used.
      if (!FavoriteFileExists(path, fav.size_bytes) && row->local_path) path = row->local_path;
    }
  }

  fs::path file;
  if (FavoriteFileExists(path, fav.size_bytes)) {
    file = *path;
  } else {
    if (!source) return Ok();
    ASSIGN_OR_RETURN(ID16 source_id, FavoritePinID(*source));
    Result<fs::path> got = owner_.attachments().DownloadAttachment(ctx, source_id, *source);
    if (!got) {
      // Only a blob that is gone for good lets the save continue without a pin. Other download
      // errors fail the whole save, so nothing is staged and the caller can try again.
      if (IsBlobGone(got.error())) return Ok();
      return Fail(got.error());
    }
    file = *std::move(got);
  }

  // The copy goes up as it is: it must stay the very file that was saved.
  Result<UploadedAttachment> up = owner_.attachments().UploadOne(
      ctx, file, transport::BlobKindFavorite, /*as_image=*/false, /*originals=*/true);
  if (!up) {
    if (!IsQuotaRefusal(up.error())) return Fail(up.error());
    ASSIGN_OR_RETURN(fs::path copy, CopyFavoriteFile(file, fav.fav_id));
    // fav is changed although an error is returned: AddFavoriteSynced goes on after this error and
    // records the path of the copy.
    fav.local_path = copy.string();
    return Fail(kErrFavoriteQuotaFull);
  }
  // The upload describes only the file it was given. Name, type, dimensions and duration come from
  // the source where known: a file photo.bin whose source is named photo.jpg is pinned as
  // photo.jpg. Without a source, a title that is not empty becomes the name.
  payload::Attachment pin = std::move(up->descriptor);
  if (source) {
    pin.name = source->name;
    pin.mime = source->mime;
    pin.w = source->w;
    pin.h = source->h;
    pin.dur_ms = source->dur_ms;
    pin.waveform = source->waveform;
  } else if (fav.title && !fav.title->empty()) {
    pin.name = *fav.title;
  }
  pin.thumb.reset();
  // Size and path are set together from the upload, so the size check in FetchFavorite later
  // accepts this very file.
  fav.size_bytes = pin.size;
  fav.pin = std::move(pin);
  fav.local_path = up->local_path.string();
  return Ok();
}

// Writes to a temporary file and renames it when complete, so the final name never shows a
// half-written copy.
Result<std::filesystem::path> Favorites::CopyFavoriteFile(const std::filesystem::path& source,
                                                          const ID16& fav_id) {
  const fs::path blobs = owner_.attachments().Root() / "blobs";
  // Made in blobs (which this creates 0700), so the rename below never crosses file systems.
  ASSIGN_OR_RETURN(fs::path temp, owner_.attachments().AttachmentTemp(blobs));
  // Removes the temporary file on each early return. Clearing path after the rename switches it
  // off.
  struct RemoveUnlessKept {
    fs::path path;
    ~RemoveUnlessKept() {
      if (path.empty()) return;
      std::error_code ec;
      fs::remove(path, ec);
    }
  } cleanup{temp};

  paths::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.ok()) return Fail(FileError("打开收藏文件", errno));
  // There is no O_CREAT: the file must already have been made by AttachmentTemp. O_NOFOLLOW makes
  // the open fail if the name is a link.
  paths::UniqueFd out(::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!out.ok()) return Fail(FileError("打开收藏副本", errno));
  Status copied = CopyBytes(in.get(), out.get());
  // Closed by hand before the rename because a write error may show only at close. errno is read
  // at once, ahead of any other call.
  const int close_err = out.Close() != 0 ? errno : 0;
  if (!copied && close_err != 0) {
    return Fail(Join(copied.error(), FileError("关闭收藏副本", close_err)));
  }
  if (!copied) return Fail(copied.error());
  if (close_err != 0) return Fail(FileError("关闭收藏副本", close_err));

  // The name alone, not the whole path: a dot in a folder's name is no extension.
  payload::Attachment named;
  named.name = source.filename().string();
  const fs::path target = blobs / ("favorite-" + HexEncode(fav_id) + LocalSuffix(named));
  std::error_code ec;
  // Replaces an earlier copy of the same name in one step, so saving the favorite again under the
  // same suffix leaves one file.
  fs::rename(temp, target, ec);
  if (ec) {
    return Fail(Error(fmt::format("保存收藏副本: {}", ec.message())).WithDetail(ec));
  }
  cleanup.path.clear();
  return target;
}

// Succeeds also when no row matches; the path is then simply not recorded.
Status Favorites::RecordFavoritePath(const Context& ctx, const ID16& fav_id,
                                     const std::optional<ID16>& blob_id,
                                     const std::optional<std::string>& pin_json,
                                     const std::string& path, bool match_blob) {
  return core_.store().Write(ctx, [&](store::SqlConnection& c) -> Status {
    if (match_blob) {
      // IS and not =, since in SQL NULL = NULL is not true: a favorite without blob or pin would
      // never match its own row.
      return c.Exec(
          "UPDATE favorite SET localPath = ? WHERE favID = ? AND blobID IS ? AND pin IS ?", path,
          fav_id, blob_id, pin_json);
    }
    return c.Exec("UPDATE favorite SET localPath = ? WHERE favID = ? AND pin IS ?", path, fav_id,
                  pin_json);
  });
}

Status Favorites::RemoveFavoriteSynced(const Context& ctx, const ID16& fav_id) {
  store::SyncPayload change;
  change.deleted = true;
  RETURN_IF_ERROR(
      owner_.account_sync().StageAccountSync(ctx, store::SyncDomain::kFavorite, fav_id, change));
  // Handles removals the server has already accepted; the one just staged waits until it is
  // pushed. Errors in here are logged and do not fail the removal.
  RetryFavoriteBlobDeletions(ctx);
  return Ok();
}

// Returns nothing on purpose of its contract: each failure is logged and its entry stays queued.
void Favorites::RetryFavoriteBlobDeletions(const Context& ctx) {
  store::FavoriteTable& table = core_.store().favorites();
  Result<std::vector<ID16>> pending = table.PendingFavoriteBlobDeletions(ctx);
  if (!pending) {
    log::Debug("读取收藏副本删除队列失败", {{"err", pending.error()}});
    return;
  }
  if (pending->empty()) return;
  transport::RestClient* api = core_.api();
  if (api == nullptr) {
    log::Debug("收藏副本删除失败，保留待重试", {{"err", Error(kErrNoServer)}});
    return;
  }
  for (const ID16& blob_id : *pending) {
    // A 404 falls through to the clearing below; otherwise an entry whose blob is already gone
    // would be retried without end.
    if (Status deleted = transport::DeleteBlob(*api, ctx, blob_id);
        !deleted && !IsBlobGone(deleted.error())) {
      log::Debug("收藏副本删除失败，保留待重试", {{"err", deleted.error()}});
      // One failed blob does not hold up the ones after it.
      continue;
    }
    // Cleared only after the server's answer. If clearing fails, the next call gets a 404 for the
    // blob and clears the entry then; the reverse order could leave the blob behind with nothing
    // to delete it.
    if (Status done = table.CompleteFavoriteBlobDeletion(ctx, blob_id); !done) {
      log::Debug("清除收藏副本删除任务失败", {{"err", done.error()}});
    }
  }
}

Result<std::filesystem::path> Favorites::FetchFavorite(const Context& ctx, const ID16& fav_id) {
  ASSIGN_OR_RETURN(GateHold hold, owner_.attachments().LockAttachments(ctx));
  ASSIGN_OR_RETURN(std::optional<store::Favorite> fav,
                   core_.store().favorites().Favorite(ctx, fav_id));
  if (!fav) return Fail(kErrFavoriteNotFound);
  // A usable local file is enough, even without a pin. This is how a favorite saved under a full
  // quota opens on its own device.
  if (FavoriteFileExists(fav->local_path, fav->size_bytes)) return fs::path(*fav->local_path);
  if (!fav->pin) return Fail(kErrFavoriteExpired);
  ASSIGN_OR_RETURN(ID16 pin_id, FavoritePinID(*fav->pin));
  ASSIGN_OR_RETURN(fs::path local, owner_.attachments().DownloadAttachment(ctx, pin_id, *fav->pin));
  ASSIGN_OR_RETURN(std::optional<std::string> pin_json, FavoritePinJSON(fav->pin));
  // Matches on the pin alone, as the downloaded file belongs to the pin whatever the source blob
  // is; the blob argument is unused in this mode.
  RETURN_IF_ERROR(RecordFavoritePath(ctx, fav_id, std::nullopt, pin_json, local.string(),
                                     /*match_blob=*/false));
  owner_.NotifyChanged("favorite");
  return local;
}

}  // namespace norvalet::session

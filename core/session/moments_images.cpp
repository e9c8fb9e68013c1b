// The local copies of post media. A copy is made on first request from the descriptor in the
// stored, verified post body (never from the caller) and recorded on the medium's row. The
// registry of downloads in flight is process-wide, keyed by the session and the blob: an entry
// exists exactly while its download runs, later callers for the same blob wait for it, each
// with its own context, and all read the one result. Its lock is only taken to look up, insert
// or remove an entry, never across I/O.
#include <fmt/format.h>

#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/base/codec.h"
#include "core/base/log.h"
#include "core/base/sync.h"
#include "core/session/attachments.h"
#include "core/session/client.h"
#include "core/session/moments.h"
#include "core/store/store.h"

namespace norvalet::session {

namespace {

const ErrorKind kErrNoMomentMedium{"store: 没有这条朋友圈媒体"};
const ErrorKind kErrMomentMediumPost{"朋友圈图片的动态 ID 无效"};
const ErrorKind kErrMomentPostUnverified{"朋友圈动态不存在或未验签"};
const ErrorKind kErrMomentNoDescriptor{"朋友圈图片缺少描述符"};

struct InFlightImage {
  DoneSignal done;
  Result<std::filesystem::path> result = Fail(Error("朋友圈图片下载未完成"));
};

using ImageKey = std::pair<const Client*, ID16>;

std::mutex& RegistryMutex() {
  static std::mutex mu;
  return mu;
}
std::map<ImageKey, std::shared_ptr<InFlightImage>>& Registry() {
  static auto* registry = new std::map<ImageKey, std::shared_ptr<InFlightImage>>();
  return *registry;
}

struct MediumRow {
  Bytes post_id;
  std::optional<std::string> local_path;
};

// The first descriptor of the body, images first, then video and poster, naming the blob.
const payload::Attachment* DescriptorOf(const MomentPostBody& body, const ID16& blob_id) {
  auto names = [&](const payload::Attachment& att) {
    auto id = DecodeHexID(att.blob_id);
    return id && *id == blob_id;
  };
  for (const payload::Attachment& att : body.images) {
    if (names(att)) return &att;
  }
  if (body.video && names(*body.video)) return &*body.video;
  if (body.video_poster && names(*body.video_poster)) return &*body.video_poster;
  return nullptr;
}

}  // namespace

Result<std::filesystem::path> Moments::FetchMomentImage(const Context& ctx, const ID16& blob_id) {
  RETURN_IF_ERROR(ctx.Check());
  const ImageKey key{&owner_, blob_id};
  std::shared_ptr<InFlightImage> entry;
  bool mine = false;
  {
    std::lock_guard lock(RegistryMutex());
    auto& slot = Registry()[key];
    if (!slot) {
      slot = std::make_shared<InFlightImage>();
      mine = true;
    }
    entry = slot;
  }
  if (!mine) {
    if (!entry->done.Wait(ctx)) return Fail(*ctx.Err());
    return entry->result;
  }

  Result<std::filesystem::path> result = DownloadMomentImage(ctx, blob_id);
  if (!result && !ctx.Done()) {
    log::Warn("朋友圈图片下载失败",
              {{"blob", HexEncode(ByteView(blob_id).first(4))}, {"err", result.error()}});
  }
  {
    std::lock_guard lock(RegistryMutex());
    entry->result = result;
    Registry().erase(key);
    entry->done.Close();
  }
  return result;
}

Result<std::filesystem::path> Moments::DownloadMomentImage(const Context& ctx,
                                                           const ID16& blob_id) {
  auto row = core_.store().Read(ctx, [&](store::SqlConnection& conn) -> Result<MediumRow> {
    ASSIGN_OR_RETURN(
        store::Stmt s,
        conn.Prepare("SELECT postID, localPath FROM momentAttachment WHERE blobID = ?"));
    s.BindAll(blob_id);
    ASSIGN_OR_RETURN(bool found, s.Step());
    if (!found) return Fail(kErrNoMomentMedium);
    return MediumRow{s.Blob(0).value_or(Bytes()), s.OptText(1)};
  });
  if (!row) return Fail(Wrap("读取朋友圈图片", row.error()));
  if (row->local_path && !row->local_path->empty()) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(*row->local_path, ec)) return *row->local_path;
  }
  ID16 post_id{};
  if (!CopyFixed(row->post_id, post_id)) return Fail(kErrMomentMediumPost);
  ASSIGN_OR_RETURN(std::optional<store::MomentPost> post,
                   core_.store().moments().MomentPost(ctx, post_id));
  if (!post || !post->sig_verified) return Fail(kErrMomentPostUnverified);
  ASSIGN_OR_RETURN(MomentPostBody body, ParseMomentPostBody(post->payload));
  const payload::Attachment* desc = DescriptorOf(body, blob_id);
  if (!desc) return Fail(kErrMomentNoDescriptor);

  ASSIGN_OR_RETURN(std::filesystem::path path,
                   owner_.attachments().DownloadAttachment(ctx, blob_id, *desc));
  if (Status recorded = core_.store().moments().SetMomentAttachmentLocalPath(
          ctx, blob_id, path.string(), store::kMomentAttachmentLocal);
      !recorded) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) return Fail(Join(recorded.error(), Error("删除朋友圈图片副本: " + ec.message())));
    return Fail(recorded.error());
  }
  core_.NotifyChanged("momentPost", HexEncode(post_id));
  return path;
}

}  // namespace norvalet::session

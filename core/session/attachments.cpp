// Upload and download of attachments: sealing a file and uploading it, the sender's own copy,
// sending one attachment to a peer, the attachment rows of a message, fetching a sealed blob and
// its thumbnail, and the two ways a local copy is checked, decrypted and named: a download is
// opened as it arrives (DownloadAttachment), the sender's sealed file in one pass (OpenAttachment).
// Either way the copy grows in a private temporary in "blobs" and gets its name by one rename once
// the whole sealed file's digest and every chunk have checked; any failure removes it.
//
// Transfer states of a row: 0 not downloaded, 1 downloading, 2 ready, 3 failed, 4 expired. A fetch
// moves any state to 1 before it downloads and ends in 2, or in 4 when the server no longer has
// the blob (HTTP 404) and in 3 for every other failure, cancellation included; that last write
// runs under a context of its own so that a cancelled caller still leaves a truthful row. No state
// forbids a new fetch. Fetches hold the transfer gate; thumbnails and uploads run outside it.
#include "core/session/attachments.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/base/codec.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/crypto/crypto.h"
#include "core/e2ee/blob_file.h"
#include "core/e2ee/blob_stream.h"
#include "core/e2ee/ids.h"
#include "core/paths/confined_folder.h"
#include "core/payload/payload.h"
#include "core/session/attachment_names.h"
#include "core/session/client.h"
#include "core/session/errors.h"
#include "core/session/favorites.h"
#include "core/session/image_codec.h"
#include "core/session/mime_types.h"
#include "core/session/system_error.h"
#include "core/session/transfer_leftovers.h"
#include "core/store/store.h"
#include "core/transport/blobs.h"
#include "core/transport/rest_client.h"

namespace norvalet::session {
namespace {

namespace fs = std::filesystem;

// Named so that the start-up knows what a cut transfer left behind.
constexpr std::string_view kTempPrefix = kAttachmentTempPrefix;
constexpr int64_t kMaxThumbBytes = 40960;
constexpr std::chrono::seconds kCompletionTimeout{5};

const ErrorKind kErrNotRegularFile{"session: 附件必须是普通文件"};
const ErrorKind kErrBadMaterial{"session: 附件密钥、随机数前缀或哈希无效"};
const ErrorKind kErrNoRow{"session: 找不到附件记录"};
const ErrorKind kErrNoBody{"session: 找不到附件消息载荷"};
const ErrorKind kErrNoDescriptor{"session: 消息中缺少附件描述符"};
const ErrorKind kErrBadThumbDescriptor{"session: 缩略图描述符无效或超过 40 KiB"};
const ErrorKind kErrBadThumbID{"session: 缩略图标识无效"};

Error FsError(std::string_view what, const std::error_code& ec) {
  return Error(fmt::format("{}: {}", what, ec.message())).WithDetail(ec);
}

// Removes the file when it goes out of scope, whichever way the caller leaves.
class TempFile {
 public:
  explicit TempFile(fs::path path) : path_(std::move(path)) {}
  TempFile(TempFile&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  ~TempFile() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove(path_, ec);
  }
  const fs::path& path() const { return path_; }
  // The file stays where it is.
  fs::path Release() { return std::exchange(path_, fs::path()); }

 private:
  fs::path path_;
};

using Fd = paths::UniqueFd;

Status EnsurePrivateDir(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return Ok();
  if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return Ok();
  if (errno != ENOENT) return Fail(SystemError(fmt::format("创建目录 {}", dir.string()), errno));
  fs::create_directories(dir.parent_path(), ec);
  if (ec) return Fail(FsError(fmt::format("创建目录 {}", dir.parent_path().string()), ec));
  if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return Ok();
  return Fail(SystemError(fmt::format("创建目录 {}", dir.string()), errno));
}

// A new empty file, closed, named with the prefix and a random suffix.
Result<TempFile> NewTempFile(const fs::path& dir, Random& random) {
  RETURN_IF_ERROR(EnsurePrivateDir(dir));
  for (int attempt = 0; attempt < 16; ++attempt) {
    FixedBytes<8> suffix{};
    RETURN_IF_ERROR(random.Fill(suffix));
    fs::path path = dir / (std::string(kTempPrefix) + HexEncode(suffix));
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.ok()) {
      if (errno == EEXIST) continue;
      return Fail(SystemError("创建临时文件", errno));
    }
    TempFile temp(std::move(path));
    if (fd.Close() != 0) return Fail(SystemError("关闭临时文件", errno));
    return temp;
  }
  return Fail(Error("创建临时文件: 名字冲突过多"));
}

// Writes all of bytes; `what` names the write in the error.
Status WriteAllTo(int fd, ByteView bytes, std::string_view what) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemError(what, errno));
    }
    done += static_cast<size_t>(n);
  }
  return Ok();
}

Status WriteWhole(const fs::path& path, ByteView bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.ok()) return Fail(SystemError("打开临时文件", errno));
  RETURN_IF_ERROR(WriteAllTo(fd.get(), bytes, "写入临时文件"));
  if (fd.Close() != 0) return Fail(SystemError("关闭临时文件", errno));
  return Ok();
}

// Gives the decrypted copy in `plain` its name within `blobs`, by one rename: nobody ever sees a
// partly written file under that name.
Result<fs::path> PublishCopy(TempFile& plain, const fs::path& blobs, const ID16& blob_id,
                             const payload::Attachment& desc) {
  const fs::path local = blobs / (HexEncode(blob_id) + LocalSuffix(desc));
  std::error_code ec;
  fs::rename(plain.path(), local, ec);
  if (ec) return Fail(FsError("保存附件副本", ec));
  plain.Release();
  return local;
}

// The sealed size a descriptor implies: header, plaintext and one tag per chunk.
int64_t SealedSize(int64_t size, int64_t chunks) {
  return static_cast<int64_t>(e2ee::kBlobHeaderSize) + size + 16 * chunks;
}

Status CheckSealedSize(const fs::path& sealed, int64_t size, int64_t chunks) {
  std::error_code ec;
  const auto actual = fs::file_size(sealed, ec);
  if (ec) return Fail(FsError("读取附件大小", ec));
  if (static_cast<int64_t>(actual) != SealedSize(size, chunks)) {
    return Fail(JoinLines({Error(e2ee::kErrAttachmentSize), Error(e2ee::kErrAttachmentChunks)}));
  }
  return Ok();
}

}  // namespace

Status UploadSealed(transport::RestClient& api, const Context& ctx, const fs::path& sealed_path,
                    const e2ee::SealedBlob& sealed, int kind) {
  Fd fd(::open(sealed_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return Fail(SystemError("打开加密附件", errno));
  const int raw = fd.get();
  const transport::BlobSource source = [raw](std::span<uint8_t> out,
                                             int64_t offset) -> transport::ReadAtResult {
    size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::pread(raw, out.data() + done, out.size() - done,
                                static_cast<off_t>(offset + static_cast<int64_t>(done)));
      if (n < 0) {
        if (errno == EINTR) continue;
        return {done, SystemError("读取加密附件", errno)};
      }
      if (n == 0) return {done, Error(transport::kErrEndOfData)};
      done += static_cast<size_t>(n);
    }
    return {done, std::nullopt};
  };
  transport::UploadResult up = transport::UploadBlob(api, ctx, source, sealed.Size, kind, 0,
                                                     nullptr, sealed.BlobID, sealed.SHA256);
  const int close_err = fd.Close() != 0 ? errno : 0;
  if (!up.status && close_err != 0) {
    return Fail(Join(up.status.error(), SystemError("关闭加密附件", close_err)));
  }
  if (!up.status) return Fail(up.status.error());
  if (close_err != 0) return Fail(SystemError("关闭加密附件", close_err));
  return Ok();
}

namespace {

// The plaintext size of a sealed blob.
int64_t PlainSize(const e2ee::SealedBlob& sealed) {
  return sealed.Size - static_cast<int64_t>(e2ee::kBlobHeaderSize) - 16 * sealed.Chunks;
}

// A recorded local file that is still whole: a regular file of exactly size bytes.
bool LocalFileIntact(const std::optional<std::string>& path, int64_t size) {
  if (!path || path->empty()) return false;
  std::error_code ec;
  const fs::file_status st = fs::status(*path, ec);
  if (ec || !fs::is_regular_file(st)) return false;
  const auto actual = fs::file_size(*path, ec);
  return !ec && static_cast<int64_t>(actual) == size;
}

// The server no longer has the blob.
bool IsGoneFromServer(const Error& err) {
  const transport::ServerError* server = err.Detail<transport::ServerError>();
  return server != nullptr && server->status == 404;
}

// Takes the bytes of a download while the allowance lasts.
class AttachmentWriter {
 public:
  AttachmentWriter(int fd, int64_t allowance) : fd_(fd), remaining_(allowance) {}

  Status Write(ByteView bytes) {
    if (static_cast<int64_t>(bytes.size()) > remaining_) return Fail(e2ee::kErrAttachmentSize);
    RETURN_IF_ERROR(WriteAllTo(fd_, bytes, "写入附件下载"));
    remaining_ -= static_cast<int64_t>(bytes.size());
    return Ok();
  }

 private:
  int fd_;
  int64_t remaining_;
};

// The decrypted copy as a download writes it. Its writeback is started every few MiB, never
// waited for: the store's commit that ends a fetch syncs the store's log on the same file
// system, and with the whole copy still unwritten that sync waited for it (about 50 ms per
// 100 MiB, a tenth of the fetch, on the benchmark machine); started as it goes, the copy's
// writing to disk overlaps the download instead.
class CopyWriter {
 public:
  explicit CopyWriter(int fd) : fd_(fd) {}

  Status Write(ByteView bytes) {
    RETURN_IF_ERROR(WriteAllTo(fd_, bytes, "写入附件下载"));
    written_ += static_cast<int64_t>(bytes.size());
    if (written_ - started_ >= kWritebackStep) {
      // Advisory: a failure here changes nothing a later read or sync sees.
      (void)::sync_file_range(fd_, started_, written_ - started_, SYNC_FILE_RANGE_WRITE);
      started_ = written_;
    }
    return Ok();
  }

 private:
  static constexpr int64_t kWritebackStep = 8 << 20;
  int fd_;
  int64_t written_ = 0;
  int64_t started_ = 0;
};

// Streams the blob into sink, then closes fd, the file the sink writes; a download failure and a
// close failure come back joined.
Status DownloadThrough(transport::RestClient& api, const Context& ctx, const ID16& blob_id,
                       paths::UniqueFd fd, const transport::BlobSink& sink) {
  Status got = transport::DownloadBlob(api, ctx, sink, blob_id);
  const int close_err = fd.Close() != 0 ? errno : 0;
  if (!got && close_err != 0) {
    return Fail(Join(got.error(), SystemError("关闭附件下载文件", close_err)));
  }
  if (!got) return Fail(got.error());
  if (close_err != 0) return Fail(SystemError("关闭附件下载文件", close_err));
  return Ok();
}

}  // namespace

int64_t SealedBlobSize(int64_t size, int64_t chunks) { return SealedSize(size, chunks); }

Status DownloadBlobInto(transport::RestClient& api, const Context& ctx, const ID16& blob_id,
                        paths::UniqueFd fd, int64_t allowance) {
  AttachmentWriter writer(fd.get(), allowance);
  return DownloadThrough(api, ctx, blob_id, std::move(fd),
                         [&writer](ByteView chunk) { return writer.Write(chunk); });
}

Attachments::Attachments(SessionCore& core, Client& owner, std::filesystem::path data_dir)
    : core_(core), owner_(owner), data_dir_(std::move(data_dir)) {}

std::filesystem::path Attachments::Root() const {
  return data_dir_.empty() ? std::filesystem::path(core_.store().root_dir()) : data_dir_;
}

Result<AttachmentKeys> AttachmentMaterial(const payload::Attachment& desc) {
  if (desc.size > e2ee::kMaxBlobPlaintext) return Fail(e2ee::kErrAttachmentTooLarge);
  if (desc.size <= 0 || desc.chunk_size < 1 || desc.chunk_size > e2ee::kMaxBlobPlaintext ||
      desc.chunks <= 0 || desc.chunks != (desc.size - 1) / desc.chunk_size + 1) {
    return Fail(e2ee::kErrAttachmentSize);
  }
  AttachmentKeys keys;
  auto sha = Base64Decode(desc.sha256);
  auto key = Base64Decode(desc.key);
  auto nonce = Base64Decode(desc.nonce_prefix);
  if (!sha || !key || !nonce || !CopyFixed(*sha, keys.sha256) || !CopyFixed(*key, keys.key) ||
      !CopyFixed(*nonce, keys.nonce_prefix)) {
    return Fail(kErrBadMaterial);
  }
  return keys;
}

Result<std::filesystem::path> Attachments::AttachmentTemp(const std::filesystem::path& dir) {
  ASSIGN_OR_RETURN(TempFile temp,
                   NewTempFile(dir.empty() ? Root() / "cache" : dir, core_.random()));
  return temp.Release();
}

// --- upload --------------------------------------------------------------------------------------

Result<UploadedAttachment> Attachments::UploadOne(const Context& ctx,
                                                  const std::filesystem::path& path, int blob_kind,
                                                  bool as_image, bool originals) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec) return Fail(FsError(path.string(), ec));
  if (!fs::is_regular_file(status)) return Fail(kErrNotRegularFile);
  RETURN_IF_ERROR(ctx.Check());
  if (core_.api() == nullptr) return Fail(kErrNoServer);

  payload::Attachment desc;
  desc.name = std::string(LastPathElement(path.string()));
  desc.mime = MimeTypes::System().TypeOf(PathExtension(path.string()));

  std::optional<ImageProbe> probe;
  if (as_image) {
    auto probed = image_steps_.probe(path);
    if (probed) {
      probe = *probed;
      desc.w = probe->width;
      desc.h = probe->height;
    } else {
      log::Debug("跳过图片分层", {{"err", probed.error()}});
    }
  }

  const fs::path cache = Root() / "cache";
  fs::path source = path;
  std::optional<TempFile> encoded_file;
  if (probe && !originals) {
    auto encoded = image_steps_.compress(path, &*probe);
    if (!encoded) {
      log::Debug("图片压缩失败，按原文件发送", {{"err", encoded.error()}});
    } else if (*encoded) {
      ASSIGN_OR_RETURN(TempFile file, NewTempFile(cache, core_.random()));
      encoded_file.emplace(std::move(file));
      RETURN_IF_ERROR(WriteWhole(encoded_file->path(), (*encoded)->jpeg));
      source = encoded_file->path();
      const std::string ext = PathExtension(desc.name);
      desc.name = desc.name.substr(0, desc.name.size() - ext.size()) + ".jpg";
      desc.mime = "image/jpeg";
      desc.w = (*encoded)->width;
      desc.h = (*encoded)->height;
    }
  }

  ASSIGN_OR_RETURN(TempFile sealed_file, NewTempFile(cache, core_.random()));
  ASSIGN_OR_RETURN(e2ee::SealedBlob sealed, e2ee::SealFile(source, sealed_file.path(),
                                                           e2ee::kBlobChunkSize, core_.random()));
  RETURN_IF_ERROR(UploadSealed(*core_.api(), ctx, sealed_file.path(), sealed, blob_kind));

  desc.blob_id = HexEncode(sealed.BlobID);
  desc.key = Base64Encode(sealed.Key.view());
  desc.nonce_prefix = Base64Encode(sealed.NoncePrefix);
  desc.sha256 = Base64Encode(sealed.SHA256);
  desc.chunk_size = e2ee::kBlobChunkSize;
  desc.chunks = sealed.Chunks;
  desc.size = PlainSize(sealed);

  if (probe) {
    // From the source file: a thumbnail of the re-encoded copy would lose quality twice.
    auto thumb = UploadThumb(ctx, path);
    if (!thumb) {
      log::Debug("缩略图未能生成或上传，按无缩略图发送", {{"err", thumb.error()}});
    } else if (*thumb && (*thumb)->blob_id == desc.blob_id) {
      log::Debug("缩略图与原图 blobID 相同，丢弃缩略图");
    } else {
      desc.thumb = std::move(*thumb);
    }
  }

  // The sender's copy opens from the sealed file exactly as a receiver's does, suffix included,
  // so it is what the others get.
  ASSIGN_OR_RETURN(fs::path local, OpenAttachment(sealed_file.path(), sealed.BlobID, desc));
  return UploadedAttachment{std::move(local), std::move(desc)};
}

Result<std::optional<payload::Thumb>> Attachments::UploadThumb(const Context& ctx,
                                                               const std::filesystem::path& path) {
  ASSIGN_OR_RETURN(ImageProbe probe, image_steps_.probe(path));
  ASSIGN_OR_RETURN(std::optional<EncodedImage> made, image_steps_.thumbnail(path, &probe));
  if (!made) return std::optional<payload::Thumb>();
  const auto bytes = static_cast<int64_t>(made->jpeg.size());
  if (bytes > kMaxThumbBytes) {
    return Fail(Error(fmt::format("session: 缩略图 {} 字节超过 {}", bytes, kMaxThumbBytes)));
  }
  if (core_.api() == nullptr) return Fail(kErrNoServer);
  const fs::path cache = Root() / "cache";
  ASSIGN_OR_RETURN(TempFile plain, NewTempFile(cache, core_.random()));
  RETURN_IF_ERROR(WriteWhole(plain.path(), made->jpeg));
  ASSIGN_OR_RETURN(TempFile sealed_file, NewTempFile(cache, core_.random()));
  ASSIGN_OR_RETURN(e2ee::SealedBlob sealed, e2ee::SealFile(plain.path(), sealed_file.path(),
                                                           e2ee::kBlobChunkSize, core_.random()));
  if (sealed.Chunks != 1) {
    return Fail(Error(fmt::format("session: 缩略图分了 {} 块", sealed.Chunks)));
  }
  RETURN_IF_ERROR(
      UploadSealed(*core_.api(), ctx, sealed_file.path(), sealed, transport::BlobKindThumbnail));
  payload::Thumb thumb;
  thumb.blob_id = HexEncode(sealed.BlobID);
  thumb.key = Base64Encode(sealed.Key.view());
  thumb.nonce_prefix = Base64Encode(sealed.NoncePrefix);
  thumb.sha256 = Base64Encode(sealed.SHA256);
  thumb.size = PlainSize(sealed);
  thumb.chunk_size = e2ee::kBlobChunkSize;
  thumb.chunks = sealed.Chunks;
  thumb.w = made->width;
  thumb.h = made->height;
  return std::optional<payload::Thumb>(std::move(thumb));
}

Result<ID16> Attachments::SendAttachment(const Context& ctx, const std::filesystem::path& path,
                                         std::string_view kind, std::string_view caption,
                                         bool originals, const ID16& peer) {
  if (kind != payload::kKindImage && kind != payload::kKindFile && kind != payload::kKindVoice) {
    return Fail(Error(fmt::format("session: 不支持的附件类型 {}", Quote(kind))));
  }
  const IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);
  // Whatever the kind, a picture is sent as one: an image sent as a file is still re-encoded
  // and thumbnailed.
  const bool as_image = image_steps_.probe(path).has_value();
  ASSIGN_OR_RETURN(UploadedAttachment upload,
                   UploadOne(ctx, path, transport::BlobKindAttachment, as_image, originals));
  upload.local_path = NameLocalCopy(kind, upload.local_path, upload.descriptor.name);
  payload::Payload body;
  body.t = std::string(kind);
  body.b = std::string(caption);
  body.att.push_back(upload.descriptor);
  return SendUploaded(ctx, std::move(body), peer, {std::move(upload)});
}

std::filesystem::path Attachments::NameLocalCopy(std::string_view kind,
                                                 const std::filesystem::path& local,
                                                 std::string_view name) {
  if (kind != payload::kKindFile) return local;
  const std::time_t now = std::chrono::system_clock::to_time_t(core_.clock().Now());
  std::tm local_now{};
  localtime_r(&now, &local_now);
  auto placed = PlaceNamedFile(Root() / "blobs", local, name, local_now);
  if (!placed) {
    log::Debug("附件未能按原名存放，保留 blobID 命名", {{"err", placed.error()}});
    return local;
  }
  return *placed;
}

Status Attachments::RegisterAttachments(const Context& ctx, const payload::Payload& body,
                                        const ID16& msg_id, const ID16& conv_id) {
  if (body.att.empty()) return Ok();
  ASSIGN_OR_RETURN(Bytes encoded, body.Encode());
  const int64_t now_ms = core_.clock().NowUnixMillis();
  // A missing, recalled or foreign message rolls the transaction back with this marker, so that
  // nothing is written and the caller still sees success.
  static const ErrorKind kNoMessage{"session: 附件所属消息不存在"};
  auto st = core_.store().WriteTransaction(ctx, [&](store::SqlConnection& c) -> Status {
    RETURN_IF_ERROR(
        c.Exec("UPDATE message SET payload = CASE WHEN payload IS NULL OR length(payload) = 0 "
               "THEN ? ELSE payload END WHERE msgID = ? AND convID = ? AND recalled = 0",
               encoded, msg_id, conv_id));
    if (c.Changes() == 0) return Fail(kNoMessage);
    for (size_t i = 0; i < body.att.size(); ++i) {
      const payload::Attachment& a = body.att[i];
      auto blob_id = HexDecodeFixed<16>(a.blob_id, HexCase::kEither);
      if (!blob_id) continue;
      auto text_or_null = [](const std::string& s) {
        return s.empty() ? std::optional<std::string>() : std::optional<std::string>(s);
      };
      RETURN_IF_ERROR(c.Exec(
          "INSERT INTO attachment (blobID, msgID, convID, idx, name, mime, size, chunks, "
          "chunkSize, state, updatedAt, hasThumb) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
          "ON CONFLICT (blobID) DO NOTHING",
          *blob_id, msg_id, conv_id, static_cast<int64_t>(i), text_or_null(a.name),
          text_or_null(a.mime), a.size, a.chunks, a.chunk_size,
          static_cast<int64_t>(store::AttachmentState::kNotDownloaded), now_ms,
          a.thumb.has_value()));
    }
    return Ok();
  });
  if (!st && st.error().Is(kNoMessage)) return Ok();
  return st;
}

// --- download ------------------------------------------------------------------------------------

Result<GateHold> Attachments::LockAttachments(const Context& ctx) {
  return transfer_gate_.Acquire(ctx);
}

Result<bool> Attachments::FetchedAsFavorite(const Context& ctx, const ID16& blob_id) {
  // A favorite that pins this blob keeps its own copy, which has no attachment row.
  ASSIGN_OR_RETURN(std::optional<store::Favorite> fav,
                   core_.store().favorites().FavoriteByPinnedBlob(ctx, blob_id));
  if (!fav) return false;
  RETURN_IF_ERROR(owner_.favorites().FetchFavorite(ctx, fav->fav_id));
  return true;
}

Status Attachments::FetchAttachment(const Context& ctx, const ID16& blob_id) {
  ASSIGN_OR_RETURN(bool as_favorite, FetchedAsFavorite(ctx, blob_id));
  if (as_favorite) return Ok();
  ASSIGN_OR_RETURN(GateHold hold, LockAttachments(ctx));
  return FetchAttachmentHeld(ctx, blob_id);
}

Status Attachments::FetchAttachmentHeld(const Context& ctx, const ID16& blob_id) {
  ASSIGN_OR_RETURN(std::optional<store::Attachment> found,
                   core_.store().attachments().Attachment(ctx, blob_id));
  if (!found) return Fail(kErrNoRow);
  const store::Attachment& row = *found;

  Status fetched = FetchRow(ctx, row);
  if (!fetched) {
    // Written although the caller may have given up: the row must not stay "downloading".
    const auto state = IsGoneFromServer(fetched.error()) ? store::AttachmentState::kExpired
                                                         : store::AttachmentState::kFailed;
    auto [done_ctx, cancel] = WithTimeout(WithoutCancel(ctx), kCompletionTimeout);
    Status recorded = core_.store().attachments().SetAttachmentState(
        done_ctx, blob_id, state, std::nullopt, fetched.error().Text());
    cancel();
    if (!recorded) fetched = Fail(Join(fetched.error(), recorded.error()));
  }
  core_.NotifyChanged("attachment", HexEncode(row.conv_id));
  return fetched;
}

Status Attachments::FetchRow(const Context& ctx, const store::Attachment& row) {
  auto& rows = core_.store().attachments();
  if (LocalFileIntact(row.local_path, row.size)) {
    return rows.SetAttachmentState(ctx, row.blob_id, store::AttachmentState::kReady, std::nullopt,
                                   std::nullopt);
  }
  ASSIGN_OR_RETURN(StoredDescriptor stored, AttachmentDescriptor(ctx, row));
  RETURN_IF_ERROR(AttachmentMaterial(stored.descriptor));
  RETURN_IF_ERROR(rows.SetAttachmentState(ctx, row.blob_id, store::AttachmentState::kDownloading,
                                          std::nullopt, std::nullopt));
  core_.NotifyChanged("attachment", HexEncode(row.conv_id));
  ASSIGN_OR_RETURN(fs::path local, DownloadAttachment(ctx, row.blob_id, stored.descriptor));
  local = NameLocalCopy(stored.kind, local, stored.descriptor.name);
  return rows.SetAttachmentState(ctx, row.blob_id, store::AttachmentState::kReady, local.string(),
                                 std::nullopt);
}

Status Attachments::FetchAttachmentThumbnail(const Context& ctx, const ID16& blob_id) {
  ASSIGN_OR_RETURN(std::optional<store::Attachment> found,
                   core_.store().attachments().Attachment(ctx, blob_id));
  if (!found) return Fail(kErrNoRow);
  const store::Attachment& row = *found;
  ASSIGN_OR_RETURN(StoredDescriptor stored, AttachmentDescriptor(ctx, row));
  const std::optional<payload::Thumb>& thumb = stored.descriptor.thumb;
  if (!thumb || thumb->size < 1 || thumb->size > kMaxThumbBytes || thumb->chunks != 1) {
    return Fail(kErrBadThumbDescriptor);
  }
  auto thumb_id = HexDecodeFixed<16>(thumb->blob_id, HexCase::kEither);
  if (!thumb_id || *thumb_id == row.blob_id) return Fail(kErrBadThumbID);
  if (LocalFileIntact(row.thumb_path, thumb->size)) return Ok();

  payload::Attachment desc;
  desc.blob_id = thumb->blob_id;
  desc.key = thumb->key;
  desc.nonce_prefix = thumb->nonce_prefix;
  desc.sha256 = thumb->sha256;
  desc.size = thumb->size;
  desc.chunk_size = thumb->chunk_size;
  desc.chunks = thumb->chunks;
  ASSIGN_OR_RETURN(fs::path local, DownloadAttachment(ctx, *thumb_id, desc));
  RETURN_IF_ERROR(
      core_.store().attachments().SetAttachmentThumbPath(ctx, row.blob_id, local.string()));
  core_.NotifyChanged("attachment", HexEncode(row.conv_id));
  return Ok();
}

Result<StoredDescriptor> Attachments::AttachmentDescriptor(const Context& ctx,
                                                           const store::Attachment& row) {
  ASSIGN_OR_RETURN(std::optional<store::Message> msg,
                   core_.store().messages().Message(ctx, row.msg_id));
  if (!msg || msg->recalled || !msg->payload || msg->payload->empty()) return Fail(kErrNoBody);
  ASSIGN_OR_RETURN(payload::Payload body, payload::Parse(*msg->payload));
  for (payload::Attachment& a : body.att) {
    auto id = HexDecodeFixed<16>(a.blob_id, HexCase::kEither);
    if (id && *id == row.blob_id) return StoredDescriptor{std::move(a), body.t};
  }
  return Fail(kErrNoDescriptor);
}

Result<std::filesystem::path> Attachments::DownloadAttachment(const Context& ctx,
                                                              const ID16& blob_id,
                                                              const payload::Attachment& desc) {
  ASSIGN_OR_RETURN(AttachmentKeys keys, AttachmentMaterial(desc));
  if (core_.api() == nullptr) return Fail(kErrNoServer);
  // Each chunk is decrypted as soon as it has arrived and authenticated, so the decryption keeps
  // pace with the download instead of following it; the copy is the app's only after Finish.
  const fs::path blobs = Root() / "blobs";
  ASSIGN_OR_RETURN(TempFile plain, NewTempFile(blobs, core_.random()));
  Fd fd(::open(plain.path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.ok()) return Fail(SystemError("打开附件下载文件", errno));
  CopyWriter copy(fd.get());
  ASSIGN_OR_RETURN(
      std::unique_ptr<e2ee::BlobStreamOpener> opener,
      e2ee::BlobStreamOpener::Make({.size = desc.size,
                                    .chunk_size = desc.chunk_size,
                                    .chunks = desc.chunks,
                                    .blob_id = blob_id,
                                    .key = SecretBytes(keys.key),
                                    .nonce_prefix = keys.nonce_prefix,
                                    .sha256 = keys.sha256},
                                   [&copy](ByteView piece) { return copy.Write(piece); }));
  RETURN_IF_ERROR(DownloadThrough(*core_.api(), ctx, blob_id, std::move(fd),
                                  [&opener](ByteView chunk) { return opener->Write(chunk); }));
  RETURN_IF_ERROR(ctx.Check());
  RETURN_IF_ERROR(opener->Finish());
  return PublishCopy(plain, blobs, blob_id, desc);
}

Result<std::filesystem::path> Attachments::OpenAttachment(const std::filesystem::path& sealed,
                                                          const ID16& blob_id,
                                                          const payload::Attachment& desc) {
  ASSIGN_OR_RETURN(AttachmentKeys keys, AttachmentMaterial(desc));
  RETURN_IF_ERROR(e2ee::VerifySHA256(sealed, keys.sha256));
  RETURN_IF_ERROR(CheckSealedSize(sealed, desc.size, desc.chunks));
  const fs::path blobs = Root() / "blobs";
  ASSIGN_OR_RETURN(TempFile plain, NewTempFile(blobs, core_.random()));
  RETURN_IF_ERROR(e2ee::OpenFile(sealed, plain.path(), desc.chunk_size, desc.chunks, blob_id,
                                 keys.key, keys.nonce_prefix));
  return PublishCopy(plain, blobs, blob_id, desc);
}

}  // namespace norvalet::session

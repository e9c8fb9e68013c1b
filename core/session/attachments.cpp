// Attachments as far as messaging needs them: sealing and uploading one file, the sender's local
// copy, readable names for "file" copies, and the attachment rows of a message.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/base/codec.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/e2ee/blob_file.h"
#include "core/e2ee/ids.h"
#include "core/keystore/keystore.h"
#include "core/paths/confined_folder.h"
#include "core/payload/payload.h"
#include "core/session/client.h"
#include "core/session/image_codec.h"
#include "core/store/store.h"
#include "core/transport/blobs.h"
#include "core/transport/rest_client.h"
#include "core/transport/routes.h"
#include "core/wire/envelope.h"
#include "core/wire/frames.h"
#include "core/wire/header.h"

namespace norvalet::session {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTempPrefix = "norvalet-attachment-";
constexpr int kMaxNameCounter = 9999;
constexpr size_t kMaxBaseCodePoints = 80;
constexpr size_t kMaxNameBytes = 200;
constexpr size_t kMaxExtCodePoints = 16;

Error SystemError(std::string_view what, int err) {
  return Error(fmt::format("{}: {}", what, std::error_code(err, std::generic_category()).message()))
      .WithDetail(std::error_code(err, std::generic_category()));
}

Error FsError(std::string_view what, const std::error_code& ec) {
  return Error(fmt::format("{}: {}", what, ec.message())).WithDetail(ec);
}

// Removes the file when it goes out of scope, whichever way the caller leaves.
class TempFile {
 public:
  TempFile() = default;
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
  void Release() { path_.clear(); }

 private:
  fs::path path_;
};

using Fd = paths::UniqueFd;

Status EnsurePrivateDir(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return Ok();
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    if (errno == ENOENT) {
      fs::create_directories(dir.parent_path(), ec);
      if (ec) return Fail(FsError(fmt::format("创建目录 {}", dir.parent_path().string()), ec));
      if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return Ok();
    }
    return Fail(SystemError(fmt::format("创建目录 {}", dir.string()), errno));
  }
  return Ok();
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

// The registered type of a file extension (dot included, any letter case); empty when unknown.
std::string MimeForExtension(std::string ext) {
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
      {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"}, {".png", "image/png"},
      {".gif", "image/gif"},       {".webp", "image/webp"}, {".heic", "image/heic"},
      {".m4a", "audio/mp4"},       {".mp3", "audio/mpeg"},  {".aac", "audio/aac"},
      {".ogg", "audio/ogg"},       {".mp4", "video/mp4"},   {".mov", "video/quicktime"},
      {".pdf", "application/pdf"}, {".txt", "text/plain"},
  };
  for (const auto& [e, mime] : kTable) {
    if (ext == e) return std::string(mime);
  }
  return {};
}

// The last element of a path written with either separator.
std::string_view LastElement(std::string_view name) {
  const size_t cut = name.find_last_of("/\\");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

// The extension of the path's last element, dot included; empty without one.
std::string PathExtension(std::string_view path) {
  const std::string_view last = LastElement(path);
  const size_t dot = last.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(last.substr(dot));
}

// --- readable names ------------------------------------------------------------------------------

std::vector<char32_t> CodePoints(std::string_view s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) out.push_back(NextCodePoint(s, i));
  return out;
}

// Control, bidirectional-override and byte-order characters make a name lie about itself.
bool DroppedFromName(char32_t cp) {
  return cp < 32 || (cp >= 127 && cp <= 159) || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF;
}

std::string TrimSpacesAndDots(std::string_view s) {
  const size_t first = s.find_first_not_of(" .");
  if (first == std::string_view::npos) return {};
  const size_t last = s.find_last_not_of(" .");
  return std::string(s.substr(first, last - first + 1));
}

// The device names that Windows reserves, whatever follows them after a dot; copies keep them
// out so that the folder can be copied to a Windows machine.
bool IsReservedDeviceName(std::string_view upper) {
  for (std::string_view n : {"CON", "PRN", "AUX", "NUL"}) {
    if (upper == n) return true;
  }
  for (std::string_view p : {"COM", "LPT"}) {
    if (upper.size() < p.size() || upper.substr(0, p.size()) != p) continue;
    const std::string_view rest = upper.substr(p.size());
    if (rest.size() == 1 && rest[0] >= '0' && rest[0] <= '9') return true;
    if (rest == "\u00B9" || rest == "\u00B2" || rest == "\u00B3") return true;
  }
  return false;
}

struct SplitName {
  std::string base;
  std::string ext;  // without the dot; may be empty
};

SplitName SplitFileName(std::string_view name) {
  std::string clean;
  const std::string_view last = LastElement(name);
  for (size_t i = 0; i < last.size();) {
    const char32_t cp = NextCodePoint(last, i);
    if (DroppedFromName(cp)) continue;
    switch (cp) {
      case '<':
      case '>':
      case ':':
      case '"':
      case '|':
      case '?':
      case '*':
        clean += '_';
        break;
      default:
        AppendUtf8(clean, cp);
    }
  }
  clean = TrimSpacesAndDots(clean);
  if (clean.empty()) clean = "file";

  SplitName out;
  const size_t dot = clean.rfind('.');
  if (dot != std::string::npos && dot != 0) {
    const std::string after = clean.substr(dot + 1);
    const size_t n = CodePoints(after).size();
    if (n >= 1 && n <= kMaxExtCodePoints) out.ext = after;
  }
  std::string base = out.ext.empty() ? clean : clean.substr(0, dot);

  std::string stem(TrimSpace(std::string_view(base).substr(0, base.find('.'))));
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (IsReservedDeviceName(stem)) base = "_" + base;

  const std::vector<char32_t> cps = CodePoints(base);
  const size_t ext_bytes = out.ext.empty() ? 0 : 1 + out.ext.size();
  std::string shortened;
  for (size_t i = 0; i < cps.size() && i < kMaxBaseCodePoints; ++i) {
    std::string next = shortened;
    AppendUtf8(next, cps[i]);
    if (next.size() + ext_bytes > kMaxNameBytes) break;
    shortened = std::move(next);
  }
  out.base = TrimSpacesAndDots(shortened);
  if (out.base.empty()) out.base = "file";
  return out;
}

std::string CandidateFileName(std::string_view name, int counter) {
  const SplitName split = SplitFileName(name);
  std::string out = split.base;
  if (counter > 0) out += fmt::format("({})", counter);
  if (!split.ext.empty()) out += "." + split.ext;
  return out;
}

// Moves the decrypted file to a readable name in this month's folder below files/ of blobs.
// Every step goes through the confined blobs folder, so neither a name nor a planted link can
// move the file elsewhere.
Result<fs::path> PlaceNamedFile(const fs::path& blobs, const fs::path& file, std::string_view name,
                                std::tm local_now) {
  const fs::path rel = file.lexically_normal().lexically_relative(blobs.lexically_normal());
  bool inside = !rel.empty() && rel.is_relative() && rel != ".";
  for (const fs::path& part : rel) {
    if (part == ".." || part == "." || part.empty()) inside = false;
  }
  if (!inside) return Fail(Error("session: 附件副本不在附件目录内"));

  ASSIGN_OR_RETURN(paths::ConfinedFolder root, paths::ConfinedFolder::Open(blobs));
  char month_text[16];
  std::strftime(month_text, sizeof month_text, "%Y-%m", &local_now);
  const std::string month(month_text);
  ASSIGN_OR_RETURN(paths::ConfinedFolder month_dir, root.OpenFolder("files/" + month, 0700));

  for (int counter = 0; counter <= kMaxNameCounter; ++counter) {
    const std::string candidate = CandidateFileName(name, counter);
    auto placeholder = month_dir.OpenFile(candidate, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!placeholder) {
      if (paths::ErrnoOf(placeholder.error()) == EEXIST) continue;
      return Fail(Wrap("创建附件文件", placeholder.error()));
    }
    if (placeholder->Close() != 0) {
      const int err = errno;
      (void)month_dir.Remove(candidate);  // the close failure is the one to report
      return Fail(SystemError("关闭附件文件", err));
    }
    if (Status moved = root.Rename(rel.string(), month_dir, candidate); !moved) {
      (void)month_dir.Remove(candidate);  // the move failure is the one to report
      return Fail(Wrap("移动附件文件", moved.error()));
    }
    return blobs / "files" / month / candidate;
  }
  return Fail(Error("session: 同名文件过多"));
}

// The size the descriptor states against the size of the sealed file.
Status CheckSealedSize(const fs::path& sealed, int64_t size, int64_t chunks) {
  std::error_code ec;
  const auto actual = fs::file_size(sealed, ec);
  if (ec) return Fail(FsError("读取附件大小", ec));
  if (static_cast<int64_t>(actual) !=
      static_cast<int64_t>(e2ee::kBlobHeaderSize) + size + 16 * chunks) {
    return Fail(Join(Error(e2ee::kErrAttachmentSize), Error(e2ee::kErrAttachmentChunks)));
  }
  return Ok();
}

}  // namespace

Attachments::Attachments(SessionCore& core, Client& owner, std::filesystem::path data_dir)
    : core_(core), owner_(owner), data_dir_(std::move(data_dir)) {}

std::filesystem::path Attachments::Root() const {
  return data_dir_.empty() ? std::filesystem::path(core_.store().root_dir()) : data_dir_;
}

Result<UploadedAttachment> Attachments::UploadOne(const Context& ctx,
                                                  const std::filesystem::path& path, int blob_kind,
                                                  bool as_image, bool originals) {
  (void)originals;  // nothing is re-encoded yet, so every file goes as it is
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec) return Fail(FsError(path.string(), ec));
  if (!fs::is_regular_file(status)) return Fail(Error("session: 附件必须是普通文件"));
  RETURN_IF_ERROR(ctx.Check());
  if (core_.api() == nullptr) return Fail(Error("session: 未配置服务器客户端"));

  payload::Attachment desc;
  desc.name = std::string(LastElement(path.string()));
  desc.mime = MimeForExtension(PathExtension(path.string()));
  if (as_image) {
    auto probe = session::ProbeImage(path);
    if (!probe) {
      log::Debug("跳过图片分层", {{"err", probe.error()}});
    } else {
      desc.w = probe->width;
      desc.h = probe->height;
    }
  }

  const fs::path root = Root();
  ASSIGN_OR_RETURN(TempFile sealed_file, NewTempFile(root / "cache", core_.random()));
  ASSIGN_OR_RETURN(e2ee::SealedBlob sealed,
                   e2ee::SealFile(path, sealed_file.path(), e2ee::kBlobChunkSize, core_.random()));

  {
    Fd fd(::open(sealed_file.path().c_str(), O_RDONLY | O_CLOEXEC));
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
    transport::UploadResult up =
        transport::UploadBlob(*core_.api(), ctx, source, sealed.Size, blob_kind, 0, nullptr,
                              sealed.BlobID, sealed.SHA256);
    const int close_err = fd.Close() != 0 ? errno : 0;
    if (!up.status && close_err != 0) {
      return Fail(Join(up.status.error(), SystemError("关闭加密附件", close_err)));
    }
    if (!up.status) return Fail(up.status.error());
    if (close_err != 0) return Fail(SystemError("关闭加密附件", close_err));
  }

  desc.blob_id = HexEncode(sealed.BlobID);
  desc.key = Base64Encode(sealed.Key.view());
  desc.nonce_prefix = Base64Encode(sealed.NoncePrefix);
  desc.sha256 = Base64Encode(sealed.SHA256);
  desc.chunk_size = e2ee::kBlobChunkSize;
  desc.chunks = sealed.Chunks;
  desc.size = sealed.Size - static_cast<int64_t>(e2ee::kBlobHeaderSize) - 16 * sealed.Chunks;

  // The sender's own copy is opened from the sealed file exactly as a receiver would open it, so
  // it is what the others get.
  RETURN_IF_ERROR(e2ee::VerifySHA256(sealed_file.path(), sealed.SHA256));
  RETURN_IF_ERROR(CheckSealedSize(sealed_file.path(), desc.size, desc.chunks));
  const fs::path blobs = root / "blobs";
  ASSIGN_OR_RETURN(TempFile plain, NewTempFile(blobs, core_.random()));
  RETURN_IF_ERROR(e2ee::OpenFile(sealed_file.path(), plain.path(), desc.chunk_size, desc.chunks,
                                 sealed.BlobID, sealed.Key.view(), sealed.NoncePrefix));
  const fs::path local = blobs / desc.blob_id;
  fs::rename(plain.path(), local, ec);
  if (ec) return Fail(FsError("保存附件副本", ec));
  plain.Release();
  return UploadedAttachment{local, std::move(desc)};
}

std::filesystem::path Attachments::NameLocalCopy(std::string_view kind,
                                                 const std::filesystem::path& local,
                                                 std::string_view name) {
  if (kind != payload::kKindFile) return local;
  const fs::path root = Root();
  const std::time_t now = std::chrono::system_clock::to_time_t(core_.clock().Now());
  std::tm local_now{};
  localtime_r(&now, &local_now);
  auto placed = PlaceNamedFile(root / "blobs", local, name, local_now);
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

// Not built yet; each answers so until its step lands.
namespace {
const ErrorKind kErrNotBuilt{"session: 尚未实现"};
}  // namespace

Result<ID16> Attachments::SendAttachment(const Context&, const std::filesystem::path&,
                                         std::string_view, std::string_view, bool, const ID16&) {
  return Fail(kErrNotBuilt);
}
Result<std::optional<payload::Thumb>> Attachments::UploadThumb(const Context&,
                                                               const std::filesystem::path&) {
  return std::optional<payload::Thumb>();
}
Result<std::filesystem::path> Attachments::AttachmentTemp(const std::filesystem::path&) {
  return Fail(kErrNotBuilt);
}
Status Attachments::FetchAttachment(const Context&, const ID16&) { return Fail(kErrNotBuilt); }
Status Attachments::FetchAttachmentHeld(const Context&, const ID16&) { return Fail(kErrNotBuilt); }
Status Attachments::FetchAttachmentThumbnail(const Context&, const ID16&) {
  return Fail(kErrNotBuilt);
}
Result<StoredDescriptor> Attachments::AttachmentDescriptor(const Context&,
                                                           const store::Attachment&) {
  return Fail(kErrNotBuilt);
}
Result<std::filesystem::path> Attachments::DownloadAttachment(const Context&, const ID16&,
                                                              const payload::Attachment&) {
  return Fail(kErrNotBuilt);
}
Result<std::filesystem::path> Attachments::OpenAttachment(const std::filesystem::path&,
                                                          const ID16&,
                                                          const payload::Attachment&) {
  return Fail(kErrNotBuilt);
}
Result<GateHold> Attachments::LockAttachments(const Context& ctx) {
  return transfer_gate_.Acquire(ctx);
}
Result<AttachmentKeys> AttachmentMaterial(const payload::Attachment&) { return Fail(kErrNotBuilt); }

}  // namespace norvalet::session

#include "core/session/history_import.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "core/base/codec.h"
#include "core/base/log.h"
#include "core/e2ee/blob_file.h"
#include "core/paths/confined_folder.h"
#include "core/session/attachments.h"
#include "core/session/client.h"
#include "core/session/errors.h"
#include "core/session/history_folders.h"
#include "core/session/system_error.h"
#include "core/store/store.h"
#include "core/transport/blobs.h"

namespace norvalet::session {
namespace {

namespace fs = std::filesystem;

constexpr size_t kReadBuffer = 64 << 10;
constexpr std::string_view kCipherName = "cipher.blob";
constexpr std::string_view kPlainName = "plain.archive";

// "历史包头部无效: <cause>", still the header sentinel to callers.
Error MetaError(const Error& cause) {
  return Error::Make(fmt::format("{}: {}", kErrHistoryMetaInvalid.text, cause.Text()),
                     &kErrHistoryMetaInvalid, {cause});
}

// The archive file through one 64 KiB buffer: the metadata line first, then the compressed bytes
// that follow it, starting with those already in the buffer.
class ArchiveFile {
 public:
  explicit ArchiveFile(int fd) : fd_(fd), buf_(kReadBuffer) {}

  // The first line, line feed included, found within the first kHistoryMetaLimit bytes.
  Result<std::string> ReadMetaLine() {
    for (;;) {
      const auto* begin = buf_.data();
      if (const void* lf = std::memchr(begin, '\n', end_)) {
        pos_ = static_cast<size_t>(static_cast<const uint8_t*>(lf) - begin) + 1;
        return std::string(reinterpret_cast<const char*>(begin), pos_);
      }
      if (end_ >= kHistoryMetaLimit) return Fail(Error("首行超过 64 KiB 仍无换行"));
      ASSIGN_OR_RETURN(size_t n, ReadInto(buf_.data() + end_, kHistoryMetaLimit - end_));
      if (n == 0) return Fail(Error("文件在首行换行前结束"));
      end_ += n;
    }
  }

  // The next compressed bytes; empty at the end of the file.
  Result<ByteView> NextCompressed() {
    if (pos_ < end_) {
      ByteView rest(buf_.data() + pos_, end_ - pos_);
      pos_ = end_;
      return rest;
    }
    ASSIGN_OR_RETURN(size_t n, ReadInto(buf_.data(), buf_.size()));
    pos_ = end_ = n;
    return ByteView(buf_.data(), n);
  }

 private:
  Result<size_t> ReadInto(uint8_t* out, size_t size) {
    for (;;) {
      const ssize_t n = ::read(fd_, out, size);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return Fail(SystemError("读取历史包", errno));
    }
  }

  int fd_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0;
  size_t end_ = 0;
};

// Raw DEFLATE (no zlib or gzip framing) over the archive's compressed part. Bytes after the end
// of the stream are not read.
class Inflater {
 public:
  explicit Inflater(ArchiveFile& file) : file_(file) {}
  ~Inflater() {
    if (ready_) inflateEnd(&z_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  Status Init() {
    if (inflateInit2(&z_, -15) != Z_OK) return Fail(Error("初始化解压失败"));
    ready_ = true;
    return Ok();
  }

  // Up to size bytes into out; 0 only at the end of the stream.
  Result<size_t> Read(uint8_t* out, size_t size) {
    if (ended_) return size_t{0};
    z_.next_out = out;
    z_.avail_out = static_cast<uInt>(size);
    while (z_.avail_out == size) {
      if (z_.avail_in == 0 && !input_done_) {
        ASSIGN_OR_RETURN(ByteView in, file_.NextCompressed());
        if (in.empty()) {
          input_done_ = true;
        } else {
          z_.next_in = const_cast<Bytef*>(in.data());
          z_.avail_in = static_cast<uInt>(in.size());
        }
      }
      const int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        ended_ = true;
        break;
      }
      if (rc == Z_BUF_ERROR && input_done_) return Fail(Error("压缩流意外结束"));
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return Fail(Error(z_.msg != nullptr ? z_.msg : fmt::format("压缩流损坏 ({})", rc)));
      }
    }
    return size - z_.avail_out;
  }

 private:
  ArchiveFile& file_;
  z_stream z_{};
  bool ready_ = false;
  bool input_done_ = false;
  bool ended_ = false;
};

// The decompressed rows, one line at a time. A line longer than kHistoryLineLimit is read past
// and reported as too long, never held whole; the last line may lack its line feed.
class LineReader {
 public:
  enum class Kind { kLine, kTooLong, kEnd };
  struct Next {
    Kind kind = Kind::kEnd;
    ByteView line;  // with its line feed, when it has one; valid until the next call
  };

  explicit LineReader(Inflater& in) : in_(in), buf_(kReadBuffer) {}

  Result<Next> Read() {
    line_.clear();
    // A very long line leaves no large buffer behind for the rest of the import.
    if (line_.capacity() > 16 * kReadBuffer) line_.shrink_to_fit();
    bool too_long = false;
    for (;;) {
      if (pos_ == end_) {
        ASSIGN_OR_RETURN(size_t n, in_.Read(buf_.data(), buf_.size()));
        pos_ = 0;
        end_ = n;
        if (n == 0) break;
      }
      const uint8_t* start = buf_.data() + pos_;
      const size_t avail = end_ - pos_;
      const void* lf = std::memchr(start, '\n', avail);
      const size_t take =
          lf ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - start) + 1 : avail;
      pos_ += take;
      if (!too_long) {
        const size_t content = line_.size() + take - (lf ? 1 : 0);
        if (content > kHistoryLineLimit) {
          too_long = true;
          line_.clear();
          line_.shrink_to_fit();
        } else {
          // Grown by doubling but never past the limit: a line at the limit holds 16 MiB, not 32.
          if (line_.size() + take > line_.capacity()) {
            line_.reserve(std::min(std::max(2 * line_.capacity(), line_.size() + take),
                                   kHistoryLineLimit + 1));
          }
          line_.insert(line_.end(), start, start + take);
        }
      }
      if (lf) return Done(too_long);
    }
    if (too_long || !line_.empty()) return Done(too_long);
    return Next{};
  }

 private:
  Next Done(bool too_long) {
    if (too_long) return Next{Kind::kTooLong, {}};
    return Next{Kind::kLine, ByteView(line_)};
  }

  Inflater& in_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0;
  size_t end_ = 0;
  Bytes line_;
};

void CountInserted(HistoryStats& stats, std::string_view table) {
  if (table == "message") {
    ++stats.messages;
  } else if (table == "conversation") {
    ++stats.conversations;
  } else if (table == "contact") {
    ++stats.contacts;
  } else if (table == "groupOp") {
    ++stats.group_ops;
  } else if (table == "attachment") {
    ++stats.attachments;
  } else if (table == "favorite") {
    ++stats.favorites;
  }
}

Result<HistoryStats> ImportLines(const Context& ctx, store::Store& store, store::SqlConnection& tx,
                                 LineReader& lines, const HistoryProgress& progress) {
  HistoryStats stats;
  int64_t processed = 0;
  for (;;) {
    RETURN_IF_ERROR(ctx.Check());
    auto next = lines.Read();
    if (!next) return Fail(Wrap("解压历史包", next.error()));
    if (next->kind == LineReader::Kind::kEnd) return stats;
    if (next->kind == LineReader::Kind::kTooLong) {
      ++stats.skipped_lines;
    } else {
      auto row = store.history_import().InsertHistoryRecord(ctx, tx, next->line);
      if (!row) {
        if (!row.error().Is(store::kErrInvalidHistoryRecord)) {
          return Fail(Wrap("写入历史包", row.error()));
        }
        ++stats.skipped_lines;
      } else if (row->inserted) {
        CountInserted(stats, row->table);
      }
    }
    ++processed;
    if (progress) progress(processed);
  }
}

// Undoes the import after cause. The rollback runs whatever became of the caller's context: an
// ended context must not leave the transaction open on the writer.
Error RollBack(store::SqlConnection& tx, const Error& cause) {
  if (!tx.InTransaction()) return cause;
  const Context background = Context::Background();
  store::ContextScope scope(tx, background);
  auto rolled = tx.ExecScript("ROLLBACK");
  if (rolled) return cause;
  return Join(cause, Wrap("回滚历史导入", rolled.error()));
}

// Removes the folder on every way out.
class FolderGuard {
 public:
  explicit FolderGuard(fs::path dir) : dir_(std::move(dir)) {}
  ~FolderGuard() {
    if (Status st = RemoveHistoryFolder(dir_); !st) {
      log::Warn("删除历史临时目录失败", {{"err", st.error()}});
    }
  }
  FolderGuard(const FolderGuard&) = delete;
  FolderGuard& operator=(const FolderGuard&) = delete;

 private:
  fs::path dir_;
};

struct HistoryMaterial {
  ID16 blob_id{};
  SecretBytes key;
  FixedBytes<4> nonce_prefix{};
  FixedBytes<32> sha256{};
};

Result<HistoryMaterial> CheckHistoryRef(const LinkHistoryRef& ref) {
  HistoryMaterial m;
  auto blob_id = HexDecodeFixed<16>(ref.blob_id, HexCase::kEither);
  if (!blob_id) return Fail(kErrBadHistoryBlobID);
  m.blob_id = *blob_id;
  ASSIGN_OR_RETURN(m.key, DecodeLinkKey(ref.key, 32, "history.key"));
  ASSIGN_OR_RETURN(SecretBytes nonce, DecodeLinkKey(ref.nonce_prefix, 4, "history.noncePrefix"));
  ASSIGN_OR_RETURN(SecretBytes sha, DecodeLinkKey(ref.sha256, 32, "history.sha256"));
  std::copy_n(nonce.data(), nonce.size(), m.nonce_prefix.begin());
  std::copy_n(sha.data(), sha.size(), m.sha256.begin());
  auto in_range = [](int64_t v) { return v >= 1 && v <= e2ee::kMaxBlobChunkSize; };
  if (!in_range(ref.chunk_size) || !in_range(ref.chunks)) return Fail(kErrBadHistoryChunks);
  if (ref.chunks > (e2ee::kMaxBlobPlaintext - 1) / ref.chunk_size + 1) {
    return Fail(e2ee::kErrAttachmentTooLarge);
  }
  return m;
}

// What the server may send: the sealed size of the largest plaintext the reference allows.
int64_t DownloadBudget(const LinkHistoryRef& ref) {
  // The size check before this bounds the product by 200 MiB and one chunk, so it fits.
  const int64_t plain = std::min(ref.chunk_size * ref.chunks, e2ee::kMaxBlobPlaintext);
  return plain + 16 * ref.chunks + static_cast<int64_t>(e2ee::kBlobHeaderSize);
}

Result<paths::UniqueFd> CreateExclusive(const paths::ConfinedFolder& folder,
                                        std::string_view name) {
  return folder.OpenFile(name, O_WRONLY | O_CREAT | O_EXCL, 0600);
}

}  // namespace

Result<HistoryStats> ImportHistoryArchive(const Context& ctx, store::Store& store,
                                          const fs::path& archive,
                                          const HistoryProgress& progress) {
  paths::UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.ok()) return Fail(SystemError("打开历史包", errno));
  ArchiveFile file(fd.get());
  auto meta = file.ReadMetaLine();
  if (!meta) return Fail(MetaError(Join(meta.error(), Error(store::kErrInvalidHistoryRecord))));
  RETURN_IF_ERROR(ValidateHistoryMeta(AsBytes(*meta)));
  Inflater inflater(file);
  RETURN_IF_ERROR(inflater.Init());
  LineReader lines(inflater);
  RETURN_IF_ERROR(store.profile_assets().PrepareProfileAssets(ctx));

  ASSIGN_OR_RETURN(store::ConnLease writer, store.AcquireWriter(ctx));
  store::ContextScope scope(*writer, ctx);
  RETURN_IF_ERROR(writer->ExecScript("BEGIN IMMEDIATE"));
  auto stats = ImportLines(ctx, store, *writer, lines, progress);
  if (!stats) return Fail(RollBack(*writer, stats.error()));
  if (auto committed = writer->ExecScript("COMMIT"); !committed) {
    return Fail(RollBack(*writer, Wrap("提交历史导入", committed.error())));
  }
  return stats;
}

Result<HistoryStats> DownloadHistory(const Context& ctx, Client& client, const LinkHistoryRef& ref,
                                     const HistoryProgress& progress) {
  ASSIGN_OR_RETURN(HistoryMaterial m, CheckHistoryRef(ref));
  if (client.Api() == nullptr) return Fail(kErrNoServer);
  ASSIGN_OR_RETURN(fs::path dir, MakeHistoryFolder(client.attachments().Root() / "cache",
                                                   kHistoryDownloadFolderPrefix));
  const FolderGuard remove_dir(dir);
  ASSIGN_OR_RETURN(paths::ConfinedFolder folder,
                   paths::ConfinedFolder::Open(dir, paths::ConfinedFolder::RootLink::kRefuse));
  ASSIGN_OR_RETURN(paths::UniqueFd cipher, CreateExclusive(folder, kCipherName));
  RETURN_IF_ERROR(
      DownloadBlobInto(*client.Api(), ctx, m.blob_id, std::move(cipher), DownloadBudget(ref)));
  RETURN_IF_ERROR(ctx.Check());
  const fs::path cipher_path = dir / kCipherName;
  RETURN_IF_ERROR(e2ee::VerifySHA256(cipher_path, m.sha256));
  {
    ASSIGN_OR_RETURN(paths::UniqueFd plain, CreateExclusive(folder, kPlainName));
    if (plain.Close() != 0) return Fail(SystemError("关闭历史包", errno));
  }
  const fs::path plain_path = dir / kPlainName;
  RETURN_IF_ERROR(e2ee::OpenFile(cipher_path, plain_path, ref.chunk_size, ref.chunks, m.blob_id,
                                 m.key, m.nonce_prefix));
  ASSIGN_OR_RETURN(HistoryStats stats,
                   ImportHistoryArchive(ctx, client.Store(), plain_path, progress));
  if (Status deleted = transport::DeleteBlob(*client.Api(), ctx, m.blob_id); !deleted) {
    log::Warn("历史已导入，但删除服务器历史包失败", {{"err", deleted.error()}});
  }
  return stats;
}

}  // namespace norvalet::session

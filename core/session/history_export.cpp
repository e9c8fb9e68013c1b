/*
 * Turns the store's tables into JSON lines and packs them behind a plain metadata line.
 * ExportTables describes each table, and ExportHistoryTable builds its SQL and its lines from that
 * description, so adding a column is mostly a change of data. Control runs from
 * ExportHistoryArchive to WriteBody, which fills a temporary body file inside one read
 * transaction, then to WriteArchive, which writes the metadata and compresses the body after it.
 * The body must be flushed and closed before it is opened again for reading, and the counts must
 * be final before the metadata line is made.
 */
#include "core/session/history_export.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/base/codec.h"
#include "core/base/text.h"
#include "core/paths/confined_folder.h"
#include "core/session/system_error.h"
#include "core/store/store.h"

namespace norvalet::session {
namespace {

namespace fs = std::filesystem;

// Also the size of both compression buffers, so each read and each compressed write is at most
// 65,536 bytes.
constexpr size_t kWriteBuffer = 64 << 10;
constexpr int64_t kDayMillis = 86'400'000;

// How a column's value is written: I and B as base64, T as a string, L as a boolean, N as an
// integer; SQL NULL as null whatever the class.
enum class Cls { kID, kBytes, kText, kBool, kInt };

struct ExportColumn {
  // Serves as the SQL column and as the JSON key. It is pasted into both without quoting or
  // escaping, so it has to be a plain identifier.
  std::string_view name;
  Cls cls;
};

// One table of the archive, in the order tables are written. cutoff_filter tables keep only the
// rows of messages sent at or after the cutoff (bound as ?1) that are not group notices.
struct ExportTable {
  // The SQL table name, and also the value written under "t" in each of its rows.
  std::string_view kind;
  // The position here is the result column's index in the SELECT. The order has no effect on the
  // output, whose keys are sorted separately.
  std::vector<ExportColumn> columns;
  // The ORDER BY columns, which keep the row order the same from one export to the next.
  std::string_view order;
  // Empty for a table that is exported whole. Any other condition has to use ?1, because the
  // cutoff is bound whenever this is set.
  std::string_view where;
  int64_t HistoryStats::*counter = nullptr;  // rows not counted when null
};

// In SQL a comparison with NULL is not true, so a row with a null sentAt or kind is left out.
// Without a window the cutoff is the smallest integer: the time test then passes for every
// integer, while group notices are still dropped.
constexpr std::string_view kRecentMessage = "sentAt >= ?1 AND kind <> 'groupNotice'";
// Repeats the message condition inside the subquery, so an attachment is kept exactly when its
// message is. The two conditions must change together, or the archive would hold attachments whose
// message it lacks.
constexpr std::string_view kRecentAttachment =
    "msgID IN (SELECT msgID FROM message WHERE sentAt >= ?1 AND kind <> 'groupNotice')";

// Built once, on the first call, and shared afterwards. The order of the entries is the order of
// the tables in the archive. Tables with a null counter are written like the others but do not
// appear in the statistics.
const std::vector<ExportTable>& ExportTables() {
  using C = Cls;
  static const std::vector<ExportTable> tables = {
      {"contact",
       {{"userID", C::kID},
        {"username", C::kText},
        {"ikSigPub", C::kBytes},
        {"ikDhPub", C::kBytes},
        {"pinnedAt", C::kInt},
        {"verified", C::kBool},
        {"verifiedAt", C::kInt},
        {"note", C::kText},
        {"dirVersion", C::kInt},
        {"dirHead", C::kBytes},
        {"identityChangedAt", C::kInt}},
       "userID",
       "",
       &HistoryStats::contacts},
      {"conversation",
       {{"convID", C::kID},
        {"kind", C::kInt},
        {"peerUserID", C::kID},
        {"title", C::kText},
        {"pinned", C::kBool},
        {"muted", C::kBool},
        {"unreadCount", C::kInt},
        {"lastActivityAt", C::kInt},
        {"lastPreview", C::kText},
        {"draft", C::kText},
        {"readWatermark", C::kInt},
        {"groupEpoch", C::kInt}},
       "convID",
       "",
       &HistoryStats::conversations},
      {"message",
       {{"msgID", C::kID},
        {"convID", C::kID},
        {"senderUserID", C::kID},
        {"senderDeviceID", C::kID},
        {"envID", C::kInt},
        {"sentAt", C::kInt},
        {"receivedAt", C::kInt},
        {"kind", C::kText},
        {"body", C::kText},
        {"payload", C::kBytes},
        {"state", C::kInt},
        {"recalled", C::kBool},
        {"replyTo", C::kID},
        {"mentions", C::kText},
        {"outgoing", C::kBool},
        {"verified", C::kBool}},
       "sentAt, msgID",
       kRecentMessage,
       &HistoryStats::messages},
      {"groupOp",
       {{"convID", C::kID}, {"epoch", C::kInt}, {"bytes", C::kBytes}, {"verifiedAt", C::kInt}},
       "convID, epoch",
       "",
       &HistoryStats::group_ops},
      {"groupMember",
       {{"convID", C::kID},
        {"userID", C::kID},
        {"joinedEpoch", C::kInt},
        {"leftEpoch", C::kInt},
        {"isAdmin", C::kBool}},
       "convID, userID",
       "",
       nullptr},
      {"momentEpochKey",
       {{"ownerUserID", C::kID},
        {"epochID", C::kInt},
        {"mek", C::kBytes},
        {"validFrom", C::kInt},
        {"receivedAt", C::kInt}},
       "ownerUserID, epochID",
       "",
       nullptr},
      {"profileAsset",
       {{"userID", C::kID},
        {"kind", C::kText},
        {"blobID", C::kID},
        {"descriptor", C::kBytes},
        {"changedAt", C::kInt},
        {"localPath", C::kText},
        {"retiredBlobID", C::kID},
        {"updatedAt", C::kInt}},
       "userID, kind",
       "",
       nullptr},
      {"attachment",
       {{"blobID", C::kID},
        {"msgID", C::kID},
        {"convID", C::kID},
        {"idx", C::kInt},
        {"name", C::kText},
        {"mime", C::kText},
        {"size", C::kInt},
        {"chunks", C::kInt},
        {"chunkSize", C::kInt},
        {"localPath", C::kText},
        {"state", C::kInt},
        {"error", C::kText},
        {"updatedAt", C::kInt},
        {"thumbPath", C::kText},
        {"hasThumb", C::kBool}},
       "blobID",
       kRecentAttachment,
       &HistoryStats::attachments},
      {"favorite",
       {{"favID", C::kID},
        {"kind", C::kText},
        {"title", C::kText},
        {"body", C::kText},
        {"sourceMsgID", C::kID},
        {"sourceConvID", C::kID},
        {"sourceSenderID", C::kID},
        {"sourceSentAt", C::kInt},
        {"blobID", C::kID},
        {"localPath", C::kText},
        {"sizeBytes", C::kInt},
        {"tags", C::kText},
        {"createdAt", C::kInt},
        {"updatedAt", C::kInt},
        {"pin", C::kText}},
       "favID",
       "",
       &HistoryStats::favorites},
  };
  return tables;
}

// A write may take fewer bytes than asked: if 60 of 100 go out, the loop moves on by 60 and writes
// the other 40. An interrupted call is repeated with nothing lost. A size of 0 succeeds without a
// system call.
Status WriteAll(int fd, std::string_view what, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemError(what, errno));
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return Ok();
}

// Rows on their way to the body file, written out 64 KiB at a time.
class BufferedFile {
 public:
  // Reserves the full size at once, as the buffer never grows beyond it. The descriptor is
  // borrowed and has to stay open as long as this object is used.
  explicit BufferedFile(int fd) : fd_(fd) { buf_.reserve(kWriteBuffer); }

  // With 65,000 bytes waiting, a line of 1,000 would make 66,000, so the 65,000 are written first
  // and the line starts a new buffer. A line of 64 KiB or more skips the buffer. Whatever waited
  // before it has been flushed by then, so the order of rows holds.
  Status Append(std::string_view bytes) {
    if (buf_.size() + bytes.size() > kWriteBuffer) RETURN_IF_ERROR(Flush());
    if (bytes.size() >= kWriteBuffer) {
      return WriteAll(fd_, "写入历史包", reinterpret_cast<const uint8_t*>(bytes.data()),
                      bytes.size());
    }
    buf_.append(bytes);
    return Ok();
  }
  // Has to be called after the last Append, since no destructor writes the rest. The buffer is
  // emptied even when the write fails, so a second call does not repeat those bytes.
  Status Flush() {
    Status st =
        WriteAll(fd_, "写入历史包", reinterpret_cast<const uint8_t*>(buf_.data()), buf_.size());
    buf_.clear();
    return st;
  }

 private:
  int fd_;
  std::string buf_;
};

// A JSON string. Bytes that are not UTF-8 become U+FFFD, as every JSON encoder of the other
// devices does, so a damaged text never makes the line unreadable.
void AppendJsonText(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    // Plain char may be signed. Without this cast a byte such as 0xC3 could be negative and pass
    // for ASCII in the test below.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          if (c < 0x20) {
            out += fmt::format("\\u{:04x}", c);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      continue;
    }
    const size_t start = i;
    const char32_t cp = NextCodePoint(s, i);
    // A replacement character that used up a single byte stands for a malformed byte. A genuine
    // U+FFFD in the text takes three bytes and is copied by the other branch like any valid
    // character.
    if (cp == 0xFFFD && i - start == 1) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  out.push_back('"');
}

// The keys of a row in ascending byte order, "t" among them: the index of each column, or
// npos for "t".
std::vector<size_t> SortedKeys(const ExportTable& table) {
  // One slot more than there are columns, for "t". For contact the result starts with 9, 8, 10
  // (dirHead, dirVersion, identityChangedAt), and "t" lands between pinnedAt and userID.
  std::vector<size_t> keys(table.columns.size() + 1);
  for (size_t i = 0; i < table.columns.size(); ++i) keys[i] = i;
  keys.back() = std::string_view::npos;
  auto name = [&](size_t k) { return k == std::string_view::npos ? "t" : table.columns[k].name; };
  // Compares bytes, so capitals sort before small letters: userID comes ahead of username.
  std::sort(keys.begin(), keys.end(), [&](size_t a, size_t b) { return name(a) < name(b); });
  return keys;
}

void AppendValue(std::string& out, const store::Stmt& row, int col, Cls cls) {
  // Tested before the class, so an unset integer or flag stays distinct from 0 or false.
  if (row.IsNull(col)) {
    out += "null";
    return;
  }
  switch (cls) {
    case Cls::kID:
    case Cls::kBytes:
      out.push_back('"');
      // A blob read that yields nothing becomes an empty string here; null has already been dealt
      // with above.
      out += Base64Encode(row.Blob(col).value_or(Bytes{}));
      out.push_back('"');
      return;
    case Cls::kText:
      AppendJsonText(out, row.Text(col));
      return;
    case Cls::kBool:
      out += row.Int(col) != 0 ? "true" : "false";
      return;
    case Cls::kInt:
      out += fmt::format("{}", row.Int(col));
      return;
  }
}

// Writes every row of table, one JSON line each; answers the number of rows.
Result<int64_t> ExportHistoryTable(const Context& ctx, store::SqlConnection& tx, BufferedFile& out,
                                   const std::function<void()>& on_row, const ExportTable& table,
                                   int64_t cutoff) {
  // For groupOp the finished query is SELECT convID, epoch, bytes, verifiedAt FROM groupOp ORDER
  // BY convID, epoch. All of its text comes from the constants above, and the cutoff goes in as a
  // bound value.
  std::string columns;
  for (const ExportColumn& c : table.columns) {
    if (!columns.empty()) columns += ", ";
    columns += c.name;
  }
  std::string sql = fmt::format("SELECT {} FROM {}", columns, table.kind);
  if (!table.where.empty()) sql += fmt::format(" WHERE {}", table.where);
  sql += fmt::format(" ORDER BY {}", table.order);
  ASSIGN_OR_RETURN(store::Stmt rows, tx.Prepare(sql));
  // Statements without a condition have no parameter to bind.
  if (!table.where.empty()) rows.Bind(1, cutoff);

  // Sorted once per table, as the key order is the same for all its rows.
  const std::vector<size_t> keys = SortedKeys(table);
  std::string line;
  int64_t count = 0;
  for (;;) {
    ASSIGN_OR_RETURN(bool more, rows.Step());
    if (!more) break;
    // Checked per row, so a long table can be stopped midway.
    RETURN_IF_ERROR(ctx.Check());
    line.clear();
    line.push_back('{');
    for (size_t k = 0; k < keys.size(); ++k) {
      if (k > 0) line.push_back(',');
      if (keys[k] == std::string_view::npos) {
        line += "\"t\":";
        AppendJsonText(line, table.kind);
        continue;
      }
      // The same index picks the column's description and its value in the result row, which works
      // because the SELECT lists the columns in table order.
      const ExportColumn& c = table.columns[keys[k]];
      line.push_back('"');
      line += c.name;
      line += "\":";
      AppendValue(line, rows, static_cast<int>(keys[k]), c.cls);
    }
    line += "}\n";
    RETURN_IF_ERROR(out.Append(line));
    // Reports a row once it is accepted by the buffer, which may be before it reaches the file.
    on_row();
    ++count;
  }
  return count;
}

// Creates or truncates path for writing, owner only.
Result<paths::UniqueFd> CreateOwnerOnly(const fs::path& path, std::string_view what) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, so history
  // is not written through one. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
  paths::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.ok()) return Fail(SystemError(what, errno));
  // A file that was there already keeps its mode through O_TRUNC; the history is private.
  if (::fchmod(fd.get(), 0600) != 0) return Fail(SystemError(what, errno));
  return fd;
}

// Some file systems report a failed write only at close, so the success path has to look at this
// result.
Status CloseChecked(paths::UniqueFd& fd, std::string_view what) {
  if (fd.Close() != 0) return Fail(SystemError(what, errno));
  return Ok();
}

Result<HistoryStats> WriteBody(const Context& ctx, store::Store& store, const fs::path& body_path,
                               int64_t cutoff, bool include_favorites,
                               const HistoryProgress& progress) {
  ASSIGN_OR_RETURN(paths::UniqueFd fd, CreateOwnerOnly(body_path, "创建历史包正文"));
  BufferedFile out(fd.get());
  int64_t rows = 0;
  // Counts rows across all tables, including those without a counter, so the final progress value
  // can exceed the sum of the statistics.
  const std::function<void()> on_row = [&] {
    ++rows;
    if (progress) progress(rows);
  };
  ASSIGN_OR_RETURN(
      HistoryStats stats,
      store.ReadTransaction(ctx, [&](store::SqlConnection& tx) -> Result<HistoryStats> {
        HistoryStats s;
        for (const ExportTable& table : ExportTables()) {
          if (table.kind == "favorite" && !include_favorites) continue;
          ASSIGN_OR_RETURN(int64_t n, ExportHistoryTable(ctx, tx, out, on_row, table, cutoff));
          // The pointer to member selects the field of the statistics that this table fills.
          if (table.counter != nullptr) s.*table.counter = n;
        }
        return s;
      }));
  RETURN_IF_ERROR(ctx.Check());
  stats.skipped_lines = 0;
  // Up to 64 KiB of rows may still be in memory. Closing without this step would leave the body
  // short while the counts include those rows.
  RETURN_IF_ERROR(out.Flush());
  RETURN_IF_ERROR(CloseChecked(fd, "关闭历史包正文"));
  return stats;
}

// Compresses the whole body into out as one raw DEFLATE stream. Each read of the body first
// checks ctx, so an ended export stops within one buffer.
Status Deflate(const Context& ctx, int body_fd, int out_fd) {
  z_stream z{};
  // The negative window size, -15, asks for a bare DEFLATE stream with a 32 KiB window and no zlib
  // header or checksum. This has to agree with the "raw-deflate" named in the metadata line.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return Fail(Error("压缩历史包: 初始化失败"));
  }
  std::vector<uint8_t> in(kWriteBuffer);
  std::vector<uint8_t> out(kWriteBuffer);
  // A completely filled output buffer means zlib may hold more, so it is called again until some
  // room is left over. That extra call may find nothing to do and answer Z_BUF_ERROR, which is
  // harmless; for this reason Z_STREAM_ERROR alone counts as a failure.
  auto pump = [&](int flush) -> Status {
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      const int rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) return Fail(Error("压缩历史包: 压缩流错误"));
      RETURN_IF_ERROR(WriteAll(out_fd, "写入历史包", out.data(), out.size() - z.avail_out));
    } while (z.avail_out == 0);
    return Ok();
  };
  auto copy = [&]() -> Status {
    for (;;) {
      RETURN_IF_ERROR(ctx.Check());
      const ssize_t n = ::read(body_fd, in.data(), in.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(SystemError("读取历史包正文", errno));
      }
      if (n == 0) return Ok();
      z.next_in = in.data();
      // The cast cannot lose anything, as a read returns at most 65,536 bytes.
      z.avail_in = static_cast<uInt>(n);
      RETURN_IF_ERROR(pump(Z_NO_FLUSH));
    }
  };
  Status copied = copy();
  // The final block is written even after a failed copy; the copy's failure is the answer.
  z.next_in = nullptr;
  z.avail_in = 0;
  Status finished = pump(Z_FINISH);
  // Frees zlib's state. Failures of both steps are held in variables instead of being returned at
  // once, so they cannot skip this call.
  deflateEnd(&z);
  if (!copied) return copied;
  return finished;
}

// The destination is first touched here, after the body is complete: an export that fails while
// reading rows leaves an earlier file at that path as it was. The compressed stream starts right
// after the newline of the metadata line, on the same descriptor.
Status WriteArchive(const Context& ctx, const fs::path& body_path, const fs::path& destination,
                    std::string_view meta_line) {
  ASSIGN_OR_RETURN(paths::UniqueFd out, CreateOwnerOnly(destination, "创建历史包"));
  RETURN_IF_ERROR(WriteAll(out.get(), "写入历史包",
                           reinterpret_cast<const uint8_t*>(meta_line.data()), meta_line.size()));
  paths::UniqueFd body(::open(body_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!body.ok()) return Fail(SystemError("打开历史包正文", errno));
  RETURN_IF_ERROR(Deflate(ctx, body.get(), out.get()));
  RETURN_IF_ERROR(CloseChecked(body, "关闭历史包正文"));
  return CloseChecked(out, "关闭历史包");
}

// The oldest sentAt kept: now less the window, or everything when that reaches past the
// smallest time there is.
int64_t Cutoff(Clock& clock, std::optional<int64_t> window_days) {
  if (!window_days) return std::numeric_limits<int64_t>::min();
  int64_t span = 0;
  int64_t cutoff = 0;
  // With 30 days the span is 2,592,000,000 ms, so at 1,800,000,000,000 the cutoff is
  // 1,797,408,000,000. The builtins return true on overflow, and the clock is not read if the
  // multiplication already overflowed.
  if (__builtin_mul_overflow(*window_days, kDayMillis, &span) ||
      __builtin_sub_overflow(clock.NowUnixMillis(), span, &cutoff)) {
    return std::numeric_limits<int64_t>::min();
  }
  return cutoff;
}

// Removes the file when it goes out of scope: after every handle on it has been closed.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(fs::path path) : path_(std::move(path)) {}
  ~RemoveOnExit() {
    // The error is dropped: a destructor must not throw, and a body that was never created is
    // nothing to report.
    std::error_code ec;
    fs::remove(path_, ec);
  }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;

 private:
  fs::path path_;
};

}  // namespace

Result<HistoryStats> ExportHistoryArchive(const Context& ctx, store::Store& store, Clock& clock,
                                          const fs::path& destination,
                                          std::optional<int64_t> window_days,
                                          bool include_favorites, const HistoryProgress& progress) {
  // Refused before any file is created. A negative window would otherwise put the cutoff in the
  // future.
  if (window_days && *window_days < 0) return Fail(kErrNegativeHistoryWindow);
  const int64_t cutoff = Cutoff(clock, window_days);
  fs::path body_path = destination;
  // Appends to the name itself, giving archive.body beside archive; the / operator would look for
  // a child of the archive.
  body_path += kHistoryBodySuffix;
  // Set up before the body exists, so each later return removes it. The functions below keep their
  // descriptors local, so those are gone by the time this runs.
  const RemoveOnExit remove_body(body_path);
  ASSIGN_OR_RETURN(HistoryStats stats,
                   WriteBody(ctx, store, body_path, cutoff, include_favorites, progress));
  // Reads the clock a second time: the export time is taken after the rows are out and can be
  // later than the moment the cutoff was reckoned from.
  const std::string meta = HistoryMetaLine(stats, clock.NowUnixMillis());
  RETURN_IF_ERROR(WriteArchive(ctx, body_path, destination, meta));
  return stats;
}

}  // namespace norvalet::session

/*
 * Reads and writes attachment rows and the record of which ones were viewed, through SQL run in
 * callbacks passed to the database's Read, Write and WriteTransaction. Whole rows travel one path:
 * a statement names fifteen columns in a fixed order and a scan decodes them by position. Changes
 * of state or thumbnail path stamp updatedAt, which the queues sort by, so each change also moves
 * the row within them. Views go round a cycle: recorded as unannounced, listed as pending, then
 * marked once the caller has announced them; a later local view or a snapshot request starts it
 * again.
 */
#include "core/store/attachments.h"

#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <system_error>

#include "core/base/clock.h"
#include "core/store/account.h"

namespace norvalet::store {
namespace {

// The order is a contract with ScanAttachment, which reads by index. A new column must take the
// same place in this list, in the aliased list, in both literals of QueryFor and in the scan.
// Swapping two text columns would still compile and quietly mix up the fields.
constexpr std::string_view kAttachmentColumns =
    "blobID, msgID, convID, idx, name, mime, size, chunks, chunkSize, localPath, state, error, "
    "updatedAt, thumbPath, hasThumb";
// The same columns of the alias a, for queries that join the viewing state.
constexpr std::string_view kAttachmentColumnsOfA =
    "a.blobID, a.msgID, a.convID, a.idx, a.name, a.mime, a.size, a.chunks, a.chunkSize, "
    "a.localPath, a.state, a.error, a.updatedAt, a.thumbPath, a.hasThumb";

// The text of a fixed query with the number of its placeholders, which RunAttachmentQuery compares
// with the caller's argument count before binding. The view points at a string literal, so nothing
// has to own it.
struct FixedQuery {
  std::string_view sql;
  size_t args;
};

FixedQuery QueryFor(AttachmentQuery query) {
  switch (query) {
    case AttachmentQuery::kOfMessage:
      return {
          "SELECT blobID, msgID, convID, idx, name, mime, size, chunks,\n"
          "chunkSize, localPath, state, error, updatedAt, thumbPath, hasThumb\n"
          "FROM attachment WHERE msgID = ? ORDER BY idx, blobID",
          1};
    case AttachmentQuery::kThumbnailQueue:
      return {
          "SELECT blobID, msgID, convID, idx, name, mime, size, chunks, chunkSize, "
          "localPath, state, error, updatedAt, thumbPath, hasThumb FROM attachment "
          "WHERE hasThumb = 1 AND thumbPath IS NULL AND localPath IS NULL "
          "ORDER BY updatedAt DESC, blobID LIMIT ?",
          1};
  }
  // Reached for a value that no case handles. The empty text is the signal that RunAttachmentQuery
  // turns into an error before anything is prepared.
  return {"", 0};
}

// The fifteen columns from column 0; the three IDs must hold exactly 16 bytes.
Result<Attachment> ScanAttachment(const Stmt& s) {
  Attachment a;
  // An ID of the wrong length fails the row instead of yielding a half-filled one, and through
  // ScanAll it fails the whole list.
  RETURN_IF_ERROR(DecodeID(s.Blob(0), a.blob_id));
  RETURN_IF_ERROR(DecodeID(s.Blob(1), a.msg_id));
  RETURN_IF_ERROR(DecodeID(s.Blob(2), a.conv_id));
  a.idx = s.Int(3);
  a.name = s.OptText(4);
  a.mime = s.OptText(5);
  a.size = s.Int(6);
  a.chunks = s.Int(7);
  a.chunk_size = s.Int(8);
  a.local_path = s.OptText(9);
  a.state = static_cast<AttachmentState>(s.Int(10));
  a.error = s.OptText(11);
  a.updated_at = s.Int(12);
  a.thumb_path = s.OptText(13);
  a.has_thumb = s.Bool(14);
  return a;
}

// Expects a statement whose parameters are already bound and steps it until no row is left. The
// first step or decoding error discards the rows gathered so far.
Result<std::vector<Attachment>> ScanAll(Stmt& s) {
  std::vector<Attachment> out;
  for (;;) {
    ASSIGN_OR_RETURN(bool row, s.Step());
    if (!row) return out;
    ASSIGN_OR_RETURN(Attachment a, ScanAttachment(s));
    out.push_back(std::move(a));
  }
}

// Lists of message IDs are bound into IN lists of a power-of-two length (unused places stay
// NULL, which matches nothing), so a connection caches a handful of statements rather than one
// per list length. The engine takes at most 32766 parameters per statement.
constexpr size_t kMaxInList = 16384;

// Rounds up to a power of two: 3 gives 4, 3616 gives 4096, and the result stops at kMaxInList.
// That cap is the largest power of two within the engine's limit, since 32768 would already exceed
// 32766.
size_t InListLength(size_t n) {
  size_t len = 1;
  while (len < n && len < kMaxInList) len *= 2;
  return len;
}

// The first placeholder is in the format string, so len must be at least 1 and the loop adds the
// other len - 1. A len of 4 gives "(?, ?, ?, ?)".
std::string AttachmentsOfMessagesSql(size_t len) {
  std::string sql = fmt::format("SELECT {} FROM attachment WHERE msgID IN (?", kAttachmentColumns);
  for (size_t i = 1; i < len; ++i) sql += ", ?";
  sql += ") ORDER BY msgID, idx, blobID";
  return sql;
}

int64_t NowMillis() { return DefaultClock().NowUnixMillis(); }

}  // namespace

// Inside this class the name Attachment means this method, which hides the row type. That is why
// the body writes store::Attachment.
Result<std::optional<Attachment>> AttachmentTable::Attachment(const Context& ctx,
                                                              const ID16& blob_id) {
  return db_.Read(ctx, [&](SqlConnection& conn) -> Result<std::optional<store::Attachment>> {
    // Built on the first call and kept, as the text does not depend on the arguments.
    static const std::string sql =
        fmt::format("SELECT {} FROM attachment WHERE blobID = ?", kAttachmentColumns);
    ASSIGN_OR_RETURN(Stmt s, conn.Prepare(sql));
    s.Bind(1, blob_id);
    ASSIGN_OR_RETURN(bool found, s.Step());
    // One step is enough because blobID is the key. No row is an empty optional, which callers can
    // tell from a failed read.
    if (!found) return std::optional<store::Attachment>();
    ASSIGN_OR_RETURN(store::Attachment a, ScanAttachment(s));
    return std::optional<store::Attachment>(std::move(a));
  });
}

Result<std::map<ID16, std::vector<Attachment>>> AttachmentTable::AttachmentsOfMessages(
    const Context& ctx, std::span<const ID16> msg_ids) {
  using ByMessage = std::map<ID16, std::vector<store::Attachment>>;
  ByMessage out;
  if (msg_ids.empty()) return out;
  RETURN_IF_ERROR(db_.Read(ctx, [&](SqlConnection& conn) -> Status {
    // 20000 IDs take two rounds: 16384 in the first, then the remaining 3616 in a statement with
    // 4096 places.
    for (size_t start = 0; start < msg_ids.size(); start += kMaxInList) {
      const std::span<const ID16> part = msg_ids.subspan(start);
      const size_t n = std::min(part.size(), kMaxInList);
      ASSIGN_OR_RETURN(Stmt s, conn.Prepare(AttachmentsOfMessagesSql(InListLength(n))));
      // The engine numbers parameters from 1, hence i + 1.
      for (size_t i = 0; i < n; ++i) s.Bind(static_cast<int>(i + 1), part[i]);
      ASSIGN_OR_RETURN(std::vector<store::Attachment> rows, ScanAll(s));
      // Rows arrive sorted by idx and blob ID within a message, so appending keeps that order. A
      // message without rows gets no key, because only returned rows touch the map.
      for (store::Attachment& a : rows) out[a.msg_id].push_back(std::move(a));
    }
    return Ok();
  }));
  return out;
}

Result<std::vector<Attachment>> AttachmentTable::RunAttachmentQuery(
    const Context& ctx, AttachmentQuery query, size_t arg_count,
    const std::function<void(Stmt&)>& bind) {
  const FixedQuery q = QueryFor(query);
  if (q.sql.empty()) return Fail(Error("store: 未知的附件查询"));
  // The binder is type-erased, so this count is the check that the call fits the query. A
  // parameter left unbound would be NULL and match nothing, and the mistake would look like an
  // empty result.
  if (arg_count != q.args) {
    return Fail(Error(fmt::format("store: 附件查询需要 {} 个参数，实际 {}", q.args, arg_count)));
  }
  return db_.Read(ctx, [&](SqlConnection& conn) -> Result<std::vector<store::Attachment>> {
    ASSIGN_OR_RETURN(Stmt s, conn.Prepare(q.sql));
    bind(s);
    return ScanAll(s);
  });
}

Result<std::vector<Attachment>> AttachmentTable::PendingAttachments(const Context& ctx,
                                                                    int64_t limit) {
  if (limit < 1) return std::vector<store::Attachment>();
  return db_.Read(ctx, [&](SqlConnection& conn) -> Result<std::vector<store::Attachment>> {
    // States 0 and 3 are kNotDownloaded and kFailed. Because SetAttachmentState stamps updatedAt,
    // a row that fails again goes behind those that have waited longer, so one bad blob does not
    // block the head of the queue.
    static const std::string sql = fmt::format(
        "SELECT {} FROM attachment WHERE state IN (0, 3) AND hasThumb = 0 "
        "ORDER BY updatedAt, blobID LIMIT ?",
        kAttachmentColumns);
    ASSIGN_OR_RETURN(Stmt s, conn.Prepare(sql));
    s.Bind(1, limit);
    return ScanAll(s);
  });
}

Result<std::vector<Attachment>> AttachmentTable::PendingAutoAttachmentsForView(
    const Context& ctx, int64_t max_file_bytes, bool include_files, bool viewed_elsewhere,
    int64_t limit) {
  // A negative LIMIT would mean no limit at all to the engine.
  if (limit < 1) return std::vector<store::Attachment>();
  return db_.Read(ctx, [&](SqlConnection& conn) -> Result<std::vector<store::Attachment>> {
    // The LEFT JOIN keeps attachments without a viewing row; their remoteViewed is NULL and counts
    // as not viewed. A NULL mime likewise matches neither LIKE, leaving the other conditions to
    // decide. The size test is strict and rejects negative sizes: with a maximum of 1000, 999
    // passes and 1000 does not. The parameters are numbered because ?1 is used twice but bound
    // once.
    static const std::string sql = fmt::format(
        "SELECT {} FROM attachment a LEFT JOIN attachmentViewing v ON v.blobID = a.blobID "
        "WHERE a.state IN (0, 3) "
        "AND (a.hasThumb = 0 OR (?1 AND v.remoteViewed = 1)) "
        "AND (a.mime LIKE 'audio/%' OR a.mime LIKE 'image/%' OR (?1 AND v.remoteViewed = 1) "
        "OR (?2 AND a.size >= 0 AND a.size < ?3)) "
        "ORDER BY a.updatedAt, a.blobID LIMIT ?4",
        kAttachmentColumnsOfA);
    ASSIGN_OR_RETURN(Stmt s, conn.Prepare(sql));
    // The order here must follow ?1 to ?4. The two flags would swap without any type error.
    s.BindAll(viewed_elsewhere, include_files, max_file_bytes, limit);
    return ScanAll(s);
  });
}

Status AttachmentTable::SetAttachmentState(const Context& ctx, const ID16& blob_id,
                                           AttachmentState state,
                                           const std::optional<std::string>& local_path,
                                           const std::optional<std::string>& error) {
  return db_.Write(ctx, [&](SqlConnection& conn) {
    // COALESCE makes an absent local path keep the stored one, so this statement cannot clear a
    // path. The error has no COALESCE, so an absent one overwrites the old text with NULL.
    return conn.Exec(
        "UPDATE attachment SET state = ?, localPath = COALESCE(?, localPath), error = ?, "
        "updatedAt = ? WHERE blobID = ?",
        static_cast<int64_t>(state), local_path, error, NowMillis(), blob_id);
  });
}

Status AttachmentTable::SetAttachmentThumbPath(const Context& ctx, const ID16& blob_id,
                                               const std::string& path) {
  return db_.Write(ctx, [&](SqlConnection& conn) {
    // A non-null thumbPath also takes the row out of kThumbnailQueue, which selects rows where it
    // is still NULL.
    return conn.Exec("UPDATE attachment SET thumbPath = ?, updatedAt = ? WHERE blobID = ?", path,
                     NowMillis(), blob_id);
  });
}

Status AttachmentTable::DeleteConversationAttachmentFiles(const Context& ctx) {
  using Paths = std::array<std::optional<std::string>, 2>;
  // The paths are collected first and the files removed after the read has returned, so no
  // statement stays open during disk work.
  ASSIGN_OR_RETURN(std::vector<Paths> rows,
                   db_.Read(ctx, [&](SqlConnection& conn) -> Result<std::vector<Paths>> {
                     // A favorite protects a row by its blob, by its local file or by its
                     // thumbnail, and any one match keeps both files of that row. Comparisons with
                     // NULL do not match, so a favorite without a path protects nothing through
                     // its path.
                     ASSIGN_OR_RETURN(
                         Stmt s,
                         conn.Prepare("SELECT a.localPath, a.thumbPath FROM attachment a "
                                      "WHERE (a.localPath IS NOT NULL OR a.thumbPath IS NOT NULL) "
                                      "AND NOT EXISTS (SELECT 1 FROM favorite f "
                                      "WHERE f.blobID = a.blobID OR f.localPath = a.localPath "
                                      "OR f.localPath = a.thumbPath)"));
                     std::vector<Paths> out;
                     for (;;) {
                       ASSIGN_OR_RETURN(bool row, s.Step());
                       if (!row) return out;
                       out.push_back({s.OptText(0), s.OptText(1)});
                     }
                   }));
  for (const Paths& paths : rows) {
    for (const std::optional<std::string>& path : paths) {
      // Only files of the account's own media folders; a path elsewhere is never touched.
      if (!path || !detail::IsOwnedMediaPath(db_.root_dir(), *path)) continue;
      std::error_code ec;
      std::filesystem::remove(*path, ec);
      // A file that is already gone counts as deleted, so the call can be repeated after a partial
      // run.
      if (ec && ec != std::errc::no_such_file_or_directory) {
        // The first real failure ends the run. Files removed before it stay removed, and later
        // ones are left for another call.
        return Fail(Error(fmt::format("删除附件文件 {}: {}", *path, ec.message())));
      }
    }
  }
  return Ok();
}

Status AttachmentTable::RecordLocalAttachmentView(const Context& ctx, const ID16& blob_id) {
  return db_.Write(ctx, [&](SqlConnection& conn) {
    // Selecting from attachment makes an unknown blob insert nothing, without an error. On
    // conflict remoteViewed keeps its value, while announced drops to 0 even if the view had been
    // announced before.
    return conn.Exec(
        "INSERT INTO attachmentViewing (blobID, localViewed, announced) "
        "SELECT blobID, 1, 0 FROM attachment WHERE blobID = ? "
        "ON CONFLICT (blobID) DO UPDATE SET localViewed = 1, announced = 0",
        blob_id);
  });
}

Result<std::vector<ID16>> AttachmentTable::PendingAttachmentViews(const Context& ctx,
                                                                  int64_t limit) {
  if (limit < 1) return std::vector<ID16>();
  return db_.Read(ctx, [&](SqlConnection& conn) -> Result<std::vector<ID16>> {
    // Malformed IDs are skipped before the limit, so they never crowd out good ones.
    ASSIGN_OR_RETURN(Stmt s, conn.Prepare("SELECT blobID FROM attachmentViewing "
                                          "WHERE (localViewed = 1 OR remoteViewed = 1) "
                                          "AND announced = 0 AND length(blobID) = 16 "
                                          "ORDER BY blobID LIMIT ?"));
    s.Bind(1, limit);
    std::vector<ID16> out;
    for (;;) {
      ASSIGN_OR_RETURN(bool row, s.Step());
      if (!row) return out;
      ID16 id;
      // A value that does not fit an ID is left out here, unlike in ScanAttachment, where it fails
      // the read.
      if (auto blob = s.Blob(0); blob && CopyFixed(*blob, id)) out.push_back(id);
    }
  });
}

Status AttachmentTable::MarkAttachmentViewsAnnounced(const Context& ctx,
                                                     std::span<const ID16> blob_ids) {
  // One transaction marks the whole batch. An ID without a viewing row updates nothing and is no
  // error.
  return db_.WriteTransaction(ctx, [&](SqlConnection& conn) -> Status {
    for (const ID16& id : blob_ids) {
      RETURN_IF_ERROR(conn.Exec("UPDATE attachmentViewing SET announced = 1 WHERE blobID = ?", id));
    }
    return Ok();
  });
}

Result<bool> AttachmentTable::ApplyRemoteAttachmentViews(const Context& ctx,
                                                         const ID16& announcement_msg_id,
                                                         std::span<const ID16> blob_ids,
                                                         bool snapshot_requested) {
  return db_.WriteTransaction(ctx, [&](SqlConnection& conn) -> Result<bool> {
    // Recording the message ID in the same transaction as its views keeps the two together: an
    // announcement is not remembered as applied without its effects.
    RETURN_IF_ERROR(
        conn.Exec("INSERT INTO attachmentViewSeen (msgID) VALUES (?) "
                  "ON CONFLICT (msgID) DO NOTHING",
                  announcement_msg_id));
    // Must directly follow the insert, since the next statement would replace the count. It is 1
    // for a new message ID and 0 for one seen before.
    if (conn.Changes() == 0) return false;
    // Runs before the loop so that blobs first learned from this very announcement are not
    // re-armed; they are inserted below with announced = 1.
    if (snapshot_requested) {
      RETURN_IF_ERROR(
          conn.Exec("UPDATE attachmentViewing SET announced = 0 "
                    "WHERE localViewed = 1 OR remoteViewed = 1"));
    }
    // The conflict branch leaves announced alone, so a local view still waiting to be announced
    // keeps waiting. No attachment row is required for the blob.
    for (const ID16& id : blob_ids) {
      // A remote view is not announced back: the other device already knows it.
      RETURN_IF_ERROR(
          conn.Exec("INSERT INTO attachmentViewing (blobID, remoteViewed, announced) "
                    "VALUES (?, 1, 1) "
                    "ON CONFLICT (blobID) DO UPDATE SET remoteViewed = 1",
                    id));
    }
    return true;
  });
}

Result<RetainedReferences> AttachmentTable::RetainedAttachmentReferences(const Context& ctx) {
  // A pin that is not JSON, or whose blobId is no text, refers to nothing; it must not make the
  // whole cleaner fail. The sets below merge what repeats, so the engine need not sort every row
  // first (UNION ALL).
  static constexpr std::string_view kSql =
      "SELECT 0, localPath FROM attachment WHERE localPath IS NOT NULL "
      "UNION ALL SELECT 0, thumbPath FROM attachment WHERE thumbPath IS NOT NULL "
      "UNION ALL SELECT 0, localPath FROM favorite WHERE localPath IS NOT NULL "
      "UNION ALL SELECT 0, localPath FROM momentAttachment WHERE localPath IS NOT NULL "
      "UNION ALL SELECT 0, localPath FROM profileAsset WHERE localPath IS NOT NULL "
      "UNION ALL SELECT 1, lower(hex(blobID)) FROM attachment "
      "UNION ALL SELECT 1, lower(hex(blobID)) FROM favorite WHERE blobID IS NOT NULL "
      "UNION ALL SELECT 1, lower(json_extract(pin, '$.blobId')) FROM favorite "
      "WHERE (CASE WHEN json_valid(pin) THEN json_type(pin, '$.blobId') END) = 'text' "
      "UNION ALL SELECT 1, lower(hex(blobID)) FROM momentAttachment "
      "UNION ALL SELECT 1, lower(hex(blobID)) FROM profileAsset WHERE blobID IS NOT NULL";
  // One statement sees all tables at the same moment. With separate reads, a reference added to
  // one table and dropped from another in between could be missed, and the cleaner would treat its
  // file as unused.
  return db_.Read(ctx, [&](SqlConnection& conn) -> Result<RetainedReferences> {
    // The first column tells paths (0) from blob IDs (1). IDs are lower-case hex in every branch,
    // so a binary column and the text in a pin give the same string for the same blob. For a pin
    // that is not JSON the CASE yields NULL, so json_type does not run on it.
    ASSIGN_OR_RETURN(Stmt s, conn.Prepare(kSql));
    RetainedReferences refs;
    for (;;) {
      ASSIGN_OR_RETURN(bool row, s.Step());
      if (!row) return refs;
      (s.Int(0) == 0 ? refs.local_paths : refs.blob_ids).insert(s.Text(1));
    }
  });
}

}  // namespace norvalet::store

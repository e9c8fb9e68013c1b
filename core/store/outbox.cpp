/*
 * Writes, pages and deletes the rows of two tables, outbox and controlOutbox, each change being
 * one statement inside Database::Write. Reads share one helper that runs a query inside
 * Database::Read and turns its rows into entries, so the SELECT texts and the helper must agree on
 * column order. A repeated message ID overwrites the row in outbox but is refused in
 * controlOutbox. No paging state is kept here: the caller passes back the creation time and ID of
 * the last entry it got.
 */
#include "core/store/outbox.h"

#include <string_view>
#include <utility>

namespace norvalet::store {
namespace {

// The three reads of the queues; every one yields the seven columns in this order.
constexpr std::string_view kPendingOutboxSql =
    "SELECT msgID, convID, envelope, attempts, createdAt, lastAttemptAt, lastError FROM outbox "
    "WHERE (createdAt, msgID) > (?, ?) ORDER BY createdAt ASC, msgID ASC LIMIT ?";
// The pair comparison looks at msgID only when createdAt ties, in step with ORDER BY. After cursor
// (20, ID 2) an entry (20, ID 3) still comes; comparing createdAt alone would skip it or return ID
// 2 again.
constexpr std::string_view kPendingControlOutboxSql =
    "SELECT msgID, convID, envelope, attempts, createdAt, lastAttemptAt, lastError "
    "FROM controlOutbox "
    "WHERE (createdAt, msgID) > (?, ?) ORDER BY createdAt ASC, msgID ASC LIMIT ?";
constexpr std::string_view kOutboxEntrySql =
    "SELECT msgID, convID, envelope, attempts, createdAt, lastAttemptAt, lastError FROM outbox "
    "WHERE msgID = ?";

// The arguments bind to the placeholders in order. One failing step or undecodable ID fails the
// whole call, and rows already collected are dropped.
Result<std::vector<store::Outbox>> PendingOutbox(Database& db, const Context& ctx,
                                                 std::string_view sql, auto&&... args) {
  return db.Read(ctx, [&](SqlConnection& conn) -> Result<std::vector<store::Outbox>> {
    ASSIGN_OR_RETURN(Stmt s, conn.Prepare(sql));
    s.BindAll(args...);
    std::vector<store::Outbox> out;
    for (;;) {
      ASSIGN_OR_RETURN(bool row, s.Step());
      if (!row) return out;
      store::Outbox e;
      RETURN_IF_ERROR(DecodeID(s.Blob(0), e.msg_id));
      RETURN_IF_ERROR(DecodeID(s.Blob(1), e.conv_id));
      // A NULL envelope becomes an empty one and does not end the read.
      e.envelope = s.Blob(2).value_or(Bytes());
      e.attempts = s.Int(3);
      e.created_at = s.Int(4);
      e.last_attempt_at = s.OptInt(5);
      e.last_error = s.OptText(6);
      out.push_back(std::move(e));
    }
  });
}

}  // namespace

// Since createdAt is overwritten too, a replaced entry moves in the paging order: going from 10 to
// 20, it turns up again for a cursor standing at 15.
Status OutboxTable::EnqueueOutbox(const Context& ctx, const store::Outbox& e) {
  return db_.Write(ctx, [&](SqlConnection& conn) {
    return conn.Exec(
        "INSERT INTO outbox (msgID, convID, envelope, attempts, createdAt, lastAttemptAt, "
        "lastError) VALUES (?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT (msgID) DO UPDATE SET convID = excluded.convID, "
        "envelope = excluded.envelope, attempts = excluded.attempts, "
        "createdAt = excluded.createdAt, lastAttemptAt = excluded.lastAttemptAt, "
        "lastError = excluded.lastError",
        e.msg_id, e.conv_id, e.envelope, e.attempts, e.created_at, e.last_attempt_at, e.last_error);
  });
}

Result<std::vector<store::Outbox>> OutboxTable::PendingOutboxAfter(const Context& ctx,
                                                                   int64_t cursor_created_at,
                                                                   const ID16& cursor_msg_id,
                                                                   int limit) {
  return PendingOutbox(db_, ctx, kPendingOutboxSql, cursor_created_at, cursor_msg_id, limit);
}

Status OutboxTable::RemoveOutbox(const Context& ctx, const ID16& msg_id) {
  return db_.Write(ctx, [&](SqlConnection& conn) {
    return conn.Exec("DELETE FROM outbox WHERE msgID = ?", msg_id);
  });
}

Result<std::optional<store::Outbox>> OutboxTable::Outbox(const Context& ctx, const ID16& msg_id) {
  // Inside the class the bare name Outbox finds this method, so the struct has to be written
  // store::Outbox.
  ASSIGN_OR_RETURN(std::vector<store::Outbox> rows,
                   PendingOutbox(db_, ctx, kOutboxEntrySql, msg_id));
  // An empty optional is a successful result, which keeps "no such entry" apart from a failed
  // read.
  if (rows.empty()) return std::optional<store::Outbox>();
  return std::optional<store::Outbox>(std::move(rows.front()));
}

Status OutboxTable::EnqueueControlOutbox(const Context& ctx, const store::Outbox& e) {
  return db_.Write(ctx, [&](SqlConnection& conn) {
    // Attempts, last attempt and last error set by the caller are dropped without an error.
    return conn.Exec(
        "INSERT INTO controlOutbox (msgID, convID, envelope, createdAt) VALUES (?, ?, ?, ?)",
        e.msg_id, e.conv_id, e.envelope, e.created_at);
  });
}

Result<std::vector<store::Outbox>> OutboxTable::PendingControlOutboxAfter(const Context& ctx,
                                                                          int64_t cursor_created_at,
                                                                          const ID16& cursor_msg_id,
                                                                          int limit) {
  return PendingOutbox(db_, ctx, kPendingControlOutboxSql, cursor_created_at, cursor_msg_id, limit);
}

Status OutboxTable::RemoveControlOutbox(const Context& ctx, const ID16& msg_id) {
  return db_.Write(ctx, [&](SqlConnection& conn) {
    return conn.Exec("DELETE FROM controlOutbox WHERE msgID = ?", msg_id);
  });
}

}  // namespace norvalet::store

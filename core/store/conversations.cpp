/*
 * Maps conversation values to rows and back, and changes single columns in place. Lookups and the
 * list share one column list and one row decoder, so both give the same value for a row.
 * Single-statement changes go through a plain write, while clearing history spans several tables
 * and runs as one transaction. Clearing depends on statement order, because its watermarks are
 * computed from the messages it then deletes.
 */
#include "core/store/conversations.h"

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace norvalet::store {
namespace {

// ScanConversation reads these columns by position, 0 for convID up to 11 for groupEpoch, so a
// change in the order here must be made there too.
constexpr std::string_view kConversationColumns =
    "convID, kind, peerUserID, title, pinned, muted, unreadCount, lastActivityAt, lastPreview, "
    "draft, readWatermark, groupEpoch";

// Expects a statement that stands on a row selected with kConversationColumns. An ID that does not
// decode fails the row.
Result<store::Conversation> ScanConversation(const Stmt& s) {
  store::Conversation c;
  RETURN_IF_ERROR(DecodeID(s.Blob(0), c.conv_id));
  c.kind = static_cast<ConversationKind>(s.Int(1));
  if (std::optional<Bytes> peer = s.Blob(2)) {
    // Decoded into a local first, so the optional is set only by a successful decode; SQL NULL
    // leaves it absent.
    ID16 id;
    RETURN_IF_ERROR(DecodeID(peer, id));
    c.peer_user_id = id;
  }
  c.title = s.OptText(3);
  c.pinned = s.Bool(4);
  c.muted = s.Bool(5);
  c.unread_count = s.Int(6);
  c.last_activity_at = s.Int(7);
  c.last_preview = s.OptText(8);
  c.draft = s.OptText(9);
  c.read_watermark = s.Int(10);
  c.group_epoch = s.Int(11);
  return c;
}

// Raises both watermarks to the highest envelope ID among the conversation's messages and
// empties what a cleared chat must not show. Messages without an envelope ID do not count.
constexpr std::string_view kClearOneSql =
    "UPDATE conversation SET "
    "readWatermark = max(readWatermark, coalesce((SELECT max(envID) FROM message "
    "WHERE convID = ?1), 0)), "
    "clearedThroughEnvID = max(clearedThroughEnvID, coalesce((SELECT max(envID) FROM message "
    "WHERE convID = ?1), 0)), "
    "draft = NULL, lastPreview = NULL, unreadCount = 0 "
    "WHERE convID = ?1";

// The same update for every row, with the subquery tied to the outer row instead of a parameter.
// SQLite's two-argument max gives NULL if either side is NULL, so coalesce turns "no messages"
// into 0: a watermark of 12 stays 12 without messages and becomes 15 if the highest envelope ID is
// 15.
constexpr std::string_view kClearAllSql =
    "UPDATE conversation SET "
    "readWatermark = max(readWatermark, coalesce((SELECT max(m.envID) FROM message m "
    "WHERE m.convID = conversation.convID), 0)), "
    "clearedThroughEnvID = max(clearedThroughEnvID, coalesce((SELECT max(m.envID) FROM message m "
    "WHERE m.convID = conversation.convID), 0)), "
    "draft = NULL, lastPreview = NULL, unreadCount = 0";

}  // namespace

// The conflict clause updates the existing row in place. Replacing the row would reset
// clearedThroughEnvID, which is not listed here. The read watermark is taken as given, so unlike
// MarkRead this can lower it.
Status ConversationTable::UpsertConversation(const Context& ctx, const store::Conversation& c) {
  return db_.Write(ctx, [&](SqlConnection& conn) {
    return conn.Exec(
        "INSERT INTO conversation (convID, kind, peerUserID, title, pinned, muted, unreadCount, "
        "lastActivityAt, lastPreview, draft, readWatermark, groupEpoch) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT (convID) DO UPDATE SET kind = excluded.kind, "
        "peerUserID = excluded.peerUserID, title = excluded.title, pinned = excluded.pinned, "
        "muted = excluded.muted, unreadCount = excluded.unreadCount, "
        "lastActivityAt = excluded.lastActivityAt, lastPreview = excluded.lastPreview, "
        "draft = excluded.draft, readWatermark = excluded.readWatermark, "
        "groupEpoch = excluded.groupEpoch",
        c.conv_id, static_cast<int64_t>(c.kind), c.peer_user_id, c.title, c.pinned, c.muted,
        c.unread_count, c.last_activity_at, c.last_preview, c.draft, c.read_watermark,
        c.group_epoch);
  });
}

Result<std::optional<store::Conversation>> ConversationTable::Conversation(const Context& ctx,
                                                                           const ID16& conv_id) {
  return db_.Read(ctx, [&](SqlConnection& conn) -> Result<std::optional<store::Conversation>> {
    // Built once, on the first call, and reused afterwards.
    static const std::string sql =
        fmt::format("SELECT {} FROM conversation WHERE convID = ?", kConversationColumns);
    ASSIGN_OR_RETURN(Stmt s, conn.Prepare(sql));
    // Parameters count from 1, while the columns read in ScanConversation count from 0.
    s.Bind(1, conv_id);
    ASSIGN_OR_RETURN(bool found, s.Step());
    if (!found) return std::optional<store::Conversation>();
    ASSIGN_OR_RETURN(store::Conversation c, ScanConversation(s));
    return std::optional<store::Conversation>(std::move(c));
  });
}

Result<std::vector<store::Conversation>> ConversationTable::Conversations(const Context& ctx) {
  return db_.Read(ctx, [&](SqlConnection& conn) -> Result<std::vector<store::Conversation>> {
    // The pinned flag sorts before the time, so a pinned chat last active at 100 comes ahead of an
    // unpinned one at 900. Rows equal in both have no fixed order.
    static const std::string sql =
        fmt::format("SELECT {} FROM conversation ORDER BY pinned DESC, lastActivityAt DESC",
                    kConversationColumns);
    ASSIGN_OR_RETURN(Stmt s, conn.Prepare(sql));
    std::vector<store::Conversation> out;
    for (;;) {
      ASSIGN_OR_RETURN(bool row, s.Step());
      if (!row) break;
      // One row that cannot be decoded fails the whole list; no partial list is returned.
      ASSIGN_OR_RETURN(store::Conversation c, ScanConversation(s));
      out.push_back(std::move(c));
    }
    return out;
  });
}

Status ConversationTable::SetPinned(const Context& ctx, const ID16& conv_id, bool pinned) {
  return db_.Write(ctx, [&](SqlConnection& conn) {
    return conn.Exec("UPDATE conversation SET pinned = ? WHERE convID = ?", pinned, conv_id);
  });
}

Status ConversationTable::SetMuted(const Context& ctx, const ID16& conv_id, bool muted) {
  return db_.Write(ctx, [&](SqlConnection& conn) {
    return conn.Exec("UPDATE conversation SET muted = ? WHERE convID = ?", muted, conv_id);
  });
}

Status ConversationTable::SaveDraft(const Context& ctx, const ID16& conv_id,
                                    const std::optional<std::string>& draft) {
  std::optional<std::string> stored;
  // Storing both cases as NULL leaves readers a single form of "no draft". A draft of one space is
  // not empty and is kept.
  if (draft && !draft->empty()) stored = draft;
  return db_.Write(ctx, [&](SqlConnection& conn) {
    return conn.Exec("UPDATE conversation SET draft = ? WHERE convID = ?", stored, conv_id);
  });
}

// With a stored watermark of 20, a late call with 15 leaves it at 20 but still zeroes the unread
// count.
Status ConversationTable::MarkRead(const Context& ctx, const ID16& conv_id, int64_t env_id) {
  return db_.Write(ctx, [&](SqlConnection& conn) {
    return conn.Exec(
        "UPDATE conversation SET unreadCount = 0, readWatermark = max(readWatermark, ?) "
        "WHERE convID = ?",
        env_id, conv_id);
  });
}

// An absent title removes the stored one. An empty string is stored as such, unlike in SaveDraft.
Status ConversationTable::SetConversationTitle(const Context& ctx, const ID16& conv_id,
                                               const std::optional<std::string>& title) {
  auto st = db_.Write(ctx, [&](SqlConnection& conn) {
    return conn.Exec("UPDATE conversation SET title = ? WHERE convID = ?", title, conv_id);
  });
  if (!st) return Fail(Wrap("设置会话标题", st.error()));
  return Ok();
}

// An absent peer stores NULL. The kind of the conversation is left alone, so it does not follow
// the peer.
Status ConversationTable::SetConversationPeer(const Context& ctx, const ID16& conv_id,
                                              const std::optional<ID16>& peer_user_id) {
  auto st = db_.Write(ctx, [&](SqlConnection& conn) {
    return conn.Exec("UPDATE conversation SET peerUserID = ? WHERE convID = ?", peer_user_id,
                     conv_id);
  });
  if (!st) return Fail(Wrap("设置会话对端", st.error()));
  return Ok();
}

Status ConversationTable::ClearConversationHistory(const Context& ctx, const ID16& conv_id) {
  return db_.WriteTransaction(ctx, [&](SqlConnection& conn) -> Status {
    // Must run before the messages go: afterwards the subqueries would find no envelope IDs and
    // the watermarks would stay where they were.
    RETURN_IF_ERROR(conn.Exec(kClearOneSql, conv_id));
    RETURN_IF_ERROR(conn.Exec("DELETE FROM outbox WHERE convID = ?", conv_id));
    // Attachment rows are found through their messages, so they too must be deleted while those
    // still exist. If any step fails, the transaction undoes the earlier ones.
    RETURN_IF_ERROR(conn.Exec(
        "DELETE FROM attachment WHERE msgID IN (SELECT msgID FROM message WHERE convID = ?)",
        conv_id));
    return conn.Exec("DELETE FROM message WHERE convID = ?", conv_id);
  });
}

Status ConversationTable::ClearAllConversationHistory(const Context& ctx) {
  return db_.WriteTransaction(ctx, [&](SqlConnection& conn) -> Status {
    // First for the same reason as in the single clear. The deletes after it empty whole tables,
    // so attachments need no lookup through their messages.
    RETURN_IF_ERROR(conn.Exec(kClearAllSql));
    RETURN_IF_ERROR(conn.Exec("DELETE FROM outbox"));
    RETURN_IF_ERROR(conn.Exec("DELETE FROM attachment"));
    return conn.Exec("DELETE FROM message");
  });
}

}  // namespace norvalet::store

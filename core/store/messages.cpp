/*
 * Stores chat messages in SQLite and reads them back, while keeping the preview, unread count and
 * last activity on the conversation row in step with them. The readers select one shared column
 * list and decode it by position in ScanMessage. Pages are ordered by sentAt, and paging by cursor
 * uses msgID to break ties. Changes that touch both tables run in one write transaction, where the
 * order of statements counts, because some read what a later one erases. Group notices are stored
 * but left out of previews, unread counts and searches.
 */
#include "core/store/messages.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/base/text.h"
#include "core/store/favorites.h"

namespace norvalet::store {
namespace {

// The sixteen columns in table order, on the alias m every message query uses.
#define NORVALET_MESSAGE_COLUMNS                                                           \
  "m.msgID, m.convID, m.senderUserID, m.senderDeviceID, m.envID, m.sentAt, m.receivedAt, " \
  "m.kind, m.body, m.payload, m.state, m.recalled, m.replyTo, m.mentions, m.outgoing, m.verified"

constexpr int kMaxWindow = 500;

// Column numbers 0 to 15 are positions in NORVALET_MESSAGE_COLUMNS, so a column added or moved
// there has to change here too. An id that does not decode fails the whole message; a NULL replyTo
// is simply no reply.
Result<store::Message> ScanMessage(const Stmt& s) {
  store::Message m;
  RETURN_IF_ERROR(DecodeID(s.Blob(0), m.msg_id));
  RETURN_IF_ERROR(DecodeID(s.Blob(1), m.conv_id));
  RETURN_IF_ERROR(DecodeID(s.Blob(2), m.sender_user_id));
  RETURN_IF_ERROR(DecodeID(s.Blob(3), m.sender_device_id));
  m.env_id = s.OptInt(4);
  m.sent_at = s.Int(5);
  m.received_at = s.Int(6);
  m.kind = s.Text(7);
  m.body = s.OptText(8);
  m.payload = s.Blob(9);
  m.state = static_cast<MessageState>(s.Int(10));
  m.recalled = s.Bool(11);
  if (std::optional<Bytes> reply = s.Blob(12)) {
    ID16 id;
    RETURN_IF_ERROR(DecodeID(reply, id));
    m.reply_to = id;
  }
  m.mentions = s.OptText(13);
  m.outgoing = s.Bool(14);
  m.verified = s.Bool(15);
  return m;
}

// Reads every row of a bound statement; the first bad row ends the read.
Result<std::vector<store::Message>> QueryMessages(Stmt& s) {
  // No rows is a success with an empty vector. A row that fails to decode drops those already
  // read, as only the error is returned.
  std::vector<store::Message> out;
  for (;;) {
    ASSIGN_OR_RETURN(bool row, s.Step());
    if (!row) return out;
    ASSIGN_OR_RETURN(store::Message m, ScanMessage(s));
    out.push_back(std::move(m));
  }
}

// Brings a limit into 1..500: 0 and -5 become 1, 900 becomes 500. Without the lower bound a
// negative value would reach LIMIT, where SQLite takes it as no limit.
int ClampWindow(int limit) { return std::clamp(limit, 1, kMaxWindow); }

// The preview rule: from the newest message that is not a group notice. ?1..?5 are the preview
// texts, ?6 the conversation.
constexpr std::string_view kRefreshPreviewSql =
    "UPDATE conversation SET lastPreview = ("
    "SELECT CASE WHEN m.recalled <> 0 THEN ?1 "
    "WHEN m.body IS NOT NULL THEN m.body "
    "WHEN m.kind = 'image' THEN ?2 "
    "WHEN m.kind = 'voice' THEN ?3 "
    "WHEN m.kind = 'file' THEN ?4 "
    "WHEN m.kind = 'callLog' THEN ?5 "
    "ELSE NULL END "
    "FROM message m WHERE m.convID = conversation.convID AND m.kind <> 'groupNotice' "
    "ORDER BY m.sentAt DESC, m.msgID DESC LIMIT 1) "
    "WHERE convID = ?6";

// Works the preview out again from the stored messages, so it has to run after the change it
// should reflect. Recalled wins over the body, and the body over the kind. With nothing left but
// group notices the subquery has no row and lastPreview becomes NULL.
Status RefreshPreview(SqlConnection& conn, const ID16& conv_id) {
  return conn.Exec(kRefreshPreviewSql, kPreviewRecalled, kPreviewImage, kPreviewVoice, kPreviewFile,
                   kPreviewCallLog, conv_id);
}

// "?, ?, ..., ?" for n parameters (n > 0).
std::string Placeholders(size_t n) {
  std::string out;
  out.reserve(n * 3);
  for (size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ", ?";
  return out;
}

}  // namespace

namespace detail {

// Opens no transaction of its own, so it can be one step of a larger one; the caller has to hold
// one around its read, insert and update. True means a new row; false covers a repeated msgID and
// a message the conversation was already cleared past.
Result<bool> InsertMessage(SqlConnection& conn, const Message& m,
                           const std::optional<std::string>& preview, bool count_unread) {
  // Keeps a message delivered late from bringing back a cleared chat: with clearedThroughEnvID 50,
  // envID 50 is dropped and 51 goes on. A message without a positive envID skips the check, and a
  // conversation that is not found counts as cleared through 0.
  if (m.env_id && *m.env_id > 0) {
    ASSIGN_OR_RETURN(Stmt s,
                     conn.Prepare("SELECT clearedThroughEnvID FROM conversation WHERE convID = ?"));
    s.Bind(1, m.conv_id);
    ASSIGN_OR_RETURN(bool found, s.Step());
    const int64_t cleared = found ? s.Int(0) : 0;
    if (cleared >= *m.env_id) return false;
  }
  RETURN_IF_ERROR(conn.Exec(
      "INSERT INTO message (msgID, convID, senderUserID, senderDeviceID, envID, sentAt, "
      "receivedAt, kind, body, payload, state, recalled, replyTo, mentions, outgoing, verified) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (msgID) DO NOTHING",
      m.msg_id, m.conv_id, m.sender_user_id, m.sender_device_id, m.env_id, m.sent_at, m.received_at,
      m.kind, m.body, m.payload, static_cast<int64_t>(m.state), m.recalled, m.reply_to, m.mentions,
      m.outgoing, m.verified));
  // Has to follow the insert directly, because a later write would replace the count. Zero means
  // the msgID was there already; stopping here keeps a message delivered twice from being counted
  // as unread twice.
  if (conn.Changes() == 0) return false;
  // A notice leaves the conversation row alone. For the rest, max() keeps an old sentAt from
  // moving lastActivityAt back, and a null preview keeps the present one. With readWatermark 40
  // and count_unread set, envID 38 adds nothing, 41 adds one, and so does a message with no envID.
  if (m.kind == "groupNotice") return true;
  // A message that arrives after the account's other device read past it (one delivered late,
  // or after the synced read mark) is read already.
  RETURN_IF_ERROR(conn.Exec(
      "UPDATE conversation SET lastActivityAt = max(lastActivityAt, ?1), "
      "lastPreview = coalesce(?2, lastPreview), "
      "unreadCount = unreadCount + CASE WHEN ?3 AND (coalesce(?4, 0) <= 0 OR ?4 > readWatermark) "
      "THEN 1 ELSE 0 END "
      "WHERE convID = ?5",
      m.sent_at, preview, count_unread, m.env_id, m.conv_id));
  return true;
}

}  // namespace detail

Result<bool> MessageTable::InsertMessage(const Context& ctx, const store::Message& m,
                                         const std::optional<std::string>& preview,
                                         bool count_unread) {
  // One transaction, so the row and the unread count that goes with it are stored together or not
  // at all.
  return db_.WriteTransaction(ctx, [&](SqlConnection& conn) {
    return detail::InsertMessage(conn, m, preview, count_unread);
  });
}

Result<std::optional<store::Message>> MessageTable::Message(const Context& ctx,
                                                            const ID16& msg_id) {
  return db_.Read(ctx, [&](SqlConnection& conn) -> Result<std::optional<store::Message>> {
    ASSIGN_OR_RETURN(Stmt s, conn.Prepare("SELECT " NORVALET_MESSAGE_COLUMNS
                                          " FROM message m WHERE m.msgID = ?"));
    s.Bind(1, msg_id);
    ASSIGN_OR_RETURN(bool found, s.Step());
    if (!found) return std::optional<store::Message>();
    ASSIGN_OR_RETURN(store::Message m, ScanMessage(s));
    return std::optional<store::Message>(std::move(m));
  });
}

Result<std::vector<store::Message>> MessageTable::Messages(const Context& ctx, const ID16& conv_id,
                                                           std::optional<int64_t> before,
                                                           int limit) {
  return db_.Read(ctx, [&](SqlConnection& conn) -> Result<std::vector<store::Message>> {
    // before is exclusive and compares sentAt alone, so messages sent at exactly that time are
    // left out whatever their msgID; MessagesBefore can split such a group.
    if (before) {
      ASSIGN_OR_RETURN(Stmt s, conn.Prepare("SELECT " NORVALET_MESSAGE_COLUMNS
                                            " FROM message m WHERE m.convID = ? AND m.sentAt < ? "
                                            "ORDER BY m.sentAt DESC, m.msgID DESC LIMIT ?"));
      s.BindAll(conv_id, *before, limit);
      return QueryMessages(s);
    }
    ASSIGN_OR_RETURN(Stmt s, conn.Prepare("SELECT " NORVALET_MESSAGE_COLUMNS
                                          " FROM message m WHERE m.convID = ? "
                                          "ORDER BY m.sentAt DESC, m.msgID DESC LIMIT ?"));
    s.BindAll(conv_id, limit);
    return QueryMessages(s);
  });
}

Result<std::vector<store::Message>> MessageTable::MessagesBefore(const Context& ctx,
                                                                 const ID16& conv_id,
                                                                 const ChatHistoryCursor& cursor,
                                                                 int limit) {
  return db_.Read(ctx, [&](SqlConnection& conn) -> Result<std::vector<store::Message>> {
    // The pair is compared left to right, in step with ORDER BY. From a cursor at sentAt 100, the
    // page takes messages before 100 and those at 100 with a smaller msgID, so equal times are
    // neither repeated nor passed over.
    ASSIGN_OR_RETURN(Stmt s, conn.Prepare("SELECT " NORVALET_MESSAGE_COLUMNS
                                          " FROM message m WHERE m.convID = ? "
                                          "AND (m.sentAt, m.msgID) < (?, ?) "
                                          "ORDER BY m.sentAt DESC, m.msgID DESC LIMIT ?"));
    s.BindAll(conv_id, cursor.sent_at, cursor.msg_id, limit);
    return QueryMessages(s);
  });
}

Result<std::vector<store::Message>> MessageTable::MessagesAround(const Context& ctx,
                                                                 const ID16& conv_id,
                                                                 const ID16& anchor, int limit) {
  // The anchor takes one place and an odd one goes to the later side: 50 gives 24 before and 25
  // after, 2 gives 0 and 1. Near an end of the chat the window comes out smaller, as the other
  // side does not make up for it.
  const int n = ClampWindow(limit);
  const int before = (n - 1) / 2;
  const int after = n - 1 - before;
  // One snapshot, so a write between the three reads cannot tear the window.
  return db_.ReadTransaction(ctx, [&](SqlConnection& conn) -> Result<std::vector<store::Message>> {
    std::optional<store::Message> center;
    {
      ASSIGN_OR_RETURN(Stmt s, conn.Prepare("SELECT " NORVALET_MESSAGE_COLUMNS
                                            " FROM message m WHERE m.msgID = ? AND m.convID = ?"));
      s.BindAll(anchor, conv_id);
      ASSIGN_OR_RETURN(bool found, s.Step());
      // Also the answer when the anchor exists but belongs to another conversation.
      if (!found) return std::vector<store::Message>();
      ASSIGN_OR_RETURN(center, ScanMessage(s));
    }
    std::vector<store::Message> out;
    {
      ASSIGN_OR_RETURN(Stmt s, conn.Prepare("SELECT " NORVALET_MESSAGE_COLUMNS
                                            " FROM message m WHERE m.convID = ? "
                                            "AND (m.sentAt, m.msgID) < (?, ?) "
                                            "ORDER BY m.sentAt DESC, m.msgID DESC LIMIT ?"));
      s.BindAll(conv_id, center->sent_at, center->msg_id, before);
      ASSIGN_OR_RETURN(out, QueryMessages(s));
      // The query runs newest first so that LIMIT keeps the messages nearest the anchor; turning
      // them round puts the window oldest first.
      std::reverse(out.begin(), out.end());
    }
    out.push_back(std::move(*center));
    // center has been moved from, so its position is read from the element in out. The reference
    // holds only until the loop below, where push_back may move the elements.
    const store::Message& mid = out.back();
    ASSIGN_OR_RETURN(Stmt s, conn.Prepare("SELECT " NORVALET_MESSAGE_COLUMNS
                                          " FROM message m WHERE m.convID = ? "
                                          "AND (m.sentAt, m.msgID) > (?, ?) "
                                          "ORDER BY m.sentAt ASC, m.msgID ASC LIMIT ?"));
    s.BindAll(conv_id, mid.sent_at, mid.msg_id, after);
    ASSIGN_OR_RETURN(std::vector<store::Message> later, QueryMessages(s));
    for (store::Message& m : later) out.push_back(std::move(m));
    return out;
  });
}

// Walks the messages still to be sent in all conversations, oldest first; state 3 is what
// MarkMessageFailed sets. The caller passes the position of the last message it got, so one that
// fails again comes up only in a new walk.
Result<std::vector<store::Message>> MessageTable::PendingOutgoingMessagesAfter(
    const Context& ctx, int64_t cursor_sent_at, const ID16& cursor_msg_id, int limit) {
  return db_.Read(ctx, [&](SqlConnection& conn) -> Result<std::vector<store::Message>> {
    ASSIGN_OR_RETURN(Stmt s, conn.Prepare("SELECT " NORVALET_MESSAGE_COLUMNS
                                          " FROM message m WHERE m.outgoing = 1 "
                                          "AND m.recalled = 0 AND m.state IN (0, 3) "
                                          "AND (m.sentAt, m.msgID) > (?, ?) "
                                          "ORDER BY m.sentAt ASC, m.msgID ASC LIMIT ?"));
    s.BindAll(cursor_sent_at, cursor_msg_id, limit);
    return QueryMessages(s);
  });
}

Status MessageTable::MarkMessageSent(const Context& ctx, const ID16& msg_id, int64_t env_id) {
  return db_.Write(ctx, [&](SqlConnection& conn) {
    // No condition on the old state, so a success reported after a failure still turns 3 into 1.
    return conn.Exec("UPDATE message SET state = 1, envID = ? WHERE msgID = ?", env_id, msg_id);
  });
}

Status MessageTable::MarkMessageFailed(const Context& ctx, const ID16& msg_id) {
  return db_.Write(ctx, [&](SqlConnection& conn) {
    // A failure reported late must not undo a success: 0 becomes 3, but 1 and 2 stay.
    return conn.Exec("UPDATE message SET state = 3 WHERE msgID = ? AND state NOT IN (1, 2)",
                     msg_id);
  });
}

Status MessageTable::MarkRecalled(const Context& ctx, const ID16& msg_id) {
  // A second recall takes nothing more off the count, since the first statement asks for recalled
  // = 0. With readWatermark 40 and unreadCount 3, recalling an incoming message with envID 41
  // leaves 2, while envID 39 leaves 3.
  return db_.WriteTransaction(ctx, [&](SqlConnection& conn) -> Status {
    // A recalled message is no longer there to read: when it still counted as unread, as its
    // arrival counted it, the count gives it back. Run before the mark, which it reads.
    RETURN_IF_ERROR(conn.Exec(
        "UPDATE conversation SET unreadCount = max(unreadCount - 1, 0) "
        "WHERE EXISTS (SELECT 1 FROM message m WHERE m.msgID = ?1 "
        "AND m.convID = conversation.convID AND m.recalled = 0 AND m.outgoing = 0 "
        "AND m.kind <> 'groupNotice' "
        "AND (coalesce(m.envID, 0) <= 0 OR m.envID > conversation.readWatermark))",
        msg_id));
    RETURN_IF_ERROR(conn.Exec(
        "UPDATE message SET recalled = 1, body = NULL, payload = NULL WHERE msgID = ?", msg_id));
    // The preview changes only when this message is the newest one apart from group notices;
    // recalling an older message leaves the newer one's text in place.
    return conn.Exec(
        "UPDATE conversation SET lastPreview = ?1 "
        "WHERE convID = (SELECT convID FROM message WHERE msgID = ?2) "
        "AND (SELECT m.msgID FROM message m WHERE m.convID = conversation.convID "
        "AND m.kind <> 'groupNotice' ORDER BY m.sentAt DESC, m.msgID DESC LIMIT 1) = ?2",
        kPreviewRecalled, msg_id);
  });
}

Result<std::vector<store::Message>> MessageTable::SearchMessagesIn(
    const Context& ctx, const std::optional<ID16>& conv_id, std::string_view query, int limit) {
  const std::string_view q = TrimSpace(query);
  // A blank query across all chats finds nothing and does not open a read; within one conversation
  // it lists the latest messages instead.
  if (q.empty() && !conv_id) return std::vector<store::Message>();
  return db_.Read(ctx, [&](SqlConnection& conn) -> Result<std::vector<store::Message>> {
    if (q.empty()) {
      ASSIGN_OR_RETURN(Stmt s, conn.Prepare("SELECT " NORVALET_MESSAGE_COLUMNS
                                            " FROM message m WHERE m.convID = ? "
                                            "AND m.kind <> 'groupNotice' AND m.recalled = 0 "
                                            "ORDER BY m.sentAt DESC LIMIT ?"));
      s.BindAll(*conv_id, limit);
      return QueryMessages(s);
    }
    if (detail::UsesFullTextIndex(q)) {
      // MATCH on these terms only narrows the candidates; trigram_contains then tests the body
      // against the whole query. Without terms there is nothing to look up, so the result is
      // empty.
      const std::optional<std::string> terms = detail::TrigramPrefilter(q);
      if (!terms) return std::vector<store::Message>();
      // Recalled messages need no condition here: a recall takes their body out of the index.
      constexpr std::string_view kFts =
          "SELECT " NORVALET_MESSAGE_COLUMNS
          " FROM messageFTS JOIN message m ON m.rowid = messageFTS.rowid "
          "WHERE messageFTS MATCH ?1 AND trigram_contains(m.body, ?2) "
          "AND m.kind <> 'groupNotice' "
          "ORDER BY m.sentAt DESC LIMIT ?4";
      constexpr std::string_view kFtsIn =
          "SELECT " NORVALET_MESSAGE_COLUMNS
          " FROM messageFTS JOIN message m ON m.rowid = messageFTS.rowid "
          "WHERE messageFTS MATCH ?1 AND trigram_contains(m.body, ?2) "
          "AND m.kind <> 'groupNotice' AND m.convID = ?3 "
          "ORDER BY m.sentAt DESC LIMIT ?4";
      // The limit keeps slot 4 in both statements, and kFts has no ?3, which is why the
      // conversation is bound only when given.
      ASSIGN_OR_RETURN(Stmt s, conn.Prepare(conv_id ? kFtsIn : kFts));
      s.Bind(1, *terms);
      s.Bind(2, q);
      if (conv_id) s.Bind(3, *conv_id);
      s.Bind(4, limit);
      return QueryMessages(s);
    }
    // For queries that do not use the index: text_contains runs on the bodies themselves. The
    // slots are numbered as above, with ?1 left unused.
    constexpr std::string_view kShort = "SELECT " NORVALET_MESSAGE_COLUMNS
                                        " FROM message m WHERE text_contains(m.body, ?2) "
                                        "AND m.kind <> 'groupNotice' AND m.recalled = 0 "
                                        "ORDER BY m.sentAt DESC LIMIT ?4";
    constexpr std::string_view kShortIn =
        "SELECT " NORVALET_MESSAGE_COLUMNS
        " FROM message m WHERE m.convID = ?3 AND text_contains(m.body, ?2) "
        "AND m.kind <> 'groupNotice' AND m.recalled = 0 "
        "ORDER BY m.sentAt DESC LIMIT ?4";
    ASSIGN_OR_RETURN(Stmt s, conn.Prepare(conv_id ? kShortIn : kShort));
    s.Bind(2, q);
    if (conv_id) s.Bind(3, *conv_id);
    s.Bind(4, limit);
    return QueryMessages(s);
  });
}

Result<std::vector<store::Message>> MessageTable::ChatHistory(
    const Context& ctx, const ID16& conv_id, std::string_view category, std::string_view query,
    std::optional<int64_t> from, std::optional<int64_t> until,
    const std::optional<ChatHistoryCursor>& cursor, int limit) {
  // Used plainly for media and negated for files, so a file message with an image or video
  // attached is listed under media and not under both.
  constexpr std::string_view kVisualAttachment =
      "EXISTS (SELECT 1 FROM attachment a WHERE a.msgID = m.msgID "
      "AND (a.mime LIKE 'image/%' OR a.mime LIKE 'video/%'))";
  // SQLite gives a bare ? the number after the highest one so far, so this one is slot 1 as long
  // as it stays ahead of the numbered ones.
  std::string sql = "SELECT " NORVALET_MESSAGE_COLUMNS
                    " FROM message m WHERE m.convID = ? AND m.recalled = 0 "
                    "AND m.kind <> 'groupNotice'";
  if (category.empty() || category == "all") {
  } else if (category == "files") {
    sql += fmt::format(" AND m.kind = 'file' AND NOT {}", kVisualAttachment);
  } else if (category == "links") {
    sql += " AND (m.body LIKE '%http://%' OR m.body LIKE '%https://%' OR m.body LIKE '%www.%')";
  } else if (category == "media") {
    sql += fmt::format(" AND (m.kind IN ('image', 'video') OR {})", kVisualAttachment);
  } else {
    return Fail(kErrUnknownHistoryCategory);
  }
  const std::string_view q = TrimSpace(query);
  if (!q.empty()) {
    sql +=
        " AND (text_contains(m.body, ?2) OR EXISTS (SELECT 1 FROM attachment a "
        "WHERE a.msgID = m.msgID AND text_contains(a.name, ?2)))";
  }
  // Numbered parameters keep each value at a fixed slot whichever conditions are present.
  if (from) sql += " AND m.sentAt >= ?3";
  // from is included and until is not, so the ranges 100 to 200 and 200 to 300 share no message.
  if (until) sql += " AND m.sentAt < ?4";
  if (cursor) sql += " AND (m.sentAt, m.msgID) < (?5, ?6)";
  sql += " ORDER BY m.sentAt DESC, m.msgID DESC LIMIT ?7";
  const int n = ClampWindow(limit);

  return db_.Read(ctx, [&](SqlConnection& conn) -> Result<std::vector<store::Message>> {
    ASSIGN_OR_RETURN(Stmt s, conn.Prepare(sql));
    s.Bind(1, conv_id);
    // These conditions have to mirror the ones that added the SQL above: a slot left unbound is
    // NULL, and a comparison with NULL matches no row.
    if (!q.empty()) s.Bind(2, q);
    if (from) s.Bind(3, *from);
    if (until) s.Bind(4, *until);
    if (cursor) {
      s.Bind(5, cursor->sent_at);
      s.Bind(6, cursor->msg_id);
    }
    s.Bind(7, n);
    return QueryMessages(s);
  });
}

Status MessageTable::DeleteMessages(const Context& ctx, std::span<const ID16> msg_ids) {
  if (msg_ids.empty()) return Ok();
  const std::string in = "(" + Placeholders(msg_ids.size()) + ")";
  // The ids take slots 1 to n, so no other parameter may stand before the list, and the list has
  // to fit SQLite's limit on parameters per statement.
  const auto bind_ids = [&](Stmt& s) {
    int i = 0;
    for (const ID16& id : msg_ids) s.Bind(++i, id);
  };
  const auto exec_ids = [&](SqlConnection& conn, std::string_view head) -> Status {
    ASSIGN_OR_RETURN(Stmt s, conn.Prepare(fmt::format("{} {}", head, in)));
    bind_ids(s);
    return s.Run();
  };
  return db_.WriteTransaction(ctx, [&](SqlConnection& conn) -> Status {
    // Collected before the deletes, since afterwards no message row tells which conversations were
    // touched. DISTINCT gives one refresh per conversation.
    std::vector<ID16> convs;
    {
      ASSIGN_OR_RETURN(Stmt s,
                       conn.Prepare("SELECT DISTINCT convID FROM message WHERE msgID IN " + in));
      bind_ids(s);
      for (;;) {
        ASSIGN_OR_RETURN(bool row, s.Step());
        if (!row) break;
        ID16 id;
        RETURN_IF_ERROR(DecodeID(s.Blob(0), id));
        convs.push_back(id);
      }
    }
    RETURN_IF_ERROR(exec_ids(conn, "DELETE FROM attachment WHERE msgID IN"));
    RETURN_IF_ERROR(exec_ids(conn, "DELETE FROM outbox WHERE msgID IN"));
    RETURN_IF_ERROR(exec_ids(conn, "DELETE FROM message WHERE msgID IN"));
    // Runs on what is left: when the newest message is gone, the one before it supplies the
    // preview.
    for (const ID16& conv : convs) RETURN_IF_ERROR(RefreshPreview(conn, conv));
    return Ok();
  });
}

Status MessageTable::RepairSelfSyncDirections(const Context& ctx, const ID16& own_user_id,
                                              const ID16& own_device_id) {
  return db_.Write(ctx, [&](SqlConnection& conn) {
    // Marks messages this account sent from another device as outgoing; rows from own_device_id or
    // with a default ID16 as sender device are left alone. A second run changes nothing, since
    // repaired rows no longer have outgoing = 0.
    return conn.Exec(
        "UPDATE message SET outgoing = 1 WHERE outgoing = 0 AND senderUserID = ? "
        "AND senderDeviceID <> ? AND senderDeviceID <> ?",
        own_user_id, ID16{}, own_device_id);
  });
}

}  // namespace norvalet::store

#undef NORVALET_MESSAGE_COLUMNS

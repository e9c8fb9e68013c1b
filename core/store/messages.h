// The operations on messages and their full-text search: insertion together with the
// conversation's activity time, preview and unread count; keyset pages of a conversation; word
// search; send states; recall; deletion with what hangs on a message.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/store/database.h"

namespace norvalet::store {

// Conversation preview texts shared by the store and the code that sends and receives.
inline constexpr std::string_view kPreviewRecalled = "撤回了一条消息";
inline constexpr std::string_view kPreviewImage = "[图片]";
inline constexpr std::string_view kPreviewVoice = "[语音]";
inline constexpr std::string_view kPreviewFile = "[文件]";
inline constexpr std::string_view kPreviewCallLog = "[语音通话]";

inline const ErrorKind kErrUnknownHistoryCategory{"未知聊天历史分类"};

// Stored as a number; the user interface names the states in this order.
enum class MessageState : int64_t {
  kPending = 0,    // stored, not yet accepted by the server
  kSent = 1,       // accepted; set together with the envelope ID
  kDelivered = 2,  // received messages start and stay here
  kFailed = 3,     // sending failed; may be sent again
};

struct Message {
  ID16 msg_id{};  // time-ordered
  ID16 conv_id{};
  ID16 sender_user_id{};
  ID16 sender_device_id{};  // may be all zero
  // The server's envelope ID: of the delivered envelope, or of the accepted one when sent.
  std::optional<int64_t> env_id;
  int64_t sent_at = 0;      // ms, from the message header; the first ordering key
  int64_t received_at = 0;  // ms, when this device received or created it
  std::string kind;         // "text", "image", "voice", "file", "callLog", "groupNotice", ...
  std::optional<std::string> body;  // the text shown and searched
  std::optional<Bytes> payload;     // the encoded message body, where it is kept
  MessageState state = MessageState::kPending;
  bool recalled = false;
  std::optional<ID16> reply_to;
  std::optional<std::string> mentions;
  bool outgoing = false;  // written by this account, on this device or another
  bool verified = false;
};

// The position of the last message of a page; the next page holds the messages strictly older
// in the order (sent_at, msg_id).
struct ChatHistoryCursor {
  int64_t sent_at = 0;
  ID16 msg_id{};
};

class MessageTable {
 public:
  // Stores a new message and moves its conversation's activity time, preview (when one is
  // given) and unread count (when count_unread, unless its envelope is at or below the read
  // watermark: the account read past it already). Answers false, without error and without
  // touching the conversation, for a message ID already stored and for an envelope at or below
  // the conversation's cleared watermark. Group notices are stored but leave the conversation
  // alone. A conversation without a row fails the insert.
  Result<bool> InsertMessage(const Context& ctx, const store::Message& message,
                             const std::optional<std::string>& preview, bool count_unread);
  // Absent, without error, when there is no such message.
  Result<std::optional<store::Message>> Message(const Context& ctx, const ID16& msg_id);

  // The limits of Messages, MessagesBefore, PendingOutgoingMessagesAfter and SearchMessagesIn
  // go to the database unchanged (0 gives no rows).

  // Every message of the conversation (recalled ones and notices too) sent before `before`
  // when given, newest first.
  Result<std::vector<store::Message>> Messages(const Context& ctx, const ID16& conv_id,
                                               std::optional<int64_t> before, int limit);
  // The page strictly older than the cursor, newest first.
  Result<std::vector<store::Message>> MessagesBefore(const Context& ctx, const ID16& conv_id,
                                                     const ChatHistoryCursor& cursor, int limit);
  // A window of limit (clamped to 1..500) messages around the anchor, oldest first: up to
  // (n - 1) / 2 before it, the anchor, the rest after it. Empty when the anchor is not a
  // message of that conversation.
  Result<std::vector<store::Message>> MessagesAround(const Context& ctx, const ID16& conv_id,
                                                     const ID16& anchor, int limit);
  // Across all conversations: outgoing, unrecalled messages still pending or failed, strictly
  // after the cursor, oldest first. A zero cursor starts at the beginning.
  Result<std::vector<store::Message>> PendingOutgoingMessagesAfter(const Context& ctx,
                                                                   int64_t cursor_sent_at,
                                                                   const ID16& cursor_msg_id,
                                                                   int limit);

  // Sets sent with the envelope ID, whatever the state was.
  Status MarkMessageSent(const Context& ctx, const ID16& msg_id, int64_t env_id);
  // Sets failed unless the message is already sent or delivered: a failure reported after an
  // acceptance must not undo it.
  Status MarkMessageFailed(const Context& ctx, const ID16& msg_id);
  // Drops body and payload (attachment rows stay) and shows the recall as the preview when the
  // message is its conversation's newest.
  Status MarkRecalled(const Context& ctx, const ID16& msg_id);

  // Word search, newest first by send time, group notices never. The trimmed query goes to the
  // trigram index as one phrase from 3 code points on, to an escaped LIKE below that. An empty
  // query lists the conversation's visible messages, or nothing without a conversation.
  Result<std::vector<store::Message>> SearchMessagesIn(const Context& ctx,
                                                       const std::optional<ID16>& conv_id,
                                                       std::string_view query, int limit);
  // The history browser's pages: the conversation's visible messages, filtered by category
  // ("" or "all", "files", "links", "media"; anything else is kErrUnknownHistoryCategory), by a
  // query matched in the body or an attachment's name, by [from, until) and by the cursor;
  // newest first, limit clamped to 1..500.
  Result<std::vector<store::Message>> ChatHistory(const Context& ctx, const ID16& conv_id,
                                                  std::string_view category, std::string_view query,
                                                  std::optional<int64_t> from,
                                                  std::optional<int64_t> until,
                                                  const std::optional<ChatHistoryCursor>& cursor,
                                                  int limit);

  // Deletes the messages with their attachment rows and outbox entries and recomputes the
  // preview of every conversation they were in. Files on disk stay.
  Status DeleteMessages(const Context& ctx, std::span<const ID16> msg_ids);
  // Marks as outgoing what the account's other devices sent and was stored as incoming. A zero
  // sender device is no device at all, so those messages keep their direction.
  Status RepairSelfSyncDirections(const Context& ctx, const ID16& own_user_id,
                                  const ID16& own_device_id);

  explicit MessageTable(Database& db) : db_(db) {}

 private:
  Database& db_;
};

namespace detail {

// The steps of InsertMessage on a connection that is already inside a write transaction, for
// callers that store many messages in one transaction.
Result<bool> InsertMessage(SqlConnection& conn, const Message& message,
                           const std::optional<std::string>& preview, bool count_unread);

}  // namespace detail

}  // namespace norvalet::store

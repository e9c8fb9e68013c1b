// The operations on conversations: one row per chat, direct or group. Message insertion moves a
// conversation's activity time, preview and unread count (messages.h); the account-sync merge
// applies synced flags with statements of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/store/database.h"

namespace norvalet::store {

// Stored as a number; the core writes no other values.
enum class ConversationKind : int64_t {
  kDirect = 0,
  kGroup = 1,
};

// One conversation row. The cleared watermark (clearedThroughEnvID) belongs to the row but not
// to this value: only clearing raises it and only message insertion reads it.
struct Conversation {
  ID16 conv_id{};
  ConversationKind kind = ConversationKind::kDirect;
  // Absent for groups and for a direct chat whose peer is not known yet.
  std::optional<ID16> peer_user_id;
  std::optional<std::string> title;
  bool pinned = false;
  bool muted = false;
  int64_t unread_count = 0;
  int64_t last_activity_at = 0;  // ms since the Unix epoch
  std::optional<std::string> last_preview;
  std::optional<std::string> draft;
  int64_t read_watermark = 0;  // server envelope ID up to which the user has read
  int64_t group_epoch = 0;     // 0 for a direct chat
};

class ConversationTable {
 public:
  // Inserts the row or overwrites every column of an existing one except the cleared watermark,
  // which a new row starts at 0.
  Status UpsertConversation(const Context& ctx, const store::Conversation& conversation);
  // Absent, without error, when there is no such row.
  Result<std::optional<store::Conversation>> Conversation(const Context& ctx, const ID16& conv_id);
  // Pinned first, then the most recent activity first.
  Result<std::vector<store::Conversation>> Conversations(const Context& ctx);

  // The setters below change nothing, without error, when the conversation has no row.
  Status SetPinned(const Context& ctx, const ID16& conv_id, bool pinned);
  Status SetMuted(const Context& ctx, const ID16& conv_id, bool muted);
  // An absent or empty draft stores NULL; any other text is kept as given.
  Status SaveDraft(const Context& ctx, const ID16& conv_id,
                   const std::optional<std::string>& draft);
  // Zeroes the unread count and raises the read watermark to env_id, never lowering it.
  Status MarkRead(const Context& ctx, const ID16& conv_id, int64_t env_id);
  Status SetConversationTitle(const Context& ctx, const ID16& conv_id,
                              const std::optional<std::string>& title);
  Status SetConversationPeer(const Context& ctx, const ID16& conv_id,
                             const std::optional<ID16>& peer_user_id);

  // Deletes the conversation's messages, their attachment rows and its outbox entries, and
  // raises its read and cleared watermarks to its highest envelope ID, so the server cannot
  // bring the cleared history back. The control outbox and files on disk are not touched.
  Status ClearConversationHistory(const Context& ctx, const ID16& conv_id);
  // The same for every conversation in one transaction.
  Status ClearAllConversationHistory(const Context& ctx);

  explicit ConversationTable(Database& db) : db_(db) {}

 private:
  Database& db_;
};

}  // namespace norvalet::store

// The two durable queues of sealed envelopes waiting for the server's acceptance: `outbox` for
// chat messages (which also have a message row) and `controlOutbox` for control envelopes (which
// have none). Both are paged oldest first by (created_at, msg_id) after each connect.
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

// One entry of either queue. Attempts, last attempt and last error are stored as given when
// enqueued and never changed by the store afterwards.
struct Outbox {
  ID16 msg_id{};
  ID16 conv_id{};
  Bytes envelope;  // the complete encoded envelope as it goes to the server
  int64_t attempts = 0;
  int64_t created_at = 0;  // ms; the first paging key
  std::optional<int64_t> last_attempt_at;
  std::optional<std::string> last_error;
};

class OutboxTable {
 public:
  // Inserts into `outbox`, replacing every column of an entry with the same message ID.
  Status EnqueueOutbox(const Context& ctx, const store::Outbox& entry);
  // Entries of `outbox` strictly after the cursor, oldest first; the limit goes to the
  // database unchanged. Start from (0, zero ID) and continue from the last entry of each page.
  Result<std::vector<store::Outbox>> PendingOutboxAfter(const Context& ctx,
                                                        int64_t cursor_created_at,
                                                        const ID16& cursor_msg_id, int limit);
  // A missing entry is no error.
  Status RemoveOutbox(const Context& ctx, const ID16& msg_id);
  // The entry of `outbox` (never of the control outbox); absent, without error, when none.
  Result<std::optional<store::Outbox>> Outbox(const Context& ctx, const ID16& msg_id);

  // Inserts the message ID, conversation, envelope and creation time into `controlOutbox`; the
  // rest take the table's defaults. An entry with the same message ID fails the insert with
  // the database's uniqueness error and stays as it was.
  Status EnqueueControlOutbox(const Context& ctx, const store::Outbox& entry);
  Result<std::vector<store::Outbox>> PendingControlOutboxAfter(const Context& ctx,
                                                               int64_t cursor_created_at,
                                                               const ID16& cursor_msg_id,
                                                               int limit);
  Status RemoveControlOutbox(const Context& ctx, const ID16& msg_id);

  explicit OutboxTable(Database& db) : db_(db) {}

 private:
  Database& db_;
};

}  // namespace norvalet::store

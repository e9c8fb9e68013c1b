// The local side of account sync: the value of every synced item (also the plaintext that the
// sync service seals and sends), its state in `syncItemState`, staging a local change, merging a
// fetched item with local changes not yet pushed (three-way when the common ancestor is known),
// applying an item's value to the tables of its domain, the pull cursor, and the media files and
// blobs that some table still refers to.
//
// An item's revision never decreases: a stage adds one, a conflicting merge takes the larger of
// both plus one, a fetch onto a clean item takes the server's only when it is larger, and the
// server echoing the own change keeps it.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/payload/payload.h"
#include "core/store/database.h"

namespace norvalet::store {

inline const ErrorKind kErrSyncRevisionLimit{"同步版本已达上限"};
inline const ErrorKind kErrFavoriteIDLength{"收藏标识符长度必须为 16 字节"};
inline const ErrorKind kErrSettingsItemID{"账号设置的 itemId 必须全为零"};
inline const ErrorKind kErrUnknownSyncDomain{"未知同步域"};

// Stored as a number. Any other value can reach the store from the wire and is refused when
// applied.
enum class SyncDomain : int64_t {
  kConversation = 1,  // item ID: the conversation ID
  kContact = 2,       // item ID: the contact's user ID
  kFavorite = 3,      // item ID: the favorite ID
  kDeviceName = 4,    // item ID: the device ID
  kSettings = 5,      // item ID: 16 zero bytes
};

// The synced account settings; the store only keeps and merges them.
struct AccountSettings {
  std::optional<bool> moments_reminders;
  std::optional<bool> moments_only_direct_interactions;
  std::optional<int64_t> moments_history_epochs;
  std::optional<bool> translate_received_messages;
  std::optional<std::string> translation_language;
  std::optional<bool> transcribe_voice_messages;
  std::optional<std::string> voice_recognition_language;

  bool operator==(const AccountSettings&) const = default;
};

// A synced favorite. The byte IDs are kept as received; applying refuses any that is not 16
// bytes.
struct SyncFavorite {
  std::optional<payload::Attachment> pin;
  std::string kind;  // always written
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::optional<Bytes> source_msg_id;
  std::optional<Bytes> source_conv_id;
  std::optional<Bytes> source_sender_id;
  std::optional<int64_t> source_sent_at;
  std::optional<Bytes> blob_id;
  std::optional<int64_t> size_bytes;
  std::optional<std::string> tags;  // the favorite's tags column as stored: a JSON list as text
  int64_t created_at = 0;           // always written
  int64_t updated_at = 0;           // always written

  bool operator==(const SyncFavorite&) const = default;
};

// The value of one item. Absent is distinct from false, zero or empty everywhere; a field that
// its domain does not use is kept and ignored when applied.
struct SyncPayload {
  std::optional<std::string> note;  // an empty note clears it
  std::optional<bool> verified;
  std::optional<int64_t> verified_at;
  std::optional<bool> starred;
  std::optional<std::vector<std::string>> tags;
  std::optional<bool> pinned;
  std::optional<bool> muted;
  std::optional<std::string> draft;       // an empty draft clears it
  std::optional<int64_t> read_watermark;  // read up to this server envelope ID
  std::optional<SyncFavorite> favorite;
  std::optional<std::string> device_name;  // blank removes the name
  std::optional<AccountSettings> settings;
  std::optional<bool> deleted;  // the favorite was deleted
  // ms since the Unix epoch: the latest change merged into this value; 0 is left out.
  int64_t changed_at = 0;

  bool operator==(const SyncPayload&) const = default;
};

// The JSON form, which other devices read: keys in the order of the fields above, absent fields
// left out, bytes as standard Base64. Fails only on text that is not UTF-8.
Result<Bytes> EncodeSyncPayload(const SyncPayload& p);
// Ignores unknown keys and JSON null; refuses a value of the wrong JSON type, an integer that
// does not fit 64 bits and bytes that are not strict Base64.
Result<SyncPayload> ParseSyncPayload(ByteView json);

// a's and b's fields merged: the preferred side's value where it has one (a when prefer_a),
// else the other's; readWatermark the largest, deleted true when either is, changedAt the
// later, whatever the preference.
SyncPayload MergeSyncPayload(const SyncPayload& a, const SyncPayload& b, bool prefer_a);

// The local state of one item.
struct SyncItemState {
  SyncDomain domain = SyncDomain::kConversation;
  ID16 item_id{};
  int64_t rev = 0;         // a local change adds one; a fetched item carries the server's
  bool dirty = false;      // a local change awaits its push
  bool deferred = false;   // not applied: its conversation or contact row does not exist yet
  SyncPayload payload;     // the current value, all changes merged
  int64_t updated_at = 0;  // the server's time of the item as last fetched or pushed
  Bytes ciphertext;        // the sealed form as last fetched or pushed
  int64_t cipher_rev = 0;  // the revision that ciphertext belongs to
  std::optional<SyncPayload> pending;  // local changes the server has not accepted yet
  std::optional<SyncPayload> base;     // the value last known from the server
};

struct SyncMergeResult {
  SyncItemState state;  // as stored, or the local state when nothing changed
  bool applied = false;
};

// The fixed selections of SyncItemsWhere.
enum class SyncItemFilter {
  kDirty,     // local changes awaiting their push
  kDeferred,  // values whose conversation or contact row was missing
};

// What some table still refers to; the media cleaner keeps these files and blobs.
struct RetainedReferences {
  std::set<std::string> local_paths;
  std::set<std::string> blob_ids;  // 32 lower-case hex digits
};

class SyncTable {
 public:
  // Absent, without error, when the item has no row.
  Result<std::optional<SyncItemState>> SyncItem(const Context& ctx, SyncDomain domain,
                                                const ID16& item_id);
  // Ascending by ID bytes; rows whose ID is not 16 bytes are skipped.
  Result<std::vector<ID16>> SyncItemIDs(const Context& ctx, SyncDomain domain);
  // Ordered by domain, then item ID.
  Result<std::vector<SyncItemState>> SyncItemsWhere(const Context& ctx, SyncItemFilter filter);

  // Records a local change made at changed_at_ms and applies the merged value, in one write
  // transaction; answers the new state.
  Result<SyncItemState> StageSyncItem(const Context& ctx, SyncDomain domain, const ID16& item_id,
                                      SyncPayload change, int64_t changed_at_ms);
  // Merges an item fetched from the server, in one write transaction. The fetched state has
  // the server's revision, value, time and sealed bytes (cipher_rev equal to rev), not dirty
  // and without pending or base.
  Result<SyncMergeResult> MergeRemoteSyncItem(const Context& ctx, SyncItemState fetched);
  // Marks the pushed state clean with the sealed bytes that were sent and the server's time,
  // only while the row still has the pushed revision: a change staged meanwhile stays dirty.
  Status MarkSyncItemPushed(const Context& ctx, ByteView sealed, int64_t server_updated_at,
                            const SyncItemState& pushed);
  // Applies again every deferred item whose row now exists, each in its own write transaction;
  // answers one domain per item applied, in order. The first failure ends the replay.
  Result<std::vector<SyncDomain>> ReplayDeferredSyncItems(const Context& ctx);

  // The pull position; 0 before the first pull.
  Result<int64_t> SyncCursor(const Context& ctx);
  // Never moves the cursor back.
  Status SetSyncCursor(const Context& ctx, int64_t since);

  // Every media file and blob still referenced by attachments, favorites (files, blobs and
  // pins), moment attachments and profile images; pending and retired profile blobs are not.
  Result<RetainedReferences> RetainedAttachmentReferences(const Context& ctx);

  explicit SyncTable(Database& db) : db_(db) {}

 private:
  Database& db_;
};

namespace detail {

// Byte-identical JSON forms; a value that cannot be encoded equals nothing.
bool SyncPayloadEqual(const SyncPayload& a, const SyncPayload& b);
// next with every field that equals base's made absent (changedAt stays next's); when both have
// settings, the result has next's settings with the fields equal to base's made absent.
SyncPayload SyncPayloadDiff(const SyncPayload& next, const SyncPayload& base);

}  // namespace detail

}  // namespace norvalet::store

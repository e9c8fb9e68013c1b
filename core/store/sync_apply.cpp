/*
 * Turns the merged value of one sync item into SQL writes on the tables of its domain.
 * SaveAndApplySyncItem is the entry for staging, merging and replay: it calls ApplySyncPayload,
 * which picks the helper for the domain, and then writes the sync row itself. The functions open
 * no transaction and share only the connection, so a failure halfway through is undone only if the
 * caller runs them in one. An absent field reaches SQL as NULL, which the statements read as "keep
 * what is there".
 */
#include "core/store/sync_apply.h"

#include <optional>
#include <string>

#include "core/base/codec.h"
#include "core/base/text.h"
#include "core/payload/json.h"
#include "core/store/contacts.h"
#include "core/store/favorites.h"
#include "core/store/sync_stored.h"

namespace norvalet::store::detail {
namespace {

Result<bool> RowExists(SqlConnection& conn, std::string_view sql, const ID16& id) {
  ASSIGN_OR_RETURN(Stmt s, conn.Prepare(sql));
  s.Bind(1, id);
  return s.Step();
}

// For example, with readWatermark 10, a synced mark of 15 recounts the incoming messages with
// envID above 15 and stores 15. A synced mark of 8 leaves both the count and the mark alone. An
// empty draft is stored as NULL.
Status ApplyConversation(SqlConnection& conn, const ID16& conv_id, const SyncPayload& p) {
  // Every right-hand side sees the row as it was, so the recount compares the synced mark with
  // the old one. Only what others wrote counts as unread: the account's own messages, from any
  // of its devices, never do, even where an older build stored them as incoming.
  return conn.Exec(
      "UPDATE conversation SET pinned = coalesce(?1, pinned), muted = coalesce(?2, muted), "
      "draft = CASE WHEN ?3 IS NULL THEN draft ELSE nullif(?3, '') END, "
      "unreadCount = CASE WHEN ?4 IS NOT NULL AND ?4 > readWatermark THEN "
      "(SELECT count(*) FROM message m WHERE m.convID = conversation.convID "
      "AND m.outgoing = 0 AND m.recalled = 0 AND m.envID > ?4 "
      "AND m.senderUserID IS NOT (SELECT userID FROM account WHERE id = 1)) "
      "ELSE unreadCount END, "
      "readWatermark = max(readWatermark, coalesce(?4, 0)) "
      "WHERE convID = ?5",
      p.pinned, p.muted, p.draft, p.read_watermark, conv_id);
}

Status ApplyContact(SqlConnection& conn, const ID16& user_id, const SyncPayload& p) {
  // A verification made before an identity change the user has not seen is not carried over;
  // clearing one always is.
  RETURN_IF_ERROR(
      conn.Exec("UPDATE contact SET note = CASE WHEN ?1 IS NULL THEN note ELSE nullif(?1, '') END, "
                "verified = CASE WHEN ?2 IS NOT NULL AND identityChangedAt IS NULL THEN ?2 "
                "ELSE verified END, "
                "verifiedAt = CASE WHEN ?2 = 0 THEN NULL "
                "WHEN ?3 IS NOT NULL AND identityChangedAt IS NULL THEN ?3 ELSE verifiedAt END "
                "WHERE userID = ?4",
                p.note, p.verified, p.verified_at, user_id));
  // Star and tags live in their own table, so a value with neither must not create a row of
  // defaults there.
  if (!p.starred && !p.tags) return Ok();
  std::optional<std::string> tags;
  // A present but empty list is still encoded, since it replaces the stored tags; only an absent
  // one stays NULL.
  if (p.tags) {
    ASSIGN_OR_RETURN(std::string encoded, EncodeTags(*p.tags));
    tags = std::move(encoded);
  }
  // The update branch reads ?2 and ?3 rather than excluded, because excluded already holds the
  // defaults 0 and '[]'. A value with only starred set would otherwise wipe the stored tags.
  return conn.Exec(
      "INSERT INTO contactPreference (userID, starred, tags) "
      "VALUES (?1, coalesce(?2, 0), coalesce(?3, '[]')) "
      "ON CONFLICT (userID) DO UPDATE SET starred = coalesce(?2, starred), "
      "tags = coalesce(?3, tags)",
      user_id, p.starred, tags);
}

// The pin's blob goes to the deletion queue before the favorite goes; a pin that names no
// decodable blob, or a blob already queued, is passed over.
Status DeleteSyncedFavorite(SqlConnection& conn, const ID16& fav_id) {
  // Filled in an inner block so that the select statement is gone before the writes below. It
  // stays empty both for a missing row and for a NULL pin, and deleting a favorite that is not
  // here still succeeds.
  std::optional<std::string> pin;
  {
    ASSIGN_OR_RETURN(Stmt s, conn.Prepare("SELECT pin FROM favorite WHERE favID = ?"));
    s.Bind(1, fav_id);
    ASSIGN_OR_RETURN(bool found, s.Step());
    if (found) pin = s.OptText(0);
  }
  if (pin) {
    auto att = payload::ParseAttachment(AsBytes(*pin));
    if (att) {
      if (auto blob = HexDecodeFixed<16>(att->blob_id, HexCase::kEither)) {
        RETURN_IF_ERROR(
            conn.Exec("INSERT OR IGNORE INTO favoriteBlobDeletion (blobID, favID) VALUES (?, ?)",
                      *blob, fav_id));
      }
    }
  }
  return conn.Exec("DELETE FROM favorite WHERE favID = ?", fav_id);
}

Status UpsertSyncedFavorite(SqlConnection& conn, const ID16& fav_id, const SyncFavorite& f) {
  // The IDs are kept as received, so their length is checked before anything is written. An absent
  // ID passes; a present but empty one fails.
  for (const std::optional<Bytes>* id :
       {&f.source_msg_id, &f.source_conv_id, &f.source_sender_id, &f.blob_id}) {
    if (*id && (*id)->size() != ID16().size()) return Fail(kErrFavoriteIDLength);
  }
  // A new row starts with localPath NULL. On conflict createdAt is not in the update list, so the
  // existing row keeps its own.
  ASSIGN_OR_RETURN(std::optional<std::string> pin, PinJSON(f.pin));
  // The local copy stays only while it still is the copy of the same blob and pin; a synced
  // favorite without a pin keeps the pin this device has.
  return conn.Exec(
      "INSERT INTO favorite (favID, kind, title, body, sourceMsgID, sourceConvID, "
      "sourceSenderID, sourceSentAt, blobID, localPath, sizeBytes, tags, createdAt, updatedAt, "
      "pin) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, ?, ?, ?, ?, ?) "
      "ON CONFLICT (favID) DO UPDATE SET kind = excluded.kind, title = excluded.title, "
      "body = excluded.body, sourceMsgID = excluded.sourceMsgID, "
      "sourceConvID = excluded.sourceConvID, sourceSenderID = excluded.sourceSenderID, "
      "sourceSentAt = excluded.sourceSentAt, blobID = excluded.blobID, "
      "sizeBytes = excluded.sizeBytes, tags = excluded.tags, updatedAt = excluded.updatedAt, "
      "localPath = CASE WHEN favorite.blobID IS excluded.blobID "
      "AND (excluded.pin IS NULL OR excluded.pin = favorite.pin) "
      "THEN favorite.localPath ELSE NULL END, "
      "pin = coalesce(excluded.pin, favorite.pin)",
      fav_id, f.kind, f.title, f.body, f.source_msg_id, f.source_conv_id, f.source_sender_id,
      f.source_sent_at, f.blob_id, f.size_bytes, f.tags, f.created_at, f.updated_at, pin);
}

// An absent name changes nothing, " Desk " is stored as "Desk", and a name of spaces alone deletes
// the row. The stored updatedAt is not compared, as the merge has already chosen the value.
Status ApplyDeviceName(SqlConnection& conn, const ID16& device_id, const SyncPayload& p) {
  if (!p.device_name) return Ok();
  const std::string_view name = TrimSpace(*p.device_name);
  if (name.empty()) return conn.Exec("DELETE FROM deviceName WHERE deviceID = ?", device_id);
  return conn.Exec(
      "INSERT INTO deviceName (deviceID, name, updatedAt) VALUES (?, ?, ?) "
      "ON CONFLICT (deviceID) DO UPDATE SET name = excluded.name, updatedAt = excluded.updatedAt",
      device_id, name, p.changed_at);
}

}  // namespace

Result<bool> ApplySyncPayload(SqlConnection& conn, SyncDomain domain, const ID16& item_id,
                              const SyncPayload& p) {
  switch (domain) {
    case SyncDomain::kConversation: {
      // The check is needed because an UPDATE that matches no row also succeeds, and the item
      // would then count as applied instead of being deferred.
      ASSIGN_OR_RETURN(bool exists,
                       RowExists(conn, "SELECT 1 FROM conversation WHERE convID = ?", item_id));
      if (!exists) return false;
      RETURN_IF_ERROR(ApplyConversation(conn, item_id, p));
      return true;
    }
    case SyncDomain::kContact: {
      ASSIGN_OR_RETURN(bool exists,
                       RowExists(conn, "SELECT 1 FROM contact WHERE userID = ?", item_id));
      if (!exists) return false;
      RETURN_IF_ERROR(ApplyContact(conn, item_id, p));
      return true;
    }
    case SyncDomain::kFavorite:
      // Deletion is tested first because a merged value can hold both deleted and a favorite.
      // Favorites need no parent row, so they are never deferred, even when neither field is set.
      if (p.deleted.value_or(false)) {
        RETURN_IF_ERROR(DeleteSyncedFavorite(conn, item_id));
      } else if (p.favorite) {
        RETURN_IF_ERROR(UpsertSyncedFavorite(conn, item_id, *p.favorite));
      }
      return true;
    case SyncDomain::kDeviceName:
      RETURN_IF_ERROR(ApplyDeviceName(conn, item_id, p));
      return true;
    // Settings have no table of their own here: the value stays in the sync row, and the only
    // accepted item ID is all zeros.
    case SyncDomain::kSettings:
      if (!IsZero(item_id)) return Fail(kErrSettingsItemID);
      return true;
  }
  // Reached only when domain holds a number outside the enumerators.
  return Fail(kErrUnknownSyncDomain);
}

Status SaveAndApplySyncItem(SqlConnection& conn, SyncItemState& s) {
  ASSIGN_OR_RETURN(bool applied, ApplySyncPayload(conn, s.domain, s.item_id, s.payload));
  // Set before the write so that the row records it, and visible to the caller through s;
  // ReplayDeferredSyncItems reads it there to tell whether the item was applied.
  s.deferred = !applied;
  return WriteSyncItem(conn, s);
}

}  // namespace norvalet::store::detail

/*
 * Moves sync states between memory and the `syncItemState` table. Plain fields map to columns,
 * while the value and its sync bookkeeping share one JSON object in the payload column. Both
 * readers pass each row through ScanSyncItem, which unpacks that object with DecodeStored;
 * WriteSyncItem and EncodeCleanSyncPayload both build it with EncodeStored, so the two directions
 * must change together.
 */
#include "core/store/sync_stored.h"

#include <string>
#include <utility>

#include "core/store/sync_payload_json.h"

namespace norvalet::store {
namespace detail {

// The members of the payload column beside the value; the underscore keeps them apart from any
// key a value may ever have.
template <>
struct FieldsOf<SyncItemState> {
  using S = SyncItemState;
  static constexpr auto kAll = std::tuple{
      MakeField("_syncCiphertext", &S::ciphertext, {.omit_zero = true}),
      MakeField("_syncCipherRev", &S::cipher_rev, {.omit_zero = true}),
      MakeField("_syncPending", &S::pending),
      MakeField("_syncBase", &S::base),
  };
};

namespace {

Result<Bytes> EncodeStored(const SyncItemState& s) {
  OutJson o = ToSyncJson(s.payload);
  AppendSyncFields(o, s);
  return DumpSyncJson(o);
}

Status DecodeStored(ByteView json, SyncItemState& s) {
  ASSIGN_OR_RETURN(InJson doc, ParseSyncJsonObject(json));
  ASSIGN_OR_RETURN(s.payload, FromSyncJson(std::type_identity<SyncPayload>{}, doc, ""));
  // Decoded into a separate state and copied field by field, because assigning the whole result to
  // s would wipe the domain, item_id, rev and flags that ScanSyncItem has already filled in.
  ASSIGN_OR_RETURN(const SyncItemState extras,
                   FromSyncJson(std::type_identity<SyncItemState>{}, doc, ""));
  s.ciphertext = extras.ciphertext;
  s.cipher_rev = extras.cipher_rev;
  s.pending = extras.pending;
  s.base = extras.base;
  return Ok();
}

// ScanSyncItem reads these columns by position, 0 for domain to 6 for updatedAt, so a reordering
// must be made in both. The trailing space separates the WHERE that callers append.
constexpr std::string_view kSelectItem =
    "SELECT domain, itemID, rev, dirty, deferred, payload, updatedAt FROM syncItemState ";

Result<SyncItemState> ScanSyncItem(const Stmt& s) {
  SyncItemState st;
  st.domain = static_cast<SyncDomain>(s.Int(0));
  RETURN_IF_ERROR(DecodeID(s.Blob(1), st.item_id));
  st.rev = s.Int(2);
  st.dirty = s.Bool(3);
  st.deferred = s.Bool(4);
  // A NULL payload is no error: the value and the four sync fields keep their defaults.
  if (std::optional<Bytes> raw = s.Blob(5)) {
    if (auto decoded = DecodeStored(*raw, st); !decoded) {
      return Fail(Wrap("读取同步载荷", decoded.error()));
    }
  }
  st.updated_at = s.Int(6);
  return st;
}

}  // namespace

Result<std::optional<SyncItemState>> ReadSyncItem(SqlConnection& conn, SyncDomain domain,
                                                  const ID16& item_id) {
  static const std::string sql = std::string(kSelectItem) + "WHERE domain = ? AND itemID = ?";
  ASSIGN_OR_RETURN(Stmt s, conn.Prepare(sql));
  s.BindAll(static_cast<int64_t>(domain), item_id);
  ASSIGN_OR_RETURN(bool found, s.Step());
  if (!found) return std::optional<SyncItemState>();
  ASSIGN_OR_RETURN(SyncItemState st, ScanSyncItem(s));
  return std::optional<SyncItemState>(std::move(st));
}

Result<std::vector<SyncItemState>> ReadSyncItemsWhere(SqlConnection& conn,
                                                      std::string_view where_clause) {
  ASSIGN_OR_RETURN(Stmt s, conn.Prepare(std::string(kSelectItem) + std::string(where_clause)));
  std::vector<SyncItemState> items;
  // One failing row fails the whole call: if the third of five cannot be decoded, the two already
  // gathered are dropped.
  for (;;) {
    ASSIGN_OR_RETURN(bool row, s.Step());
    if (!row) return items;
    ASSIGN_OR_RETURN(SyncItemState st, ScanSyncItem(s));
    items.push_back(std::move(st));
  }
}

Status WriteSyncItem(SqlConnection& conn, const SyncItemState& s) {
  // Encoding comes first, so a failure here leaves the stored row untouched.
  ASSIGN_OR_RETURN(Bytes stored, EncodeStored(s));
  return conn.Exec(
      "INSERT INTO syncItemState (domain, itemID, rev, dirty, deferred, payload, updatedAt) "
      "VALUES (?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (domain, itemID) DO UPDATE SET rev = excluded.rev, dirty = excluded.dirty, "
      "deferred = excluded.deferred, payload = excluded.payload, updatedAt = excluded.updatedAt",
      static_cast<int64_t>(s.domain), s.item_id, s.rev, s.dirty, s.deferred, stored, s.updated_at);
}

Result<Bytes> EncodeCleanSyncPayload(const SyncPayload& payload, ByteView sealed,
                                     int64_t cipher_rev) {
  // Domain, item_id and rev stay unset because EncodeStored puts none of them in the JSON; they
  // belong to columns of their own.
  SyncItemState clean;
  clean.payload = payload;
  clean.ciphertext = ToBytes(sealed);
  clean.cipher_rev = cipher_rev;
  return EncodeStored(clean);
}

}  // namespace detail
}  // namespace norvalet::store

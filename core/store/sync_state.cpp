#include "core/store/sync_state.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/base/codec.h"
#include "core/base/text.h"
#include "core/payload/json.h"
#include "core/store/contacts.h"
#include "core/store/favorites.h"

namespace norvalet::store {
namespace {

// Values from other devices and from stored rows are read into the map-based form; written
// values use the ordered form because other devices compare and size the encoding.
using InJson = nlohmann::json;
using OutJson = payload::Json;

constexpr int64_t kMaxRevision = std::numeric_limits<int64_t>::max();

// --- JSON form ------------------------------------------------------------------------------

template <class T>
void Put(OutJson& o, const char* key, const std::optional<T>& v) {
  if (v) o[key] = *v;
}

void PutBytes(OutJson& o, const char* key, const std::optional<Bytes>& v) {
  if (v) o[key] = Base64Encode(*v);
}

OutJson SettingsJson(const AccountSettings& s) {
  OutJson o = OutJson::object();
  Put(o, "momentsReminders", s.moments_reminders);
  Put(o, "momentsOnlyDirectInteractions", s.moments_only_direct_interactions);
  Put(o, "momentsHistoryEpochs", s.moments_history_epochs);
  Put(o, "translateReceivedMessages", s.translate_received_messages);
  Put(o, "translationLanguage", s.translation_language);
  Put(o, "transcribeVoiceMessages", s.transcribe_voice_messages);
  Put(o, "voiceRecognitionLanguage", s.voice_recognition_language);
  return o;
}

OutJson FavoriteJson(const SyncFavorite& f) {
  OutJson o = OutJson::object();
  if (f.pin) o["pin"] = payload::ToJson(*f.pin);
  o["kind"] = f.kind;
  Put(o, "title", f.title);
  Put(o, "body", f.body);
  PutBytes(o, "sourceMsgID", f.source_msg_id);
  PutBytes(o, "sourceConvID", f.source_conv_id);
  PutBytes(o, "sourceSenderID", f.source_sender_id);
  Put(o, "sourceSentAt", f.source_sent_at);
  PutBytes(o, "blobID", f.blob_id);
  Put(o, "sizeBytes", f.size_bytes);
  Put(o, "tags", f.tags);
  o["createdAt"] = f.created_at;
  o["updatedAt"] = f.updated_at;
  return o;
}

OutJson PayloadJson(const SyncPayload& p) {
  OutJson o = OutJson::object();
  Put(o, "note", p.note);
  Put(o, "verified", p.verified);
  Put(o, "verifiedAt", p.verified_at);
  Put(o, "starred", p.starred);
  Put(o, "tags", p.tags);
  Put(o, "pinned", p.pinned);
  Put(o, "muted", p.muted);
  Put(o, "draft", p.draft);
  Put(o, "readWatermark", p.read_watermark);
  if (p.favorite) o["favorite"] = FavoriteJson(*p.favorite);
  Put(o, "deviceName", p.device_name);
  if (p.settings) o["settings"] = SettingsJson(*p.settings);
  Put(o, "deleted", p.deleted);
  if (p.changed_at != 0) o["changedAt"] = p.changed_at;
  return o;
}

// Serialising fails only on text that is not UTF-8; the library reports that by throwing.
Result<Bytes> Dump(const OutJson& o) {
  try {
    return ToBytes(o.dump());
  } catch (const OutJson::exception& e) {
    return Fail(Error(fmt::format("同步载荷无法编码: {}", e.what())));
  }
}

Error FieldError(std::string_view where) {
  return Error(fmt::format("同步载荷字段 {} 无效", where));
}

// The member, or nullptr when it is missing or JSON null.
const InJson* Member(const InJson& obj, const std::string& key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

// The parser keeps non-negative integers as unsigned and negative ones as signed; a number
// with a fraction or an exponent is no integer at all.
bool ToInt64(const InJson& v, int64_t& out) {
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(kMaxRevision)) return false;
    out = static_cast<int64_t>(u);
    return true;
  }
  if (v.is_number_integer()) {
    out = v.get<int64_t>();
    return true;
  }
  return false;
}

// Reads the members of one object; "where" names the object in errors.
class Fields {
 public:
  Fields(const InJson& obj, std::string where) : obj_(obj), where_(std::move(where)) {}

  Status Get(const char* key, std::optional<bool>& out) const {
    const InJson* v = Member(obj_, key);
    if (!v) return Ok();
    if (!v->is_boolean()) return Fail(FieldError(Path(key)));
    out = v->get<bool>();
    return Ok();
  }
  Status Get(const char* key, std::optional<int64_t>& out) const {
    const InJson* v = Member(obj_, key);
    if (!v) return Ok();
    int64_t n = 0;
    if (!ToInt64(*v, n)) return Fail(FieldError(Path(key)));
    out = n;
    return Ok();
  }
  Status Get(const char* key, int64_t& out) const {
    std::optional<int64_t> v;
    RETURN_IF_ERROR(Get(key, v));
    out = v.value_or(0);
    return Ok();
  }
  Status Get(const char* key, std::optional<std::string>& out) const {
    const InJson* v = Member(obj_, key);
    if (!v) return Ok();
    if (!v->is_string()) return Fail(FieldError(Path(key)));
    out = v->get<std::string>();
    return Ok();
  }
  Status Get(const char* key, std::string& out) const {
    std::optional<std::string> v;
    RETURN_IF_ERROR(Get(key, v));
    out = v.value_or("");
    return Ok();
  }
  Status Get(const char* key, std::optional<std::vector<std::string>>& out) const {
    const InJson* v = Member(obj_, key);
    if (!v) return Ok();
    if (!v->is_array()) return Fail(FieldError(Path(key)));
    std::vector<std::string> list;
    for (const InJson& item : *v) {
      if (!item.is_string()) return Fail(FieldError(Path(key)));
      list.push_back(item.get<std::string>());
    }
    out = std::move(list);
    return Ok();
  }
  Status GetBytes(const char* key, std::optional<Bytes>& out) const {
    std::optional<std::string> text;
    RETURN_IF_ERROR(Get(key, text));
    if (!text) return Ok();
    auto bytes = Base64Decode(*text);
    if (!bytes) return Fail(FieldError(Path(key)));
    out = std::move(*bytes);
    return Ok();
  }
  // The member as an object to read further; nullptr when missing or null.
  Result<const InJson*> Object(const char* key) const {
    const InJson* v = Member(obj_, key);
    if (v && !v->is_object()) return Fail(FieldError(Path(key)));
    return v;
  }
  std::string Path(const char* key) const { return where_.empty() ? key : where_ + "." + key; }

 private:
  const InJson& obj_;
  std::string where_;
};

Result<AccountSettings> SettingsFromJson(const Fields& f) {
  AccountSettings s;
  RETURN_IF_ERROR(f.Get("momentsReminders", s.moments_reminders));
  RETURN_IF_ERROR(f.Get("momentsOnlyDirectInteractions", s.moments_only_direct_interactions));
  RETURN_IF_ERROR(f.Get("momentsHistoryEpochs", s.moments_history_epochs));
  RETURN_IF_ERROR(f.Get("translateReceivedMessages", s.translate_received_messages));
  RETURN_IF_ERROR(f.Get("translationLanguage", s.translation_language));
  RETURN_IF_ERROR(f.Get("transcribeVoiceMessages", s.transcribe_voice_messages));
  RETURN_IF_ERROR(f.Get("voiceRecognitionLanguage", s.voice_recognition_language));
  return s;
}

Result<SyncFavorite> FavoriteFromJson(const Fields& f, const InJson& obj) {
  SyncFavorite fav;
  if (const InJson* pin = Member(obj, "pin")) {
    auto att = payload::AttachmentFromJson(*pin);
    if (!att) return Fail(Wrap(fmt::format("同步载荷字段 {} 无效", f.Path("pin")), att.error()));
    fav.pin = std::move(*att);
  }
  RETURN_IF_ERROR(f.Get("kind", fav.kind));
  RETURN_IF_ERROR(f.Get("title", fav.title));
  RETURN_IF_ERROR(f.Get("body", fav.body));
  RETURN_IF_ERROR(f.GetBytes("sourceMsgID", fav.source_msg_id));
  RETURN_IF_ERROR(f.GetBytes("sourceConvID", fav.source_conv_id));
  RETURN_IF_ERROR(f.GetBytes("sourceSenderID", fav.source_sender_id));
  RETURN_IF_ERROR(f.Get("sourceSentAt", fav.source_sent_at));
  RETURN_IF_ERROR(f.GetBytes("blobID", fav.blob_id));
  RETURN_IF_ERROR(f.Get("sizeBytes", fav.size_bytes));
  RETURN_IF_ERROR(f.Get("tags", fav.tags));
  RETURN_IF_ERROR(f.Get("createdAt", fav.created_at));
  RETURN_IF_ERROR(f.Get("updatedAt", fav.updated_at));
  return fav;
}

Result<SyncPayload> PayloadFromJson(const InJson& obj, const std::string& where) {
  if (!obj.is_object()) return Fail(FieldError(where));
  const Fields f(obj, where);
  SyncPayload p;
  RETURN_IF_ERROR(f.Get("note", p.note));
  RETURN_IF_ERROR(f.Get("verified", p.verified));
  RETURN_IF_ERROR(f.Get("verifiedAt", p.verified_at));
  RETURN_IF_ERROR(f.Get("starred", p.starred));
  RETURN_IF_ERROR(f.Get("tags", p.tags));
  RETURN_IF_ERROR(f.Get("pinned", p.pinned));
  RETURN_IF_ERROR(f.Get("muted", p.muted));
  RETURN_IF_ERROR(f.Get("draft", p.draft));
  RETURN_IF_ERROR(f.Get("readWatermark", p.read_watermark));
  ASSIGN_OR_RETURN(const InJson* fav, f.Object("favorite"));
  if (fav) {
    ASSIGN_OR_RETURN(SyncFavorite v, FavoriteFromJson(Fields(*fav, f.Path("favorite")), *fav));
    p.favorite = std::move(v);
  }
  RETURN_IF_ERROR(f.Get("deviceName", p.device_name));
  ASSIGN_OR_RETURN(const InJson* settings, f.Object("settings"));
  if (settings) {
    ASSIGN_OR_RETURN(AccountSettings v, SettingsFromJson(Fields(*settings, f.Path("settings"))));
    p.settings = std::move(v);
  }
  RETURN_IF_ERROR(f.Get("deleted", p.deleted));
  RETURN_IF_ERROR(f.Get("changedAt", p.changed_at));
  return p;
}

Result<InJson> ParseObject(ByteView json) {
  InJson doc = InJson::parse(json.begin(), json.end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return Fail(Error("同步载荷不是有效的 JSON"));
  if (!doc.is_object()) return Fail(Error("同步载荷不是 JSON 对象"));
  return doc;
}

// --- stored state ---------------------------------------------------------------------------

constexpr const char* kCiphertextKey = "_syncCiphertext";
constexpr const char* kCipherRevKey = "_syncCipherRev";
constexpr const char* kPendingKey = "_syncPending";
constexpr const char* kBaseKey = "_syncBase";

// The payload column: the item's value at the top level, then what the sync service needs to
// resume: the sealed bytes and their revision, the pending changes and the common ancestor.
Result<Bytes> EncodeStored(const SyncItemState& s) {
  OutJson o = PayloadJson(s.payload);
  if (!s.ciphertext.empty()) o[kCiphertextKey] = Base64Encode(s.ciphertext);
  if (s.cipher_rev != 0) o[kCipherRevKey] = s.cipher_rev;
  if (s.pending) o[kPendingKey] = PayloadJson(*s.pending);
  if (s.base) o[kBaseKey] = PayloadJson(*s.base);
  return Dump(o);
}

Status DecodeStored(ByteView json, SyncItemState& s) {
  ASSIGN_OR_RETURN(InJson doc, ParseObject(json));
  ASSIGN_OR_RETURN(s.payload, PayloadFromJson(doc, ""));
  const Fields f(doc, "");
  std::optional<Bytes> ciphertext;
  RETURN_IF_ERROR(f.GetBytes(kCiphertextKey, ciphertext));
  s.ciphertext = ciphertext.value_or(Bytes());
  RETURN_IF_ERROR(f.Get(kCipherRevKey, s.cipher_rev));
  if (const InJson* pending = Member(doc, kPendingKey)) {
    ASSIGN_OR_RETURN(SyncPayload p, PayloadFromJson(*pending, kPendingKey));
    s.pending = std::move(p);
  }
  if (const InJson* base = Member(doc, kBaseKey)) {
    ASSIGN_OR_RETURN(SyncPayload b, PayloadFromJson(*base, kBaseKey));
    s.base = std::move(b);
  }
  return Ok();
}

constexpr std::string_view kSelectItem =
    "SELECT domain, itemID, rev, dirty, deferred, payload, updatedAt FROM syncItemState ";

Result<SyncItemState> ScanSyncItem(const Stmt& s) {
  SyncItemState st;
  st.domain = static_cast<SyncDomain>(s.Int(0));
  RETURN_IF_ERROR(DecodeID(s.Blob(1), st.item_id));
  st.rev = s.Int(2);
  st.dirty = s.Bool(3);
  st.deferred = s.Bool(4);
  if (std::optional<Bytes> raw = s.Blob(5)) {
    if (auto decoded = DecodeStored(*raw, st); !decoded) {
      return Fail(Wrap("读取同步载荷", decoded.error()));
    }
  }
  st.updated_at = s.Int(6);
  return st;
}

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

// --- applying values ------------------------------------------------------------------------

Result<bool> RowExists(SqlConnection& conn, std::string_view sql, const ID16& id) {
  ASSIGN_OR_RETURN(Stmt s, conn.Prepare(sql));
  s.Bind(1, id);
  return s.Step();
}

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
  if (!p.starred && !p.tags) return Ok();
  std::optional<std::string> tags;
  if (p.tags) {
    ASSIGN_OR_RETURN(std::string encoded, detail::EncodeTags(*p.tags));
    tags = std::move(encoded);
  }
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
  for (const std::optional<Bytes>* id :
       {&f.source_msg_id, &f.source_conv_id, &f.source_sender_id, &f.blob_id}) {
    if (*id && (*id)->size() != ID16().size()) return Fail(kErrFavoriteIDLength);
  }
  ASSIGN_OR_RETURN(std::optional<std::string> pin, detail::PinJSON(f.pin));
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

Status ApplyDeviceName(SqlConnection& conn, const ID16& device_id, const SyncPayload& p) {
  if (!p.device_name) return Ok();
  const std::string_view name = TrimSpace(*p.device_name);
  if (name.empty()) return conn.Exec("DELETE FROM deviceName WHERE deviceID = ?", device_id);
  return conn.Exec(
      "INSERT INTO deviceName (deviceID, name, updatedAt) VALUES (?, ?, ?) "
      "ON CONFLICT (deviceID) DO UPDATE SET name = excluded.name, updatedAt = excluded.updatedAt",
      device_id, name, p.changed_at);
}

// Writes the value into its domain's tables; false, with nothing written, while the
// conversation or contact the item belongs to does not exist.
Result<bool> ApplySyncPayload(SqlConnection& conn, SyncDomain domain, const ID16& item_id,
                              const SyncPayload& p) {
  switch (domain) {
    case SyncDomain::kConversation: {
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
      if (p.deleted.value_or(false)) {
        RETURN_IF_ERROR(DeleteSyncedFavorite(conn, item_id));
      } else if (p.favorite) {
        RETURN_IF_ERROR(UpsertSyncedFavorite(conn, item_id, *p.favorite));
      }
      return true;
    case SyncDomain::kDeviceName:
      RETURN_IF_ERROR(ApplyDeviceName(conn, item_id, p));
      return true;
    case SyncDomain::kSettings:
      if (!IsZero(item_id)) return Fail(kErrSettingsItemID);
      return true;
  }
  return Fail(kErrUnknownSyncDomain);
}

// Applies the state's value, then writes the whole row; a failed apply stores nothing.
Status SaveAndApplySyncItem(SqlConnection& conn, SyncItemState& s) {
  ASSIGN_OR_RETURN(bool applied, ApplySyncPayload(conn, s.domain, s.item_id, s.payload));
  s.deferred = !applied;
  ASSIGN_OR_RETURN(Bytes stored, EncodeStored(s));
  return conn.Exec(
      "INSERT INTO syncItemState (domain, itemID, rev, dirty, deferred, payload, updatedAt) "
      "VALUES (?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (domain, itemID) DO UPDATE SET rev = excluded.rev, dirty = excluded.dirty, "
      "deferred = excluded.deferred, payload = excluded.payload, updatedAt = excluded.updatedAt",
      static_cast<int64_t>(s.domain), s.item_id, s.rev, s.dirty, s.deferred, stored, s.updated_at);
}

// --- merging --------------------------------------------------------------------------------

template <class T>
std::optional<T> Pick(const std::optional<T>& preferred, const std::optional<T>& other) {
  return preferred ? preferred : other;
}

AccountSettings MergeSettings(const AccountSettings& p, const AccountSettings& o) {
  AccountSettings s;
  s.moments_reminders = Pick(p.moments_reminders, o.moments_reminders);
  s.moments_only_direct_interactions =
      Pick(p.moments_only_direct_interactions, o.moments_only_direct_interactions);
  s.moments_history_epochs = Pick(p.moments_history_epochs, o.moments_history_epochs);
  s.translate_received_messages =
      Pick(p.translate_received_messages, o.translate_received_messages);
  s.translation_language = Pick(p.translation_language, o.translation_language);
  s.transcribe_voice_messages = Pick(p.transcribe_voice_messages, o.transcribe_voice_messages);
  s.voice_recognition_language = Pick(p.voice_recognition_language, o.voice_recognition_language);
  return s;
}

template <class T>
void DropIfEqual(std::optional<T>& field, const std::optional<T>& base) {
  if (field && field == base) field.reset();
}

}  // namespace

Result<Bytes> EncodeSyncPayload(const SyncPayload& p) { return Dump(PayloadJson(p)); }

Result<SyncPayload> ParseSyncPayload(ByteView json) {
  ASSIGN_OR_RETURN(InJson doc, ParseObject(json));
  return PayloadFromJson(doc, "");
}

SyncPayload MergeSyncPayload(const SyncPayload& a, const SyncPayload& b, bool prefer_a) {
  const SyncPayload& p = prefer_a ? a : b;
  const SyncPayload& o = prefer_a ? b : a;
  SyncPayload m;
  m.note = Pick(p.note, o.note);
  m.verified = Pick(p.verified, o.verified);
  m.verified_at = Pick(p.verified_at, o.verified_at);
  m.starred = Pick(p.starred, o.starred);
  m.tags = Pick(p.tags, o.tags);
  m.pinned = Pick(p.pinned, o.pinned);
  m.muted = Pick(p.muted, o.muted);
  m.draft = Pick(p.draft, o.draft);
  m.favorite = Pick(p.favorite, o.favorite);
  if (p.favorite && o.favorite && !p.favorite->pin) m.favorite->pin = o.favorite->pin;
  m.device_name = Pick(p.device_name, o.device_name);
  m.settings = Pick(p.settings, o.settings);
  if (p.settings && o.settings) m.settings = MergeSettings(*p.settings, *o.settings);
  if (a.read_watermark || b.read_watermark) {
    m.read_watermark =
        std::max({int64_t{0}, a.read_watermark.value_or(0), b.read_watermark.value_or(0)});
  }
  if (a.deleted.value_or(false) || b.deleted.value_or(false)) m.deleted = true;
  m.changed_at = std::max(a.changed_at, b.changed_at);
  return m;
}

namespace detail {

bool SyncPayloadEqual(const SyncPayload& a, const SyncPayload& b) {
  auto ea = EncodeSyncPayload(a);
  auto eb = EncodeSyncPayload(b);
  return ea && eb && *ea == *eb;
}

SyncPayload SyncPayloadDiff(const SyncPayload& next, const SyncPayload& base) {
  SyncPayload d = next;
  DropIfEqual(d.note, base.note);
  DropIfEqual(d.verified, base.verified);
  DropIfEqual(d.verified_at, base.verified_at);
  DropIfEqual(d.starred, base.starred);
  DropIfEqual(d.tags, base.tags);
  DropIfEqual(d.pinned, base.pinned);
  DropIfEqual(d.muted, base.muted);
  DropIfEqual(d.draft, base.draft);
  DropIfEqual(d.read_watermark, base.read_watermark);
  DropIfEqual(d.favorite, base.favorite);
  DropIfEqual(d.device_name, base.device_name);
  DropIfEqual(d.deleted, base.deleted);
  if (next.settings && base.settings) {
    AccountSettings& s = *d.settings;
    const AccountSettings& b = *base.settings;
    DropIfEqual(s.moments_reminders, b.moments_reminders);
    DropIfEqual(s.moments_only_direct_interactions, b.moments_only_direct_interactions);
    DropIfEqual(s.moments_history_epochs, b.moments_history_epochs);
    DropIfEqual(s.translate_received_messages, b.translate_received_messages);
    DropIfEqual(s.translation_language, b.translation_language);
    DropIfEqual(s.transcribe_voice_messages, b.transcribe_voice_messages);
    DropIfEqual(s.voice_recognition_language, b.voice_recognition_language);
  }
  return d;
}

}  // namespace detail

// --- the table ------------------------------------------------------------------------------

Result<std::optional<SyncItemState>> SyncTable::SyncItem(const Context& ctx, SyncDomain domain,
                                                         const ID16& item_id) {
  return db_.Read(ctx, [&](SqlConnection& conn) { return ReadSyncItem(conn, domain, item_id); });
}

Result<std::vector<ID16>> SyncTable::SyncItemIDs(const Context& ctx, SyncDomain domain) {
  return db_.Read(ctx, [&](SqlConnection& conn) -> Result<std::vector<ID16>> {
    ASSIGN_OR_RETURN(Stmt s, conn.Prepare("SELECT itemID FROM syncItemState WHERE domain = ? "
                                          "ORDER BY itemID"));
    s.Bind(1, static_cast<int64_t>(domain));
    std::vector<ID16> ids;
    for (;;) {
      ASSIGN_OR_RETURN(bool row, s.Step());
      if (!row) return ids;
      ID16 id;
      if (std::optional<Bytes> raw = s.Blob(0); raw && CopyFixed(*raw, id)) ids.push_back(id);
    }
  });
}

Result<std::vector<SyncItemState>> SyncTable::SyncItemsWhere(const Context& ctx,
                                                             SyncItemFilter filter) {
  static const std::string dirty =
      std::string(kSelectItem) + "WHERE dirty = 1 ORDER BY domain, itemID";
  static const std::string deferred =
      std::string(kSelectItem) + "WHERE deferred = 1 ORDER BY domain, itemID";
  const std::string& sql = filter == SyncItemFilter::kDirty ? dirty : deferred;
  return db_.Read(ctx, [&](SqlConnection& conn) -> Result<std::vector<SyncItemState>> {
    ASSIGN_OR_RETURN(Stmt s, conn.Prepare(sql));
    std::vector<SyncItemState> items;
    for (;;) {
      ASSIGN_OR_RETURN(bool row, s.Step());
      if (!row) return items;
      ASSIGN_OR_RETURN(SyncItemState st, ScanSyncItem(s));
      items.push_back(std::move(st));
    }
  });
}

Result<SyncItemState> SyncTable::StageSyncItem(const Context& ctx, SyncDomain domain,
                                               const ID16& item_id, SyncPayload change,
                                               int64_t changed_at_ms) {
  return db_.WriteTransaction(ctx, [&](SqlConnection& conn) -> Result<SyncItemState> {
    ASSIGN_OR_RETURN(std::optional<SyncItemState> existing, ReadSyncItem(conn, domain, item_id));
    change.changed_at = changed_at_ms;
    SyncItemState s;
    s.domain = domain;
    s.item_id = item_id;
    s.rev = 1;
    s.dirty = true;
    if (!existing) {
      s.payload = change;
      s.pending = change;
      s.base = SyncPayload();
    } else {
      const SyncItemState& e = *existing;
      if (e.rev == kMaxRevision) return Fail(kErrSyncRevisionLimit);
      s.rev = e.rev + 1;
      s.updated_at = e.updated_at;
      s.ciphertext = e.ciphertext;
      s.cipher_rev = e.cipher_rev;
      change.changed_at = std::max(change.changed_at, e.payload.changed_at);
      if (e.dirty && e.pending) {
        s.pending = MergeSyncPayload(change, *e.pending, /*prefer_a=*/true);
        s.base = e.base;
      } else {
        s.pending = change;
        s.base = e.payload;
      }
      s.payload = MergeSyncPayload(change, e.payload, /*prefer_a=*/true);
    }
    RETURN_IF_ERROR(SaveAndApplySyncItem(conn, s));
    return s;
  });
}

Result<SyncMergeResult> SyncTable::MergeRemoteSyncItem(const Context& ctx, SyncItemState fetched) {
  return db_.WriteTransaction(ctx, [&](SqlConnection& conn) -> Result<SyncMergeResult> {
    SyncItemState r = fetched;
    ASSIGN_OR_RETURN(std::optional<SyncItemState> local, ReadSyncItem(conn, r.domain, r.item_id));
    if (!local) {
      RETURN_IF_ERROR(SaveAndApplySyncItem(conn, r));
      return SyncMergeResult{std::move(r), true};
    }
    const SyncItemState& l = *local;
    if (!l.dirty) {
      if (l.rev >= r.rev) return SyncMergeResult{l, false};
      r.payload = MergeSyncPayload(r.payload, l.payload, /*prefer_a=*/true);
      RETURN_IF_ERROR(SaveAndApplySyncItem(conn, r));
      return SyncMergeResult{std::move(r), true};
    }
    if (l.rev == r.rev && detail::SyncPayloadEqual(l.payload, r.payload)) {
      // The server answered with this device's own change: it has been accepted.
      r.payload = l.payload;
      r.dirty = false;
      r.pending.reset();
      r.base.reset();
      RETURN_IF_ERROR(SaveAndApplySyncItem(conn, r));
      return SyncMergeResult{std::move(r), true};
    }
    if (std::max(l.rev, r.rev) == kMaxRevision) return Fail(kErrSyncRevisionLimit);
    if (l.pending && l.base) {
      const SyncPayload remote_changes = detail::SyncPayloadDiff(r.payload, *l.base);
      SyncPayload pending =
          MergeSyncPayload(*l.pending, remote_changes,
                           /*prefer_a=*/l.pending->changed_at >= remote_changes.changed_at);
      SyncPayload base = MergeSyncPayload(r.payload, *l.base, /*prefer_a=*/true);
      r.payload = MergeSyncPayload(pending, base, /*prefer_a=*/true);
      r.pending = std::move(pending);
      r.base = std::move(base);
    } else {
      r.payload = MergeSyncPayload(l.payload, r.payload,
                                   /*prefer_a=*/l.payload.changed_at >= r.payload.changed_at);
    }
    r.rev = std::max(l.rev, r.rev) + 1;
    r.dirty = true;
    RETURN_IF_ERROR(SaveAndApplySyncItem(conn, r));
    return SyncMergeResult{std::move(r), true};
  });
}

Status SyncTable::MarkSyncItemPushed(const Context& ctx, ByteView sealed, int64_t server_updated_at,
                                     const SyncItemState& pushed) {
  SyncItemState clean;
  clean.payload = pushed.payload;
  clean.ciphertext = ToBytes(sealed);
  clean.cipher_rev = pushed.rev;
  ASSIGN_OR_RETURN(Bytes stored, EncodeStored(clean));
  return db_.Write(ctx, [&](SqlConnection& conn) {
    return conn.Exec(
        "UPDATE syncItemState SET payload = ?, dirty = 0, updatedAt = ? "
        "WHERE domain = ? AND itemID = ? AND rev = ?",
        stored, server_updated_at, static_cast<int64_t>(pushed.domain), pushed.item_id, pushed.rev);
  });
}

Result<std::vector<SyncDomain>> SyncTable::ReplayDeferredSyncItems(const Context& ctx) {
  ASSIGN_OR_RETURN(std::vector<SyncItemState> deferred,
                   SyncItemsWhere(ctx, SyncItemFilter::kDeferred));
  std::vector<SyncDomain> applied;
  for (const SyncItemState& item : deferred) {
    ASSIGN_OR_RETURN(bool now_applied,
                     db_.WriteTransaction(ctx, [&](SqlConnection& conn) -> Result<bool> {
                       ASSIGN_OR_RETURN(std::optional<SyncItemState> current,
                                        ReadSyncItem(conn, item.domain, item.item_id));
                       if (!current || !current->deferred) return false;
                       RETURN_IF_ERROR(SaveAndApplySyncItem(conn, *current));
                       return !current->deferred;
                     }));
    if (now_applied) applied.push_back(item.domain);
  }
  return applied;
}

Result<int64_t> SyncTable::SyncCursor(const Context& ctx) {
  return db_.Read(ctx, [&](SqlConnection& conn) -> Result<int64_t> {
    ASSIGN_OR_RETURN(Stmt s, conn.Prepare("SELECT since FROM syncCursor WHERE id = 1"));
    ASSIGN_OR_RETURN(bool found, s.Step());
    return found ? s.Int(0) : int64_t{0};
  });
}

Status SyncTable::SetSyncCursor(const Context& ctx, int64_t since) {
  return db_.Write(ctx, [&](SqlConnection& conn) {
    return conn.Exec(
        "INSERT INTO syncCursor (id, since) VALUES (1, ?) "
        "ON CONFLICT (id) DO UPDATE SET since = max(since, excluded.since)",
        since);
  });
}

Result<RetainedReferences> SyncTable::RetainedAttachmentReferences(const Context& ctx) {
  // A pin that is not JSON, or whose blobId is no text, refers to nothing; it must not make the
  // whole cleaner fail.
  static constexpr std::string_view kSql =
      "SELECT 0, localPath FROM attachment WHERE localPath IS NOT NULL "
      "UNION SELECT 0, thumbPath FROM attachment WHERE thumbPath IS NOT NULL "
      "UNION SELECT 0, localPath FROM favorite WHERE localPath IS NOT NULL "
      "UNION SELECT 0, localPath FROM momentAttachment WHERE localPath IS NOT NULL "
      "UNION SELECT 0, localPath FROM profileAsset WHERE localPath IS NOT NULL "
      "UNION SELECT 1, lower(hex(blobID)) FROM attachment "
      "UNION SELECT 1, lower(hex(blobID)) FROM favorite WHERE blobID IS NOT NULL "
      "UNION SELECT 1, lower(json_extract(pin, '$.blobId')) FROM favorite "
      "WHERE (CASE WHEN json_valid(pin) THEN json_type(pin, '$.blobId') END) = 'text' "
      "UNION SELECT 1, lower(hex(blobID)) FROM momentAttachment "
      "UNION SELECT 1, lower(hex(blobID)) FROM profileAsset WHERE blobID IS NOT NULL";
  return db_.Read(ctx, [&](SqlConnection& conn) -> Result<RetainedReferences> {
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

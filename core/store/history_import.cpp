/*
 * Turns one JSON line of exported history into at most one row change in the caller's transaction.
 * The line's "t" field picks a table from a fixed whitelist, and that table's columns drive
 * everything after it: which fields are looked up, how strictly they are decoded, which values are
 * dropped or replaced, and the order of the SQL parameters. A row whose key already exists is left
 * alone, except that a profile image may be cleared or staged if the imported one is newer.
 * Nothing is written until each column has passed its checks.
 */
#include "core/store/history_import.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/codec.h"
#include "core/base/text.h"
#include "core/store/json_int.h"

namespace norvalet::store {
namespace {

// Lines come from another device: they are parsed into the map-based form, which deep nesting
// cannot push into a stack overflow.
using InJson = nlohmann::json;

// kID and kBytes both travel as Base64 strings and differ only in that an ID must decode to the
// exact ID16 length.
enum class ColumnClass { kInteger, kID, kBytes, kText, kBool };

// The rules for one column. They apply in a fixed order: decode by class, check against the
// allowed list, then clear or replace, so a value that will be thrown away must still be valid.
struct Column {
  std::string_view name;
  ColumnClass cls = ColumnClass::kInteger;
  bool nullable = false;
  bool key = false;
  // The enumerated columns: the values this store ever writes.
  std::vector<int64_t> allowed_ints;
  std::vector<std::string_view> allowed_texts;
  // Paths and retired blobs name files and blobs of the other device: never carried over.
  bool cleared = false;
  // The other device's download state means nothing here.
  std::optional<int64_t> replaced_by;
};

// The position of a column is its contract: column i is value i of a decoded row and parameter i +
// 1 of insert_sql. Reordering is harmless only because all three are derived from this one list.
struct TableSchema {
  std::string_view name;
  std::vector<Column> columns;  // in insert order
  std::vector<size_t> key;      // indexes into columns
  std::string insert_sql;
};

using Names = std::initializer_list<std::string_view>;

bool In(Names names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// One table of the whitelist, written as the classes of its columns; columns in no class are
// integers.
TableSchema Table(std::string_view name, Names columns, Names key, Names ids, Names bytes,
                  Names texts, Names bools, Names nullable) {
  TableSchema t;
  t.name = name;
  // The columns keep views of the names, not copies, so the names must outlive the schema; the
  // string literals in BuildSchema do. A name listed in several classes takes the first match, in
  // the order ID, bytes, text, bool.
  for (std::string_view c : columns) {
    Column col;
    col.name = c;
    if (In(ids, c)) {
      col.cls = ColumnClass::kID;
    } else if (In(bytes, c)) {
      col.cls = ColumnClass::kBytes;
    } else if (In(texts, c)) {
      col.cls = ColumnClass::kText;
    } else if (In(bools, c)) {
      col.cls = ColumnClass::kBool;
    }
    col.nullable = In(nullable, c);
    col.key = In(key, c);
    // Must run before the push below, while the size is still this column's own index. For
    // groupMember the result is {0, 1}.
    if (col.key) t.key.push_back(t.columns.size());
    t.columns.push_back(std::move(col));
  }
  return t;
}

// The name must be one of the table's columns, since the search result is dereferenced directly.
// The returned reference points into the table's column list, so use it before that list changes.
Column& ColumnOf(TableSchema& t, std::string_view name) {
  return *std::find_if(t.columns.begin(), t.columns.end(),
                       [&](const Column& c) { return c.name == name; });
}

// INSERT ... SELECT the values WHERE no row with the same key exists: one statement, so a
// refused row leaves nothing behind. The text comes from the whitelist alone.
std::string InsertSql(const TableSchema& t) {
  // Parameters are numbered, with the key values bound a second time after the columns. groupOp
  // has four columns and the key {0, 1}, so it selects ?1 to ?4 and its WHERE reads convID = ?5
  // AND epoch = ?6.
  std::string names;
  std::string params;
  for (size_t i = 0; i < t.columns.size(); ++i) {
    if (i > 0) {
      names += ", ";
      params += ", ";
    }
    names += t.columns[i].name;
    params += fmt::format("?{}", i + 1);
  }
  std::string where;
  for (size_t k = 0; k < t.key.size(); ++k) {
    if (k > 0) where += " AND ";
    where += fmt::format("{} = ?{}", t.columns[t.key[k]].name, t.columns.size() + k + 1);
  }
  return fmt::format(
      "INSERT INTO {0} ({1}) SELECT {2} WHERE NOT EXISTS (SELECT 1 FROM {0} WHERE {3})", t.name,
      names, params, where);
}

// The argument lists of each Table call are, in order: columns, key, IDs, bytes, texts, bools,
// nullable. A column left out of the nullable list makes its field mandatory in every imported
// line.
std::vector<TableSchema> BuildSchema() {
  std::vector<TableSchema> s;
  s.push_back(Table("contact",
                    {"userID", "username", "ikSigPub", "ikDhPub", "pinnedAt", "verified",
                     "verifiedAt", "note", "dirVersion", "dirHead", "identityChangedAt"},
                    {"userID"}, {"userID"}, {"ikSigPub", "ikDhPub", "dirHead"},
                    {"username", "note"}, {"verified"},
                    {"verifiedAt", "note", "dirVersion", "dirHead", "identityChangedAt"}));
  s.push_back(Table("conversation",
                    {"convID", "kind", "peerUserID", "title", "pinned", "muted", "unreadCount",
                     "lastActivityAt", "lastPreview", "draft", "readWatermark", "groupEpoch"},
                    {"convID"}, {"convID", "peerUserID"}, {}, {"title", "lastPreview", "draft"},
                    {"pinned", "muted"}, {"peerUserID", "title", "lastPreview", "draft"}));
  ColumnOf(s.back(), "kind").allowed_ints = {0, 1};
  s.push_back(Table(
      "message",
      {"msgID", "convID", "senderUserID", "senderDeviceID", "envID", "sentAt", "receivedAt", "kind",
       "body", "payload", "state", "recalled", "replyTo", "mentions", "outgoing", "verified"},
      {"msgID"}, {"msgID", "convID", "senderUserID", "senderDeviceID", "replyTo"}, {"payload"},
      {"kind", "body", "mentions"}, {"recalled", "outgoing", "verified"},
      {"envID", "body", "payload", "replyTo", "mentions"}));
  ColumnOf(s.back(), "state").allowed_ints = {0, 1, 2, 3};
  s.push_back(Table("groupOp", {"convID", "epoch", "bytes", "verifiedAt"}, {"convID", "epoch"},
                    {"convID"}, {"bytes"}, {}, {}, {}));
  s.push_back(Table("groupMember", {"convID", "userID", "joinedEpoch", "leftEpoch", "isAdmin"},
                    {"convID", "userID"}, {"convID", "userID"}, {}, {}, {"isAdmin"},
                    {"leftEpoch"}));
  s.push_back(Table("momentEpochKey", {"ownerUserID", "epochID", "mek", "validFrom", "receivedAt"},
                    {"ownerUserID", "epochID"}, {"ownerUserID"}, {"mek"}, {}, {}, {}));
  s.push_back(Table("profileAsset",
                    {"userID", "kind", "blobID", "descriptor", "changedAt", "localPath",
                     "retiredBlobID", "updatedAt"},
                    {"userID", "kind"}, {"userID", "blobID", "retiredBlobID"}, {"descriptor"},
                    {"kind", "localPath"}, {},
                    {"blobID", "descriptor", "localPath", "retiredBlobID"}));
  ColumnOf(s.back(), "kind").allowed_texts = {"avatar", "cover"};
  // A cleared column is written as NULL, so it also stands in the nullable list above.
  ColumnOf(s.back(), "localPath").cleared = true;
  ColumnOf(s.back(), "retiredBlobID").cleared = true;
  s.push_back(
      Table("attachment",
            {"blobID", "msgID", "convID", "idx", "name", "mime", "size", "chunks", "chunkSize",
             "localPath", "state", "error", "updatedAt", "thumbPath", "hasThumb"},
            {"blobID"}, {"blobID", "msgID", "convID"}, {},
            {"name", "mime", "localPath", "error", "thumbPath"}, {"hasThumb"},
            {"name", "mime", "localPath", "error", "thumbPath"}));
  ColumnOf(s.back(), "state").allowed_ints = {0, 1, 2, 3, 4};
  // An incoming state must still be one of 0 to 4, but the row is written with 0: state 3 is
  // accepted and stored as 0, state 9 refuses the line.
  ColumnOf(s.back(), "state").replaced_by = 0;
  ColumnOf(s.back(), "localPath").cleared = true;
  ColumnOf(s.back(), "thumbPath").cleared = true;
  s.push_back(Table(
      "favorite",
      {"favID", "kind", "title", "body", "sourceMsgID", "sourceConvID", "sourceSenderID",
       "sourceSentAt", "blobID", "localPath", "sizeBytes", "tags", "createdAt", "updatedAt", "pin"},
      {"favID"}, {"favID", "sourceMsgID", "sourceConvID", "sourceSenderID", "blobID"}, {},
      {"kind", "title", "body", "localPath", "tags", "pin"}, {},
      {"title", "body", "sourceMsgID", "sourceConvID", "sourceSenderID", "sourceSentAt", "blobID",
       "localPath", "sizeBytes", "tags", "pin"}));
  // Video favorites are saved on this system's devices too; refusing them would silently drop
  // them from every newly linked device.
  ColumnOf(s.back(), "kind").allowed_texts = {"text",  "image", "file",  "voice",
                                              "video", "link",  "moment"};
  ColumnOf(s.back(), "localPath").cleared = true;
  // Runs last because the SQL is built from the finished column and key lists.
  for (TableSchema& t : s) t.insert_sql = InsertSql(t);
  return s;
}

// Made once and never changed.
const std::vector<TableSchema>& HistoryRecordSchema() {
  // Initialization of a function-local static runs once even with concurrent first calls, and the
  // vector is const afterwards, so pointers handed out by FindTable stay valid.
  static const std::vector<TableSchema> schema = BuildSchema();
  return schema;
}

// The match is exact and case-sensitive; nullptr means the table is not on the whitelist.
const TableSchema* FindTable(std::string_view name) {
  for (const TableSchema& t : HistoryRecordSchema()) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

// NULL, an integer (booleans as 0 and 1), bytes or text.
using Value = std::variant<std::monostate, int64_t, Bytes, std::string>;

// One column's value, strictly of its class: nothing is coerced.
std::optional<Value> Decode(const Column& col, const InJson* v) {
  // A missing field and an explicit null are treated alike. The two empty results differ: Value()
  // is a valid SQL NULL, while nullopt means the line must be refused.
  if (!v || v->is_null()) {
    if (col.nullable) return Value();
    return std::nullopt;
  }
  switch (col.cls) {
    case ColumnClass::kID:
    case ColumnClass::kBytes: {
      if (!v->is_string()) return std::nullopt;
      auto bytes = Base64Decode(v->get_ref<const std::string&>());
      if (!bytes) return std::nullopt;
      // Text that is valid Base64 but decodes to 15 or 17 bytes is refused for an ID and accepted
      // for a plain bytes column.
      if (col.cls == ColumnClass::kID && bytes->size() != ID16().size()) return std::nullopt;
      return Value(std::move(*bytes));
    }
    case ColumnClass::kText:
      if (!v->is_string()) return std::nullopt;
      return Value(v->get<std::string>());
    case ColumnClass::kBool:
      // Only JSON true and false pass; the numbers 0 and 1 are refused here although that is how
      // booleans are stored.
      if (!v->is_boolean()) return std::nullopt;
      return Value(int64_t{v->get<bool>() ? 1 : 0});
    case ColumnClass::kInteger: {
      int64_t n = 0;
      if (!detail::JsonInt64(*v, n)) return std::nullopt;
      return Value(n);
    }
  }
  return std::nullopt;
}

// Columns without a list accept anything that decoded. For a listed column a NULL would fail,
// because get_if finds no integer or text in it.
bool Allowed(const Column& col, const Value& v) {
  if (!col.allowed_ints.empty()) {
    const int64_t* n = std::get_if<int64_t>(&v);
    return n && std::find(col.allowed_ints.begin(), col.allowed_ints.end(), *n) !=
                    col.allowed_ints.end();
  }
  if (!col.allowed_texts.empty()) {
    const std::string* s = std::get_if<std::string>(&v);
    return s && std::find(col.allowed_texts.begin(), col.allowed_texts.end(), *s) !=
                    col.allowed_texts.end();
  }
  return true;
}

// The variant's current type selects the Bind overload at compile time; monostate is split off
// since it stands for NULL.
void BindValue(Stmt& s, int index, const Value& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          s.BindNull(index);
        } else {
          s.Bind(index, x);
        }
      },
      v);
}

// Names the table and column, such as groupMember.userID, but leaves out the refused value itself.
Error Refusal(const TableSchema& t, const Column& col, std::string_view what = {}) {
  std::string detail = fmt::format("{}.{}", t.name, col.name);
  if (!what.empty()) detail += fmt::format(" {}", what);
  return Annotate(Error(kErrInvalidHistoryRecord), detail);
}

// Looks a value up by column name, relying on values being parallel to t.columns. The result
// refers into values, or to a static NULL for an unknown name, so it stays usable as long as
// values does.
const Value& ValueOf(const TableSchema& t, const std::vector<Value>& values,
                     std::string_view name) {
  for (size_t i = 0; i < t.columns.size(); ++i) {
    if (t.columns[i].name == name) return values[i];
  }
  static const Value kNull;
  return kNull;
}

// NULL and non-integers count as 0, which the caller's test for a positive time then turns away.
int64_t IntOf(const Value& v) {
  const int64_t* n = std::get_if<int64_t>(&v);
  return n ? *n : 0;
}

// The imported avatar or cover of a (user, kind) this device already has: cleared or staged as
// pending only when it is newer than both the current and the staged image. The profile
// service fetches and commits a staged image later.
Result<bool> StageNewerImportedProfile(SqlConnection& tx, const TableSchema& t,
                                       const std::vector<Value>& values) {
  const int64_t changed_at = IntOf(ValueOf(t, values, "changedAt"));
  // A time of 0 or less cannot win: pendingChangedAt is 0 when nothing is staged, and the updates
  // need a strictly newer time.
  if (changed_at <= 0) return false;
  const Value& user_id = ValueOf(t, values, "userID");
  const Value& kind = ValueOf(t, values, "kind");
  const Value& blob_id = ValueOf(t, values, "blobID");
  const Value& descriptor = ValueOf(t, values, "descriptor");
  // An image needs both its blob ID and its descriptor; if either is NULL the row is treated as
  // having no image.
  if (std::holds_alternative<std::monostate>(blob_id) ||
      std::holds_alternative<std::monostate>(descriptor)) {
    // The other device has no such image (any more).
    ASSIGN_OR_RETURN(
        Stmt s,
        tx.Prepare("UPDATE profileAsset SET blobID = NULL, descriptor = NULL, localPath = NULL, "
                   "changedAt = ?1, pendingBlobID = NULL, pendingDescriptor = NULL, "
                   "pendingChangedAt = 0, updatedAt = ?2 WHERE userID = ?3 AND kind = ?4 "
                   "AND changedAt < ?1 AND pendingChangedAt < ?1"));
    // ?1 appears three times in the statement, as the new time and in both age checks, so one bind
    // covers them all. Clearing also drops any older staged image, which could otherwise bring a
    // removed picture back.
    s.Bind(1, changed_at);
    BindValue(s, 2, ValueOf(t, values, "updatedAt"));
    BindValue(s, 3, user_id);
    BindValue(s, 4, kind);
    RETURN_IF_ERROR(s.Run());
  } else {
    // Touches only the pending columns, so the current image stays in use. With changedAt 100 and
    // pendingChangedAt 120, an import at 110 or 120 changes nothing and one at 121 replaces the
    // staged image.
    ASSIGN_OR_RETURN(
        Stmt s, tx.Prepare("UPDATE profileAsset SET pendingBlobID = ?1, pendingDescriptor = ?2, "
                           "pendingChangedAt = ?3 WHERE userID = ?4 AND kind = ?5 "
                           "AND changedAt < ?3 AND pendingChangedAt < ?3"));
    BindValue(s, 1, blob_id);
    BindValue(s, 2, descriptor);
    s.Bind(3, changed_at);
    BindValue(s, 4, user_id);
    BindValue(s, 5, kind);
    RETURN_IF_ERROR(s.Run());
  }
  // Zero changed rows means the import was not newer, which is a normal outcome and not an error.
  return tx.Changes() > 0;
}

// SQLite's primary code for a violated constraint. Extended codes keep it in their low byte: the
// foreign key one is 787, which is 3 * 256 + 19.
constexpr int kSqliteConstraint = 19;

}  // namespace

Result<HistoryRecordResult> HistoryImport::InsertHistoryRecord(const Context& ctx,
                                                               SqlConnection& tx, ByteView line) {
  const std::string_view text(reinterpret_cast<const char*>(line.data()), line.size());
  // Checked before parsing, so text reaching the parser and later the text columns is valid UTF-8.
  if (!IsValidUtf8(text)) return Fail(kErrInvalidHistoryRecord);
  // With exceptions off, malformed JSON comes back as a discarded value, which the next line tests
  // for.
  const InJson record = InJson::parse(text, nullptr, /*allow_exceptions=*/false);
  if (record.is_discarded() || !record.is_object()) return Fail(kErrInvalidHistoryRecord);
  auto t_it = record.find("t");
  if (t_it == record.end() || !t_it->is_string()) return Fail(kErrInvalidHistoryRecord);
  const TableSchema* table = FindTable(t_it->get_ref<const std::string&>());
  if (!table) return Fail(kErrInvalidHistoryRecord);

  std::vector<Value> values;
  values.reserve(table->columns.size());
  // Walks the schema rather than the record, so extra fields in the line are ignored and values
  // end up in parameter order.
  for (const Column& col : table->columns) {
    auto it = record.find(std::string(col.name));
    std::optional<Value> v = Decode(col, it == record.end() ? nullptr : &*it);
    if (!v) return Fail(Refusal(*table, col));
    if (!Allowed(col, *v)) return Fail(Refusal(*table, col, "枚举值无效"));
    // Comes after both checks on purpose: a path of the wrong JSON type still refuses the line
    // even though the path itself is never kept.
    if (col.cleared) *v = Value();
    if (col.replaced_by) *v = Value(*col.replaced_by);
    values.push_back(std::move(*v));
  }

  ContextScope scope(tx, ctx);
  ASSIGN_OR_RETURN(Stmt s, tx.Prepare(table->insert_sql));
  const int columns = static_cast<int>(values.size());
  for (int i = 0; i < columns; ++i) BindValue(s, i + 1, values[static_cast<size_t>(i)]);
  // Binds the key values again for the NOT EXISTS part. For groupOp, values 0 and 1 go to
  // parameters 5 and 6, after the four columns.
  for (size_t k = 0; k < table->key.size(); ++k) {
    BindValue(s, columns + static_cast<int>(k) + 1, values[table->key[k]]);
  }
  if (auto ran = s.Run(); !ran) {
    // A constraint failure means the record itself does not fit, for instance a member of an
    // unknown conversation, so it is marked as an invalid record with the SQLite error attached.
    // Other errors pass through unchanged and must not be mistaken for bad input.
    if (PrimaryCode(ran.error()) == kSqliteConstraint) {
      return Fail(Join(Error(kErrInvalidHistoryRecord), ran.error()));
    }
    return Fail(ran.error());
  }
  // No changed row means the key already exists; that is reported as not inserted, without an
  // error, so importing the same line twice is harmless.
  HistoryRecordResult result{std::string(table->name), tx.Changes() > 0};
  if (!result.inserted && table->name == "profileAsset") {
    // For profile images the flag also becomes true when an existing row was cleared or given a
    // staged image, so it means "something changed" rather than strictly "a row was added".
    ASSIGN_OR_RETURN(result.inserted, StageNewerImportedProfile(tx, *table, values));
  }
  return result;
}

}  // namespace norvalet::store

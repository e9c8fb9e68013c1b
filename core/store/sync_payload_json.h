// The JSON form of the records that have a field table: the codec of each value type and the
// walk over a record's fields. Values from other devices and from stored rows are read into the
// map-based form; written values use the ordered form because other devices compare and size
// the encoding.
#pragma once

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/codec.h"
#include "core/base/error.h"
#include "core/payload/json.h"
#include "core/store/json_int.h"
#include "core/store/sync_fields.h"

namespace norvalet::store::detail {

using InJson = nlohmann::json;
using OutJson = payload::Json;

// --- writing --------------------------------------------------------------------------------

inline OutJson ToSyncJson(bool v) { return v; }
inline OutJson ToSyncJson(int64_t v) { return v; }
inline OutJson ToSyncJson(const std::string& v) { return v; }
inline OutJson ToSyncJson(const std::vector<std::string>& v) { return v; }
inline OutJson ToSyncJson(const Bytes& v) { return Base64Encode(v); }
inline OutJson ToSyncJson(const payload::Attachment& v) { return payload::ToJson(v); }

template <HasFields Record>
OutJson ToSyncJson(const Record& r);

// Absent fields are left out.
template <class T, class Record>
void PutSyncField(OutJson& o, const Field<Record, std::optional<T>>& f, const Record& r) {
  if (const auto& v = r.*f.member) o[std::string(f.key)] = ToSyncJson(*v);
}
template <class T, class Record>
void PutSyncField(OutJson& o, const Field<Record, T>& f, const Record& r) {
  if (f.rules.omit_zero && r.*f.member == T{}) return;
  o[std::string(f.key)] = ToSyncJson(r.*f.member);
}

// Appends r's fields to o in table order.
template <HasFields Record>
void AppendSyncFields(OutJson& o, const Record& r) {
  ForEachField<Record>([&](const auto& f) { PutSyncField(o, f, r); });
}

template <HasFields Record>
OutJson ToSyncJson(const Record& r) {
  OutJson o = OutJson::object();
  AppendSyncFields(o, r);
  return o;
}

// Serialising fails only on text that is not UTF-8; the library reports that by throwing.
inline Result<Bytes> DumpSyncJson(const OutJson& o) {
  try {
    return ToBytes(o.dump());
  } catch (const OutJson::exception& e) {
    return Fail(Error(fmt::format("同步载荷无法编码: {}", e.what())));
  }
}

// --- reading --------------------------------------------------------------------------------

inline Error SyncFieldError(std::string_view path) {
  return Error(fmt::format("同步载荷字段 {} 无效", path));
}

inline std::string SyncFieldPath(const std::string& where, std::string_view key) {
  return where.empty() ? std::string(key) : fmt::format("{}.{}", where, key);
}

// The member, or nullptr when it is missing or JSON null.
inline const InJson* SyncMember(const InJson& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

// Each reader takes a value that is present and not null; path names it in errors.
inline Result<bool> FromSyncJson(std::type_identity<bool>, const InJson& v,
                                 const std::string& path) {
  if (!v.is_boolean()) return Fail(SyncFieldError(path));
  return v.get<bool>();
}
inline Result<int64_t> FromSyncJson(std::type_identity<int64_t>, const InJson& v,
                                    const std::string& path) {
  int64_t n = 0;
  if (!JsonInt64(v, n)) return Fail(SyncFieldError(path));
  return n;
}
inline Result<std::string> FromSyncJson(std::type_identity<std::string>, const InJson& v,
                                        const std::string& path) {
  if (!v.is_string()) return Fail(SyncFieldError(path));
  return v.get<std::string>();
}
inline Result<std::vector<std::string>> FromSyncJson(std::type_identity<std::vector<std::string>>,
                                                     const InJson& v, const std::string& path) {
  if (!v.is_array()) return Fail(SyncFieldError(path));
  std::vector<std::string> list;
  for (const InJson& item : v) {
    if (!item.is_string()) return Fail(SyncFieldError(path));
    list.push_back(item.get<std::string>());
  }
  return list;
}
inline Result<Bytes> FromSyncJson(std::type_identity<Bytes>, const InJson& v,
                                  const std::string& path) {
  if (!v.is_string()) return Fail(SyncFieldError(path));
  auto bytes = Base64Decode(v.get<std::string>());
  if (!bytes) return Fail(SyncFieldError(path));
  return std::move(*bytes);
}
inline Result<payload::Attachment> FromSyncJson(std::type_identity<payload::Attachment>,
                                                const InJson& v, const std::string& path) {
  auto att = payload::AttachmentFromJson(v);
  if (!att) return Fail(Wrap(fmt::format("同步载荷字段 {} 无效", path), att.error()));
  return std::move(*att);
}

template <class T, class Record>
Status GetSyncField(const InJson& obj, const std::string& where,
                    const Field<Record, std::optional<T>>& f, Record& r);
template <class T, class Record>
Status GetSyncField(const InJson& obj, const std::string& where, const Field<Record, T>& f,
                    Record& r);

// A record is an object whose members are its fields; unknown members are ignored.
template <HasFields Record>
Result<Record> FromSyncJson(std::type_identity<Record>, const InJson& v, const std::string& path) {
  if (!v.is_object()) return Fail(SyncFieldError(path));
  Record r;
  Status status = Ok();
  ForEachFieldWhile<Record>([&](const auto& f) {
    status = GetSyncField(v, path, f, r);
    return status.has_value();
  });
  if (!status) return Fail(std::move(status).error());
  return r;
}

template <class T, class Record>
Status GetSyncField(const InJson& obj, const std::string& where,
                    const Field<Record, std::optional<T>>& f, Record& r) {
  const InJson* v = SyncMember(obj, f.key);
  if (!v) return Ok();
  ASSIGN_OR_RETURN(T value, FromSyncJson(std::type_identity<T>{}, *v, SyncFieldPath(where, f.key)));
  r.*f.member = std::move(value);
  return Ok();
}

// A field that is not optional reads as its zero value when absent.
template <class T, class Record>
Status GetSyncField(const InJson& obj, const std::string& where, const Field<Record, T>& f,
                    Record& r) {
  const InJson* v = SyncMember(obj, f.key);
  if (!v) {
    r.*f.member = T{};
    return Ok();
  }
  ASSIGN_OR_RETURN(r.*f.member,
                   FromSyncJson(std::type_identity<T>{}, *v, SyncFieldPath(where, f.key)));
  return Ok();
}

// The document must be one JSON object.
Result<InJson> ParseSyncJsonObject(ByteView json);

}  // namespace norvalet::store::detail

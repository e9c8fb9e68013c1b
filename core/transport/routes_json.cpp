/*
 * Parses a reply body into a Json tree and copies members of one object into typed fields. The
 * typed reads look their key up through Member, which gives nullptr for an absent or null key and
 * also once an error is stored, so a chain of reads needs no checks in between and ends in Done,
 * where the error comes out. ObjectReader keeps a pointer to the Json it was built from, not a
 * copy, so that value must live until the last read.
 */
#include "core/transport/routes_json.h"

#include <fmt/format.h>

#include <limits>

#include "core/base/text.h"
#include "core/transport/rest_client.h"

namespace norvalet::transport::detail {
namespace {

// An integer member within [lo, hi]; fractions and numbers out of range fail.
bool IntegerIn(const Json& v, int64_t lo, int64_t hi, int64_t& out) {
  // Non-negative literals are stored as unsigned, and is_number_integer holds for them too, so
  // this test has to come first: 9223372036854775808 fetched as int64_t would turn negative.
  // Comparing as unsigned refuses it against hi = 9223372036854775807. The cast needs hi to be
  // non-negative.
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(hi)) return false;
    out = static_cast<int64_t>(u);
    return out >= lo;
  }
  if (v.is_number_integer()) {
    out = v.get<int64_t>();
    return out >= lo && out <= hi;
  }
  return false;
}

}  // namespace

Result<Json> ParseJsonBody(ByteView body) {
  // The last argument turns parse exceptions off; bad input then yields a discarded value instead.
  Json j = Json::parse(body.begin(), body.end(), nullptr, false);
  if (j.is_discarded()) return Fail(DecodingError(Error("回复不是有效的 JSON")));
  return j;
}

ObjectReader::ObjectReader(const Json& j) {
  if (j.is_object()) {
    obj_ = &j;
  } else if (!j.is_null()) {
    err_ = Error(fmt::format("回复应为 JSON 对象，实际为 {}", j.type_name()));
  }
}

const Json* ObjectReader::Member(const char* key) const {
  if (err_ || obj_ == nullptr) return nullptr;
  const auto it = obj_->find(key);
  if (it == obj_->end() || it->is_null()) return nullptr;
  return &*it;
}

ObjectReader& ObjectReader::Mismatch(const char* key) {
  if (!err_) err_ = Error(fmt::format("回复字段 {} 的类型或取值不符", Quote(key)));
  return *this;
}

ObjectReader& ObjectReader::Nested(const char* key, const Error& err) {
  if (!err_) err_ = Wrap(Quote(key), err);
  return *this;
}

ObjectReader& ObjectReader::Text(const char* key, std::string& out) {
  const Json* v = Member(key);
  if (v == nullptr) return *this;
  if (!v->is_string()) return Mismatch(key);
  out = v->get<std::string>();
  return *this;
}

ObjectReader& ObjectReader::Int(const char* key, int64_t& out) {
  const Json* v = Member(key);
  if (v == nullptr) return *this;
  if (!IntegerIn(*v, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                 out)) {
    return Mismatch(key);
  }
  return *this;
}

ObjectReader& ObjectReader::Int(const char* key, int& out) {
  const Json* v = Member(key);
  if (v == nullptr) return *this;
  int64_t wide = 0;
  if (!IntegerIn(*v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), wide)) {
    return Mismatch(key);
  }
  out = static_cast<int>(wide);
  return *this;
}

ObjectReader& ObjectReader::Uint32(const char* key, uint32_t& out) {
  const Json* v = Member(key);
  if (v == nullptr) return *this;
  int64_t wide = 0;
  if (!IntegerIn(*v, 0, std::numeric_limits<uint32_t>::max(), wide)) return Mismatch(key);
  out = static_cast<uint32_t>(wide);
  return *this;
}

ObjectReader& ObjectReader::Bool(const char* key, bool& out) {
  const Json* v = Member(key);
  if (v == nullptr) return *this;
  if (!v->is_boolean()) return Mismatch(key);
  out = v->get<bool>();
  return *this;
}

ObjectReader& ObjectReader::OptionalInt(const char* key, std::optional<int64_t>& out) {
  const Json* v = Member(key);
  if (v == nullptr) return *this;
  int64_t n = 0;
  // Int looks the key up again and stores the mismatch itself, so out is set only when no error
  // resulted.
  Int(key, n);
  if (!err_) out = n;
  return *this;
}

ObjectReader& ObjectReader::TextList(const char* key, std::vector<std::string>& out) {
  return List<std::string>(key, out, &ReadText);
}

Status ObjectReader::Done() const {
  if (err_) return Fail(*err_);
  return Ok();
}

Status ReadText(const Json& j, std::string& out) {
  if (j.is_null()) return Ok();
  if (!j.is_string()) return Fail(Error(fmt::format("列表项应为文本，实际为 {}", j.type_name())));
  out = j.get<std::string>();
  return Ok();
}

}  // namespace norvalet::transport::detail

// Strict decoding of request parameters into records. A record describes its fields with
//
//   struct MarkReadParams { std::string conv_id; int64_t up_to_env_id = 0; };
//   inline void DecodeFields(rpc::FieldReader& r, MarkReadParams& p) {
//     r("convId", p.conv_id);
//     r("upToEnvId", p.up_to_env_id);
//   }
//
// and Decode(params, record) fills it. Keys match field names whatever their letter case, keys
// that name no field are ignored, an absent or null member leaves its field as it was, and a
// value of the wrong JSON type (a string for a number, a fraction for an integer, a number for a
// boolean, a number that does not fit the field) fails the whole decode.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "core/rpc/errors.h"

namespace norvalet::rpc {

// The request's "p": absent, or the value it held (which may be null).
class Params {
 public:
  Params() = default;
  explicit Params(nlohmann::json value) : value_(std::move(value)) {}

  // True when the request had no "p"; handlers whose parameters are all optional test this
  // before they decode.
  bool empty() const { return !value_.has_value(); }
  // Only when !empty().
  const nlohmann::json& value() const { return *value_; }

 private:
  std::optional<nlohmann::json> value_;
};

// The member named key: an exact match first, else the first key that equals it in ASCII
// letters of either case; nullptr when there is none.
template <class J>
auto* FindMember(J& object, std::string_view key) {
  using Ptr = decltype(&*object.begin());
  if (!object.is_object()) return Ptr{nullptr};
  if (auto it = object.find(key); it != object.end()) return &*it;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& k = it.key();
    if (k.size() == key.size() && std::equal(k.begin(), k.end(), key.begin(), [&](char a, char b) {
          return lower(a) == lower(b);
        })) {
      return &*it;
    }
  }
  return Ptr{nullptr};
}

class FieldReader;

template <class T>
concept Record = requires(FieldReader& r, T& t) {
  DecodeFields(r, t);
};

class FieldReader {
 public:
  // Fills field from the member named key when the object has it and it is not null.
  template <class T>
  void operator()(std::string_view key, T& field) {
    if (!error_->empty()) return;
    const nlohmann::json* v = FindMember(object_, key);
    if (v == nullptr || v->is_null()) return;
    Read(*v, field, prefix_ + std::string(key));
  }

  // A file path (a text, an optional text or a list of texts): read as any field, and refused
  // when it holds a NUL, which every file call would take for the end of the path, so that
  // another file than the one named would be read.
  template <class T>
  void Path(std::string_view key, T& field) {
    (*this)(key, field);
    if (error_->empty() && HoldsNul(field)) NulInPath(prefix_ + std::string(key));
  }

  // Decodes object into a record; the first failure's text, or empty.
  template <Record T>
  static std::string DecodeObject(const nlohmann::json& object, T& target) {
    std::string error;
    FieldReader reader(object, "", &error);
    DecodeFields(reader, target);
    return error;
  }

  // The JSON type of v as the failure texts name it.
  static std::string_view TypeName(const nlohmann::json& v);

 private:
  FieldReader(const nlohmann::json& object, std::string prefix, std::string* error)
      : object_(object), prefix_(std::move(prefix)), error_(error) {}

  void Mismatch(const std::string& path, std::string_view want, const nlohmann::json& v);
  void OutOfRange(const std::string& path, const nlohmann::json& v);
  void NulInPath(const std::string& path);

  static bool HoldsNul(const std::string& s) { return s.find('\0') != std::string::npos; }
  static bool HoldsNul(const std::optional<std::string>& s) { return s && HoldsNul(*s); }
  static bool HoldsNul(const std::vector<std::string>& list) {
    return std::any_of(list.begin(), list.end(), [](const std::string& s) { return HoldsNul(s); });
  }

  template <class T>
  struct IsOptional : std::false_type {};
  template <class T>
  struct IsOptional<std::optional<T>> : std::true_type {};
  template <class T>
  struct IsVector : std::false_type {};
  template <class T, class A>
  struct IsVector<std::vector<T, A>> : std::true_type {};

  template <class T>
  void Read(const nlohmann::json& v, T& out, const std::string& path) {
    if constexpr (std::same_as<T, std::string>) {
      if (!v.is_string()) return Mismatch(path, "字符串", v);
      out = v.get_ref<const std::string&>();
    } else if constexpr (std::same_as<T, bool>) {
      if (!v.is_boolean()) return Mismatch(path, "布尔值", v);
      out = v.get<bool>();
    } else if constexpr (std::integral<T>) {
      if (v.is_number_unsigned()) {
        const auto u = v.get<uint64_t>();
        if (!std::in_range<T>(u)) return OutOfRange(path, v);
        out = static_cast<T>(u);
      } else if (v.is_number_integer()) {
        const auto i = v.get<int64_t>();
        if (!std::in_range<T>(i)) return OutOfRange(path, v);
        out = static_cast<T>(i);
      } else {
        return Mismatch(path, "整数", v);
      }
    } else if constexpr (std::floating_point<T>) {
      if (!v.is_number()) return Mismatch(path, "数字", v);
      out = v.get<T>();
    } else if constexpr (std::same_as<T, nlohmann::json>) {
      out = v;
    } else if constexpr (IsOptional<T>::value) {
      Read(v, out.emplace(), path);
    } else if constexpr (IsVector<T>::value) {
      if (!v.is_array()) return Mismatch(path, "数组", v);
      out.clear();
      out.reserve(v.size());
      for (size_t i = 0; i < v.size() && error_->empty(); ++i) {
        auto& item = out.emplace_back();
        if (!v[i].is_null()) Read(v[i], item, path + "[" + std::to_string(i) + "]");
      }
    } else if constexpr (Record<T>) {
      if (!v.is_object()) return Mismatch(path, "对象", v);
      FieldReader nested(v, path + ".", error_);
      DecodeFields(nested, out);
    } else {
      static_assert(sizeof(T) == 0, "no JSON decoding for this field type");
    }
  }

  const nlohmann::json& object_;
  std::string prefix_;
  std::string* error_;
};

namespace detail {
// The object to decode, nullptr for a null value (nothing to do), or the failure for absent
// parameters and values that are no object.
Result<const nlohmann::json*> ParamsObject(const Params& params);
Error ParseFailure(std::string_view why);
}  // namespace detail

// "bad_request" "缺少参数" for absent parameters; a null value succeeds and changes nothing;
// anything that does not fit the record is "bad_request" "参数解析失败: <why>".
template <Record T>
Status Decode(const Params& params, T& target) {
  ASSIGN_OR_RETURN(const nlohmann::json* object, detail::ParamsObject(params));
  if (object == nullptr) return Ok();
  const std::string why = FieldReader::DecodeObject(*object, target);
  if (!why.empty()) return Fail(detail::ParseFailure(why));
  return Ok();
}

}  // namespace norvalet::rpc

// Reading the server's JSON replies into the route records. The server's objects are read the
// lenient way its other clients read them: unknown keys are ignored and a member that is absent
// or null leaves the field at its zero value; a member of the wrong type (a text where a number
// belongs, a fraction, a number out of the field's range) is a failure. Every failure here ends
// up as a "decoding" ServerError.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/error.h"

namespace norvalet::transport::detail {

using Json = nlohmann::json;

// The whole body as JSON; a parse failure is a "decoding" error.
Result<Json> ParseJsonBody(ByteView body);

// Reads the members of one object; the first failure sticks and Done returns it. A null value
// reads as an empty object, any other value that is not an object fails at once.
class ObjectReader {
 public:
  explicit ObjectReader(const Json& j);

  ObjectReader& Text(const char* key, std::string& out);
  ObjectReader& Int(const char* key, int64_t& out);
  ObjectReader& Int(const char* key, int& out);
  ObjectReader& Uint32(const char* key, uint32_t& out);
  ObjectReader& Bool(const char* key, bool& out);
  // Absent and null stay nullopt.
  ObjectReader& OptionalInt(const char* key, std::optional<int64_t>& out);
  ObjectReader& TextList(const char* key, std::vector<std::string>& out);

  template <class T>
  ObjectReader& List(const char* key, std::vector<T>& out, Status (*parse)(const Json&, T&)) {
    const Json* v = Member(key);
    if (v == nullptr) return *this;
    if (!v->is_array()) return Mismatch(key);
    out.clear();
    out.reserve(v->size());
    for (const Json& item : *v) {
      T t{};
      if (auto st = parse(item, t); !st) return Nested(key, st.error());
      out.push_back(std::move(t));
    }
    return *this;
  }

  // Absent and null stay nullopt.
  template <class T>
  ObjectReader& Object(const char* key, std::optional<T>& out, Status (*parse)(const Json&, T&)) {
    const Json* v = Member(key);
    if (v == nullptr) return *this;
    T t{};
    if (auto st = parse(*v, t); !st) return Nested(key, st.error());
    out = std::move(t);
    return *this;
  }

  // The member's value, or nullptr when it is absent or null (or an earlier read failed).
  const Json* Member(const char* key) const;
  Status Done() const;

 private:
  ObjectReader& Mismatch(const char* key);
  ObjectReader& Nested(const char* key, const Error& err);

  const Json* obj_ = nullptr;
  std::optional<Error> err_;
};

// One text of a list; null reads as the empty text.
Status ReadText(const Json& j, std::string& out);

}  // namespace norvalet::transport::detail

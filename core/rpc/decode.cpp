/*
 * Holds the parts of decoding that need no template: the failure texts a FieldReader writes
 * through its error pointer, and the checks Decode makes on the parameters as a whole. Nested
 * readers share that pointer and skip their fields once the text is non-empty, so the first
 * failure is the one reported.
 */
#include "core/rpc/decode.h"

#include <fmt/format.h>

namespace norvalet::rpc {
std::string_view FieldReader::TypeName(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "布尔值";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "整数";
    case nlohmann::json::value_t::number_float:
      return "小数";
    case nlohmann::json::value_t::string:
      return "字符串";
    case nlohmann::json::value_t::array:
      return "数组";
    case nlohmann::json::value_t::object:
      return "对象";
    default:
      return "未知类型";
  }
}

void FieldReader::Mismatch(const std::string& path, std::string_view want,
                           const nlohmann::json& v) {
  *error_ = fmt::format("{} 应为{}，实际为{}", path, want, TypeName(v));
}

void FieldReader::OutOfRange(const std::string& path, const nlohmann::json& v) {
  *error_ = fmt::format("{} 的数值 {} 超出范围", path, v.dump());
}

void FieldReader::NulInPath(const std::string& path) {
  *error_ = fmt::format("{} 含 NUL 字符", path);
}

namespace detail {

Error ParseFailure(std::string_view why) {
  return BadRequest(fmt::format("参数解析失败: {}", why)).ToError();
}

Result<const nlohmann::json*> ParamsObject(const Params& params) {
  // Must precede value(), which dereferences the optional and is undefined when it is empty.
  if (params.empty()) return Fail(BadRequest("缺少参数"));
  const nlohmann::json& v = params.value();
  // A success holding a null pointer: Decode then returns Ok without touching its target.
  if (v.is_null()) return nullptr;
  if (!v.is_object()) {
    return Fail(ParseFailure(fmt::format("参数应为对象，实际为{}", FieldReader::TypeName(v))));
  }
  return &v;
}

}  // namespace detail
}  // namespace norvalet::rpc

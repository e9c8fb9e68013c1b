/*
 * Checks a search text for size, then for NUL, naming the caller's field in the refusal; 1024
 * bytes pass, 1025 do not, an empty text passes.
 */
#include "core/rpc/query_text.h"

#include <fmt/format.h>

#include "core/rpc/errors.h"

namespace norvalet::rpc {

Status CheckQueryText(std::string_view query, std::string_view field) {
  if (query.size() > kMaxQueryTextBytes) {
    return Fail(BadRequest(fmt::format("{} 过长（上限 {} 字节）", field, kMaxQueryTextBytes)));
  }
  if (query.find('\0') != std::string_view::npos) {
    return Fail(BadRequest(fmt::format("{} 含 NUL 字符", field)));
  }
  return Ok();
}

}  // namespace norvalet::rpc

/*
 * Converts an errno through std::generic_category, so the attached code compares equal to the
 * matching std::errc value.
 */
#include "core/session/system_error.h"

#include <fmt/format.h>

#include <system_error>

namespace norvalet::session {

Error SystemError(std::string_view what, int err) {
  const std::error_code code(err, std::generic_category());
  return Error(fmt::format("{}: {}", what, code.message())).WithDetail(code);
}

}  // namespace norvalet::session

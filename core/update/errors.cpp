/*
 * Builds the update component's errors: one tagged with a kind that callers can test for, one from
 * a system error number.
 */
#include "core/update/errors.h"

#include <fmt/format.h>

#include <cstring>
#include <string>

namespace norvalet::update {

Error Invalid(std::string_view text) {
  std::string full(kErrInvalidUpdate.text);
  full += "：";
  full += text;
  return Error::Make(std::move(full), nullptr, {Error(kErrInvalidUpdate)});
}

Error ErrnoError(std::string_view what, int err) {
  return Error(fmt::format("{}: {}", what, std::strerror(err)));
}

}  // namespace norvalet::update

#include "core/update/errors.h"

#include <string>

namespace norvalet::update {

Error Invalid(std::string_view text) {
  std::string full(kErrInvalidUpdate.text);
  full += "：";
  full += text;
  return Error::Make(std::move(full), nullptr, {Error(kErrInvalidUpdate)});
}

}  // namespace norvalet::update

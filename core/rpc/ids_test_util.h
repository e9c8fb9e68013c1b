// Ids of the records' and the events' tests: sixteen equal bytes, and their hex as the link
// spells it.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/bytes.h"
#include "core/base/codec.h"

namespace norvalet::rpc::testing {

inline ID16 Id(uint8_t fill) {
  ID16 id;
  id.fill(fill);
  return id;
}
inline std::string H(uint8_t fill) { return HexEncode(Id(fill)); }

}  // namespace norvalet::rpc::testing

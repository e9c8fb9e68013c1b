// Reading a JSON number as a 64-bit integer, shared by the readers of stored and synced JSON.
#pragma once

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

namespace norvalet::store::detail {

// The parser keeps non-negative integers as unsigned and negative ones as signed; a number with
// a fraction or an exponent is no integer at all, and one above the largest int64 is refused.
inline bool JsonInt64(const nlohmann::json& v, int64_t& out) {
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    out = static_cast<int64_t>(u);
    return true;
  }
  if (v.is_number_integer()) {
    out = v.get<int64_t>();
    return true;
  }
  return false;
}

}  // namespace norvalet::store::detail

// Float-to-int32 conversions of the pipeline. A value outside the int32 range (NaN included)
// becomes the smallest int32: a plain cast would be undefined there, so the range is tested first.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace tavix::detail {

// Truncates toward zero.
inline int32_t TruncateToInt32(double value) {
  // 2^31 is exact in double; every double below it truncates into range.
  if (!(value > -2147483649.0 && value < 2147483648.0)) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// Rounds to nearest, halves away from zero, in single precision.
inline int32_t RoundToInt32(float value) {
  const float rounded = std::round(value);
  if (!(rounded >= -2147483648.0f && rounded < 2147483648.0f)) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(rounded);
}

}  // namespace tavix::detail

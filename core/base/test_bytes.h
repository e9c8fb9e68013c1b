// Byte fixtures that the core's tests share: hexadecimal literals, counting runs and filled
// identifiers. Test code only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base/bytes.h"
#include "core/base/codec.h"

namespace norvalet::testbytes {

// Lower-case hexadecimal; a malformed literal is a fault of the test and throws.
inline Bytes Hex(std::string_view text) { return HexDecode(text).value(); }

// first, first + 1, ... (wrapping).
template <size_t N>
FixedBytes<N> Range(uint8_t first) {
  FixedBytes<N> b;
  for (size_t i = 0; i < N; ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

// Every byte b: distinct identifiers from one byte each.
template <size_t N = 16>
FixedBytes<N> Filled(uint8_t b) {
  FixedBytes<N> out;
  out.fill(b);
  return out;
}

}  // namespace norvalet::testbytes

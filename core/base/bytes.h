// Byte strings and fixed-size byte arrays, the currency of every format of the core.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace norvalet {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

template <size_t N>
using FixedBytes = std::array<uint8_t, N>;

// Users, devices, conversations, messages and blobs are named by 16-byte IDs.
using ID16 = FixedBytes<16>;
using Key32 = FixedBytes<32>;
using Sig64 = FixedBytes<64>;

inline ByteView AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
inline Bytes ToBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline Bytes ToBytes(ByteView v) { return Bytes(v.begin(), v.end()); }
inline std::string ToString(ByteView v) { return std::string(v.begin(), v.end()); }

inline void Append(Bytes& out, ByteView v) { out.insert(out.end(), v.begin(), v.end()); }

// Copies v into a fixed array; false when the length differs.
template <size_t N>
bool CopyFixed(ByteView v, FixedBytes<N>& out) {
  if (v.size() != N) return false;
  std::copy(v.begin(), v.end(), out.begin());
  return true;
}

inline bool Equal(ByteView a, ByteView b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Comparison whose time does not depend on where the inputs first differ.
bool ConstantTimeEqual(ByteView a, ByteView b);

template <size_t N>
bool IsZero(const FixedBytes<N>& a) {
  uint8_t acc = 0;
  for (uint8_t b : a) acc |= b;
  return acc == 0;
}

}  // namespace norvalet

// The type-length-value extensions shared by the message header and the moments post header.
// Each item is a type byte, a big-endian 16-bit value length and the value; the list is
// preceded elsewhere by a 16-bit total. The two formats report problems in their own words, so
// this layer says only what went wrong and leaves the error text to the format.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/codec.h"

namespace norvalet::wire {

struct TLV {
  uint8_t Type = 0;
  Bytes Value;  // at most 65,535 bytes
};

inline constexpr size_t kMaxTLVValue = 65535;
inline constexpr size_t kMaxExtLength = 65535;

struct ExtSizeError {
  enum Fault { kValueTooLong, kTotalTooLong };
  Fault fault;
  uint8_t type = 0;  // the offending item's type, for kValueTooLong
};

// The encoded length of the list. Every value is checked before the total, so an oversized
// value is reported even when the list is too long as a whole.
std::expected<uint16_t, ExtSizeError> ExtLength(std::span<const TLV> ext);

// Appends every item in list order; the list must have passed ExtLength.
void WriteExt(ByteWriter& out, std::span<const TLV> ext);

// Reads items until data ends, copying each value and keeping order and repeats. nullopt when
// an item's head or value runs past the end.
std::optional<std::vector<TLV>> ReadExt(ByteView data);

}  // namespace norvalet::wire

/*
 * Measures, writes and reads TLV lists; callers run ExtLength before WriteExt, which narrows value
 * sizes without checking them.
 */
#include "core/wire/ext.h"

namespace norvalet::wire {

std::expected<uint16_t, ExtSizeError> ExtLength(std::span<const TLV> ext) {
  size_t total = 0;
  for (const TLV& t : ext) {
    if (t.Value.size() > kMaxTLVValue) {
      return std::unexpected(ExtSizeError{ExtSizeError::kValueTooLong, t.Type});
    }
    // Three bytes of type and length precede each value, so a single 65,535-byte value passes the
    // check above but fails the total at 65,538.
    total += t.Value.size() + 3;
  }
  if (total > kMaxExtLength) return std::unexpected(ExtSizeError{ExtSizeError::kTotalTooLong});
  return static_cast<uint16_t>(total);
}

void WriteExt(ByteWriter& out, std::span<const TLV> ext) {
  for (const TLV& t : ext) {
    out.U8(t.Type).U16(static_cast<uint16_t>(t.Value.size())).Raw(t.Value);
  }
}

// Empty data gives an empty list, not nullopt.
std::optional<std::vector<TLV>> ReadExt(ByteView data) {
  std::vector<TLV> out;
  ByteReader r(data);
  while (!r.empty()) {
    auto type = r.U8();
    auto len = r.U16();
    if (!type || !len) return std::nullopt;
    auto value = r.Raw(*len);
    if (!value) return std::nullopt;
    out.push_back(TLV{*type, ToBytes(*value)});
  }
  return out;
}

}  // namespace norvalet::wire

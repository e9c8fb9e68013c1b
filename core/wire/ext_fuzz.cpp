// The TLV extension area from any bytes: what reads back writes to the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/base/codec.h"
#include "core/base/fuzz_check.h"
#include "core/wire/ext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvalet;
  const ByteView in(data, size);
  auto tlvs = wire::ReadExt(in);
  if (!tlvs) return 0;
  if (size > wire::kMaxExtLength) return 0;
  NORVALET_FUZZ_CHECK(wire::ExtLength(*tlvs).has_value());
  ByteWriter out;
  wire::WriteExt(out, *tlvs);
  NORVALET_FUZZ_CHECK(std::ranges::equal(out.bytes(), in));
  return 0;
}

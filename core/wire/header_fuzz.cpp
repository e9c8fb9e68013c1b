// The binary message header from any bytes: a header that parses encodes back to exactly the
// bytes it came from, since those bytes are what the signature and the AEAD cover.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/base/fuzz_check.h"
#include "core/wire/header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvalet;
  const ByteView in(data, size);
  auto h = wire::ParseHeader(in);
  if (!h) return 0;
  NORVALET_FUZZ_CHECK(std::ranges::equal(h->Raw(), in));
  auto again = h->Encode();
  NORVALET_FUZZ_CHECK(again.has_value());
  NORVALET_FUZZ_CHECK(std::ranges::equal(*again, in));
  return 0;
}

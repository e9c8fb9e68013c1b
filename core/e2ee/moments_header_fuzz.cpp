// Moments post and comment headers from any bytes: what parses encodes back to the same bytes,
// since those bytes are the associated data and part of the signed text. The first byte picks
// which header.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/base/fuzz_check.h"
#include "core/e2ee/moments_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvalet;
  if (size == 0) return 0;
  const ByteView in(data + 1, size - 1);
  if (data[0] & 1) {
    auto h = e2ee::ParseCommentHeader(in);
    if (h) NORVALET_FUZZ_CHECK(std::ranges::equal(h->Encode(), in));
  } else {
    auto h = e2ee::ParsePostHeader(in);
    if (!h) return 0;
    auto bytes = h->Encode();
    NORVALET_FUZZ_CHECK(bytes.has_value() && std::ranges::equal(*bytes, in));
  }
  return 0;
}

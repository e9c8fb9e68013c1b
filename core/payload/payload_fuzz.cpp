// The decrypted message body and a lone attachment descriptor from any bytes (the first byte
// picks which): what parses encodes to JSON that parses to the same value.
#include <cstddef>
#include <cstdint>

#include "core/base/fuzz_check.h"
#include "core/payload/payload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvalet;
  if (size == 0) return 0;
  const ByteView in(data + 1, size - 1);
  if (data[0] & 1) {
    auto a = payload::ParseAttachment(in);
    if (!a) return 0;
    auto bytes = a->Encode();
    NORVALET_FUZZ_CHECK(bytes.has_value());
    auto again = payload::ParseAttachment(*bytes);
    NORVALET_FUZZ_CHECK(again.has_value() && *again == *a);
    return 0;
  }
  auto p = payload::Parse(in);
  if (!p) return 0;
  (void)p->ListPreview();
  (void)p->PushKind();
  auto bytes = p->Encode();
  NORVALET_FUZZ_CHECK(bytes.has_value());
  auto again = payload::Parse(*bytes);
  NORVALET_FUZZ_CHECK(again.has_value());
  // An empty view list is left out on the wire, so it comes back absent.
  if (p->viewed_blobs && p->viewed_blobs->empty()) p->viewed_blobs.reset();
  NORVALET_FUZZ_CHECK(*again == *p);
  return 0;
}

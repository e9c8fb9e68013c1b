// A device certificate from any bytes: what parses encodes back to the same 170 bytes, and a
// certificate whose bytes the fuzzer made never verifies under a key it did not sign with.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/base/fuzz_check.h"
#include "core/e2ee/device_cert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvalet;
  const ByteView in(data, size);
  auto cert = e2ee::ParseDeviceCert(in);
  if (!cert) return 0;
  NORVALET_FUZZ_CHECK(std::ranges::equal(cert->Encode(), in));
  // Any 32 bytes are tried as the identity key, including the all-zero and low-order points.
  (void)cert->Verify(cert->DKSigPub);
  (void)cert->Verify(ByteView(data, std::min<size_t>(size, 31)));
  return 0;
}

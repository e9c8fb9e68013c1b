/*
 * Builds whole integers and bounded draws on top of Fill, passing on its failure, and implements
 * Fill with OpenSSL.
 */
#include "core/base/random.h"

#include <openssl/rand.h>

#include <climits>

namespace norvalet {

Result<uint64_t> Random::Uint64() {
  uint8_t b[8];
  RETURN_IF_ERROR(Fill(b));
  uint64_t v = 0;
  // First byte is most significant: 0, 0, 0, 0, 0, 0, 1, 2 gives 258.
  for (uint8_t x : b) v = (v << 8) | x;
  return v;
}

Result<uint64_t> Random::Below(uint64_t n) {
  if (n == 0) return Fail(Error("base: Below(0)"));
  // Rejection sampling keeps the result uniform.
  const uint64_t limit = UINT64_MAX - (UINT64_MAX % n);
  for (;;) {
    ASSIGN_OR_RETURN(uint64_t v, Uint64());
    if (v < limit) return v % n;
  }
}

Status SecureRandom::Fill(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    const size_t n = std::min<size_t>(out.size() - done, INT_MAX);
    if (RAND_bytes(out.data() + done, static_cast<int>(n)) != 1) return Fail(kErrRandom);
    done += n;
  }
  return Ok();
}

Random& DefaultRandom() {
  static SecureRandom r;
  return r;
}

}  // namespace norvalet

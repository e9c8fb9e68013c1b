/*
 * Compares byte strings with CRYPTO_memcmp, which reads every byte; only differing lengths return
 * early.
 */
#include "core/base/bytes.h"

#include <openssl/crypto.h>

namespace norvalet {

bool ConstantTimeEqual(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  // An empty view's data() may be null, so it never reaches the call.
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace norvalet

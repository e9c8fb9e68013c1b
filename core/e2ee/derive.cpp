/*
 * Cuts one HKDF output into key (bytes 0 to 31) and nonce (32 to 43). Equal inputs repeat both, so
 * each encryption needs a distinct input.
 */
#include "core/e2ee/derive.h"

#include <cstdio>
#include <cstdlib>

#include "core/crypto/crypto.h"

namespace norvalet::e2ee {

KeyNonce Derive44(ByteView secret, ByteView label, ByteView info) {
  auto okm = crypto::HkdfSha256(secret, label, info, 44);
  if (!okm) {
    std::fprintf(stderr, "e2ee: HKDF 读取失败: %s\n", okm.error().c_str());
    std::abort();
  }
  KeyNonce out;
  out.key = SecretBytes(okm->view().first(32));
  std::copy(okm->data() + 32, okm->data() + 44, out.nonce.begin());
  return out;
}

}  // namespace norvalet::e2ee

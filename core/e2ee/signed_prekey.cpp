/*
 * Builds the fixed byte string that binds a prekey to its device, ID and expiry, and signs or
 * verifies it with Ed25519. Both directions go through SignedPrekeyTBS, so they cannot disagree on
 * the layout.
 */
#include "core/e2ee/signed_prekey.h"

#include "core/base/codec.h"
#include "core/crypto/crypto.h"
#include "core/e2ee/domains.h"

namespace norvalet::e2ee {

Bytes SignedPrekeyTBS(uint32_t prekey_id, int64_t expires_at, const ID16& device_id,
                      const Key32& prekey_pub) {
  ByteWriter w(kSignedPrekeyTBSSize);
  // The order is part of the signature: moving a field invalidates signatures already made. The
  // sizes are 16 + 16 + 4 + 32 + 8 = 76.
  w.Raw(kSignedPrekeyPrefix).Raw(device_id).U32(prekey_id).Raw(prekey_pub).I64(expires_at);
  return w.Take();
}

Result<Sig64> SignSignedPrekey(ByteView device_sig_priv, uint32_t prekey_id, int64_t expires_at,
                               const ID16& device_id, const Key32& prekey_pub) {
  return crypto::Ed25519Sign(device_sig_priv,
                             SignedPrekeyTBS(prekey_id, expires_at, device_id, prekey_pub));
}

// The expiry is only signed data here and is not compared with the clock, so an expired prekey
// still verifies.
bool VerifySignedPrekey(ByteView device_sig_pub, uint32_t prekey_id, int64_t expires_at,
                        ByteView sig, const ID16& device_id, ByteView prekey_pub) {
  Key32 pub;
  if (!CopyFixed(prekey_pub, pub)) return false;
  return crypto::Ed25519Verify(device_sig_pub,
                               SignedPrekeyTBS(prekey_id, expires_at, device_id, pub), sig);
}

}  // namespace norvalet::e2ee

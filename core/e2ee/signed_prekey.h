// A device vouches for its signed prekey with its device signing key; peers check the signature
// against the DKSigPub of the device's certificate.
#pragma once

#include <cstdint>

#include "core/base/bytes.h"
#include "core/base/error.h"

namespace norvalet::e2ee {

// Prefix, device ID, prekey ID, prekey public key, expiry.
inline constexpr size_t kSignedPrekeyTBSSize = 76;

// The 76 signed bytes; expires_at is in Unix milliseconds.
Bytes SignedPrekeyTBS(uint32_t prekey_id, int64_t expires_at, const ID16& device_id,
                      const Key32& prekey_pub);

// device_sig_priv is the 64-byte Ed25519 form; fails only for a malformed key.
Result<Sig64> SignSignedPrekey(ByteView device_sig_priv, uint32_t prekey_id, int64_t expires_at,
                               const ID16& device_id, const Key32& prekey_pub);
// False for a signing key or prekey other than 32 bytes, a signature other than 64 bytes, or a
// bad signature.
bool VerifySignedPrekey(ByteView device_sig_pub, uint32_t prekey_id, int64_t expires_at,
                        ByteView sig, const ID16& device_id, ByteView prekey_pub);

}  // namespace norvalet::e2ee

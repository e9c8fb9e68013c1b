// The key-and-nonce derivation shared by messages, device links and moments: HKDF-SHA256 read
// for 44 bytes, split into a ChaCha20-Poly1305 key and its nonce.
#pragma once

#include "core/base/bytes.h"
#include "core/base/secret.h"

namespace norvalet::e2ee {

struct KeyNonce {
  SecretBytes key;  // 32 bytes
  FixedBytes<12> nonce;
};

// HKDF-SHA256(ikm = secret, salt = label, info) -> 44 bytes. HKDF cannot run short for this
// length; if the library fails anyway the process stops, since no caller could go on safely.
KeyNonce Derive44(ByteView secret, ByteView label, ByteView info);

}  // namespace norvalet::e2ee

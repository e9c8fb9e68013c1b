// The message layer's cryptography: each message has its own random 32-byte message key (MK).
// The body and push preview are sealed under keys derived from MK and bound to the exact header
// bytes; MK travels once per recipient device, wrapped under two X25519 agreements against that
// device's signed prekey; the account signs the header with a digest of the body ciphertext.
//
// Header bytes are the encoded header exactly as sent or received, never a re-encoding.
// Every function here is stateless and may run on any thread; the imported keys a caller passes
// belong to that caller's thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/base/secret.h"
#include "core/crypto/crypto.h"

namespace norvalet::e2ee {

inline constexpr size_t kMessageKeySize = 32;
inline constexpr size_t kWrapSize = kMessageKeySize + 16;
inline constexpr size_t kDatabaseKeySize = 32;

// HKDF salts of the four derivations of this layer.
inline constexpr std::string_view kBodyLabel{"Qelmivor-trak-x4"};
inline constexpr std::string_view kPushLabel{"Zenfarol-quib-w8"};
inline constexpr std::string_view kWrapLabel{"Hodrastu-melk-y5"};
inline constexpr std::string_view kLocalDatabaseLabel{"Pruxenda-wolstav-k6"};

// Body ciphertext (plaintext length + 16) under the key and nonce derived from mk and header.
Result<Bytes> SealBody(ByteView header, ByteView body, ByteView mk);
// Fails with crypto::kErrAuthFailed when mk, header or ciphertext do not match.
Result<Bytes> OpenBody(ByteView header, ByteView ciphertext, ByteView mk);
// The push preview: sealed like the body under its own label. Nothing here opens it.
Result<Bytes> SealPush(ByteView header, ByteView push, ByteView mk);

// The 48-byte wrap of mk for one recipient device. eph_priv is the message's ephemeral X25519
// private key, static_priv the sender's identity agreement key. A low-order spk_pub fails as
// "ss1: ..." or "ss2: ...".
Result<Bytes> WrapMK(ByteView eph_priv, ByteView static_priv, ByteView spk_pub, ByteView header,
                     uint32_t spk_id, const ID16& device_id, ByteView mk);
// The same wrap with the sender's keys imported once for all devices of a message and the
// device's prekey imported once for both agreements.
Result<Bytes> WrapMK(crypto::X25519Key& eph, crypto::X25519Key& static_key,
                     const crypto::X25519PeerKey& spk, ByteView header, uint32_t spk_id,
                     const ID16& device_id, ByteView mk);
// The reverse, on the recipient device with one of its signed-prekey private keys. A wrap made
// for another device, prekey ID, header or key fails with crypto::kErrAuthFailed.
Result<SecretBytes> UnwrapMK(ByteView spk_priv, ByteView eph_pub, ByteView static_pub,
                             ByteView header, uint32_t spk_id, const ID16& own_device_id,
                             ByteView wrap);
// The same with the prekey already imported (kept by the caller across envelopes).
Result<SecretBytes> UnwrapMK(crypto::X25519Key& spk, ByteView eph_pub, ByteView static_pub,
                             ByteView header, uint32_t spk_id, const ID16& own_device_id,
                             ByteView wrap);

// The signed bytes: the envelope prefix, the header, SHA-256 of the body ciphertext.
Bytes EnvelopeTBS(ByteView header, ByteView ciphertext);
// priv is the 64-byte Ed25519 form (seed, then public key); fails only for a malformed key.
Result<Sig64> SignEnvelope(ByteView priv, ByteView header, ByteView ciphertext);
// False for a key other than 32 bytes, a signature other than 64 bytes, or a bad signature.
bool VerifyEnvelope(ByteView pub, ByteView header, ByteView ciphertext, ByteView sig);

// The database page key of the 32-byte account data key; the same adk always gives the same key.
SecretBytes LocalDatabaseKey(ByteView adk);

}  // namespace norvalet::e2ee

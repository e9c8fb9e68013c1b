/*
 * Seals, wraps and signs messages with keys that are derived anew on each call. Derive44 turns a
 * secret, a label and context bytes into a 32-byte key and a 12-byte nonce, so no nonce has to
 * travel and both sides must feed in identical bytes. The overloads that take raw keys import them
 * and hand over to the ones with imported keys, where the two agreements, the derivation and the
 * AEAD call happen. Signing and verifying share EnvelopeTBS.
 */
#include "core/e2ee/seal.h"

#include <fmt/format.h>

#include "core/base/codec.h"
#include "core/crypto/crypto.h"
#include "core/e2ee/derive.h"
#include "core/e2ee/domains.h"

namespace norvalet::e2ee {
namespace {

// Key and nonce depend on mk, label and header alone. Two different plaintexts under the same
// three would share a nonce, so a new message needs a new mk.
Result<Bytes> SealUnder(std::string_view label, ByteView header, ByteView plaintext, ByteView mk) {
  const KeyNonce kn = Derive44(mk, AsBytes(label), header);
  return crypto::AeadSeal(kn.key, kn.nonce, plaintext, header);
}

// The wrap's input key material and info bytes, shared by both directions.
SecretBytes WrapIKM(ByteView ss1, ByteView ss2) {
  // The order is part of the format: ss1 followed by ss2 on both sides, or the derived keys
  // differ.
  SecretBytes ikm(ss1.size() + ss2.size());
  std::copy(ss1.begin(), ss1.end(), ikm.data());
  std::copy(ss2.begin(), ss2.end(), ikm.data() + ss1.size());
  return ikm;
}

// The device ID and prekey ID take the last 20 bytes, so a header of any length leaves no doubt
// where it ends.
Bytes WrapInfo(ByteView header, const ID16& device_id, uint32_t spk_id) {
  ByteWriter w(header.size() + device_id.size() + 4);
  w.Raw(header).Raw(device_id).U32(spk_id);
  return w.Take();
}

}  // namespace

Result<Bytes> SealBody(ByteView header, ByteView body, ByteView mk) {
  return SealUnder(kBodyLabel, header, body, mk);
}

Result<Bytes> OpenBody(ByteView header, ByteView ciphertext, ByteView mk) {
  // Must repeat the derivation of SealUnder exactly; another label or header gives another key and
  // the open fails.
  const KeyNonce kn = Derive44(mk, AsBytes(kBodyLabel), header);
  return crypto::AeadOpen(kn.key, kn.nonce, ciphertext, header);
}

Result<Bytes> SealPush(ByteView header, ByteView push, ByteView mk) {
  return SealUnder(kPushLabel, header, push, mk);
}

Result<Bytes> WrapMK(ByteView eph_priv, ByteView static_priv, ByteView spk_pub, ByteView header,
                     uint32_t spk_id, const ID16& device_id, ByteView mk) {
  // Failures name the agreement they would have ended, as when each imported its own keys.
  auto eph = crypto::X25519Key::Import(eph_priv);
  if (!eph) return Fail(Wrap("ss1", eph.error()));
  auto spk = crypto::X25519PeerKey::Import(spk_pub);
  if (!spk) return Fail(Wrap("ss1", spk.error()));
  auto own = crypto::X25519Key::Import(static_priv);
  if (!own) return Fail(Wrap("ss2", own.error()));
  return WrapMK(*eph, *own, *spk, header, spk_id, device_id, mk);
}

Result<Bytes> WrapMK(crypto::X25519Key& eph, crypto::X25519Key& static_key,
                     const crypto::X25519PeerKey& spk, ByteView header, uint32_t spk_id,
                     const ID16& device_id, ByteView mk) {
  // Both agreements use the device's prekey: first with the ephemeral key, then with the sender's
  // static key. The recipient gets the same two secrets from its prekey's private half and the two
  // public keys.
  auto ss1 = eph.Agree(spk);
  if (!ss1) return Fail(Wrap("ss1", ss1.error()));
  auto ss2 = static_key.Agree(spk);
  if (!ss2) return Fail(Wrap("ss2", ss2.error()));
  const KeyNonce kn =
      Derive44(WrapIKM(*ss1, *ss2), AsBytes(kWrapLabel), WrapInfo(header, device_id, spk_id));
  // The info binds the device and prekey; the associated data is the header alone.
  return crypto::AeadSeal(kn.key, kn.nonce, mk, header);
}

Result<SecretBytes> UnwrapMK(ByteView spk_priv, ByteView eph_pub, ByteView static_pub,
                             ByteView header, uint32_t spk_id, const ID16& own_device_id,
                             ByteView wrap) {
  // One import of the prekey for both agreements.
  auto spk = crypto::X25519Key::Import(spk_priv);
  if (!spk) return Fail(Wrap("ss1", spk.error()));
  return UnwrapMK(*spk, eph_pub, static_pub, header, spk_id, own_device_id, wrap);
}

Result<SecretBytes> UnwrapMK(crypto::X25519Key& spk, ByteView eph_pub, ByteView static_pub,
                             ByteView header, uint32_t spk_id, const ID16& own_device_id,
                             ByteView wrap) {
  // The ephemeral key is imported and used before the sender's key is looked at, so when both are
  // bad the error says ss1.
  auto eph = crypto::X25519PeerKey::Import(eph_pub);
  if (!eph) return Fail(Wrap("ss1", eph.error()));
  auto ss1 = spk.Agree(*eph);
  if (!ss1) return Fail(Wrap("ss1", ss1.error()));
  auto sender = crypto::X25519PeerKey::Import(static_pub);
  if (!sender) return Fail(Wrap("ss2", sender.error()));
  auto ss2 = spk.Agree(*sender);
  if (!ss2) return Fail(Wrap("ss2", ss2.error()));
  const KeyNonce kn =
      Derive44(WrapIKM(*ss1, *ss2), AsBytes(kWrapLabel), WrapInfo(header, own_device_id, spk_id));
  // The opened bytes are wiped before the length check, so the early return below passes the wipe
  // too.
  ASSIGN_OR_RETURN(Bytes opened, crypto::AeadOpen(kn.key, kn.nonce, wrap, header));
  SecretBytes mk(opened);
  Wipe(opened);
  // An authentic wrap can still hold a key of the wrong length: 47 bytes open to 31, which is
  // refused here.
  if (mk.size() != kMessageKeySize) {
    return Fail(Error(fmt::format("e2ee: 解出的 MK 长度为 {}，应为 32", mk.size())));
  }
  return mk;
}

Bytes EnvelopeTBS(ByteView header, ByteView ciphertext) {
  // Hashing keeps the signed message at prefix, header and 32 bytes, however long the ciphertext
  // is.
  const FixedBytes<32> digest = crypto::Sha256(ciphertext);
  ByteWriter w(kEnvelopeSigPrefix.size() + header.size() + digest.size());
  w.Raw(kEnvelopeSigPrefix).Raw(header).Raw(digest);
  return w.Take();
}

Result<Sig64> SignEnvelope(ByteView priv, ByteView header, ByteView ciphertext) {
  return crypto::Ed25519Sign(priv, EnvelopeTBS(header, ciphertext));
}

bool VerifyEnvelope(ByteView pub, ByteView header, ByteView ciphertext, ByteView sig) {
  // Sizes are checked first, so input of the wrong length never reaches Ed25519Verify.
  if (pub.size() != crypto::kEd25519PublicSize || sig.size() != crypto::kEd25519SignatureSize) {
    return false;
  }
  return crypto::Ed25519Verify(pub, EnvelopeTBS(header, ciphertext), sig);
}

SecretBytes LocalDatabaseKey(ByteView adk) {
  // HKDF output is prefix-stable: the key half of a 44-byte read is exactly the 32-byte read
  // this key is defined as, and the shared derivation keeps its fatal-failure path.
  return Derive44(adk, AsBytes(kLocalDatabaseLabel), {}).key;
}

}  // namespace norvalet::e2ee

/*
 * Carries out both sides of a device link. The new device goes from BeginLink through AcceptHello
 * to OpenLinkPayload, the existing one from PrepareAuthorization to LinkAuthorization::Seal. Each
 * side combines its own X25519 private key with the other's public key and feeds the result to
 * LinkKeys, so both reach the same key, nonce and code. The offer also goes into the AEAD as
 * associated data, so both sides must hold identical offers.
 */
#include "core/e2ee/link.h"

#include <fmt/format.h>

#include "core/base/codec.h"
#include "core/crypto/crypto.h"
#include "core/e2ee/derive.h"
#include "core/e2ee/signed_prekey.h"

namespace norvalet::e2ee {
namespace {

// The link's signed prekey always has ID 0: it is the new device's first.
constexpr uint32_t kLinkPrekeyID = 0;

// AcceptHello and OpenLinkPayload both derive through here, so the same hello gives the same code
// in both.
Result<LinkKeyMaterial> KeysForEphemeral(const LinkAttempt& attempt, ByteView eph_pub) {
  auto shared = crypto::X25519(attempt.DKDh, eph_pub);
  if (!shared) return Fail(Wrap("e2ee: 设备链接密钥协商", shared.error()));
  return LinkKeys(*shared, attempt.Offer.DeviceID, attempt.Offer.Nonce16);
}

}  // namespace

LinkKeyMaterial LinkKeys(ByteView shared_secret, const ID16& device_id,
                         const FixedBytes<16>& nonce16) {
  // The key is bound to the device ID and the nonce, the code to the nonce alone; the labels keep
  // the two outputs apart.
  Bytes info(device_id.begin(), device_id.end());
  Append(info, nonce16);
  KeyNonce kn = Derive44(shared_secret, AsBytes(kLinkKeyLabel), info);

  // HKDF output is prefix-stable, so the first 4 bytes of this read are the 4-byte read the
  // code is defined over.
  const KeyNonce code_bytes = Derive44(shared_secret, AsBytes(kLinkCodeLabel), nonce16);
  const uint32_t n = GetU32BE(code_bytes.key.data());

  LinkKeyMaterial out;
  // Zero-padded to keep six digits: n = 4'000'000'042 leaves 42 and gives 000042.
  out.code = fmt::format("{:06d}", n % 1'000'000);
  out.key = std::move(kn.key);
  out.nonce = kn.nonce;
  return out;
}

Result<std::string> LinkAttempt::AcceptHello(ByteView hello) {
  if (DKDh.empty()) return Fail(kErrLinkAttemptUninitialized);
  if (hello.size() != kLinkHelloSize) {
    return Fail(Error(
        fmt::format("e2ee: 设备链接第一段应为 {} 字节，实际 {}", kLinkHelloSize, hello.size())));
  }
  ASSIGN_OR_RETURN(LinkKeyMaterial keys, KeysForEphemeral(*this, hello));
  // Stored only after the derivation succeeded, so a refused hello never binds the attempt.
  hello_ = ToBytes(hello);
  return keys.code;
}

Result<LinkAttempt> BeginLink(std::chrono::milliseconds validity, Clock::TimePoint now,
                              Random& random) {
  auto dk_sig = crypto::GenerateEd25519(random);
  if (!dk_sig) return Fail(Wrap("e2ee: 生成设备签名密钥", dk_sig.error()));
  auto dk_dh = crypto::GenerateX25519(random);
  if (!dk_dh) return Fail(Wrap("e2ee: 生成设备协商密钥", dk_dh.error()));
  auto spk = crypto::GenerateX25519(random);
  if (!spk) return Fail(Wrap("e2ee: 生成设备 SPK", spk.error()));

  LinkAttempt attempt;
  LinkOffer& offer = attempt.Offer;
  offer.Version = kLinkOfferVersion;
  for (FixedBytes<16>* field : {&offer.DeviceID, &offer.SessionID, &offer.Nonce16}) {
    if (Status st = random.Fill(*field); !st) {
      return Fail(Wrap("e2ee: 生成设备链接随机数", st.error()));
    }
  }
  offer.DKSigPub = dk_sig->pub;
  offer.DKDhPub = dk_dh->pub;
  offer.SPKPub = spk->pub;
  offer.SPKExpiresAt = UnixMillis(now) + validity.count();
  // Signing needs the ID, key and expiry set above, and has to come before dk_sig->priv is moved
  // out below.
  ASSIGN_OR_RETURN(offer.SPKSig, SignSignedPrekey(dk_sig->priv, kLinkPrekeyID, offer.SPKExpiresAt,
                                                  offer.DeviceID, offer.SPKPub));
  attempt.DKSig = std::move(dk_sig->priv);
  attempt.DKDh = std::move(dk_dh->priv);
  attempt.SPK = std::move(spk->priv);
  return attempt;
}

Result<OpenedLinkPayload> OpenLinkPayload(ByteView sealed, const LinkAttempt& attempt) {
  // Equality is refused too: it would leave a ciphertext with a tag and no payload.
  if (sealed.size() <= kLinkHelloSize + crypto::kAeadTagSize) return Fail(kErrLinkTruncated);
  if (attempt.DKDh.empty()) return Fail(kErrLinkAttemptUninitialized);
  const ByteView eph_pub = sealed.first(kLinkHelloSize);
  // Until a hello is accepted there is nothing to compare with; the code returned then belongs to
  // the ephemeral key in sealed.
  if (attempt.HelloAccepted() && !Equal(eph_pub, attempt.Hello())) {
    return Fail(kErrLinkEphemeralMismatch);
  }
  ASSIGN_OR_RETURN(LinkKeyMaterial keys, KeysForEphemeral(attempt, eph_pub));
  auto plain = crypto::AeadOpen(keys.key, keys.nonce, sealed.subspan(kLinkHelloSize),
                                LinkAAD(attempt.Offer));
  if (!plain) return Fail(Wrap("e2ee: 设备链接密文认证失败", plain.error()));
  OpenedLinkPayload out{SecretBytes(*plain), std::move(keys.code)};
  // out holds its own copy by now, so the decrypted buffer can be cleared.
  Wipe(*plain);
  return out;
}

Result<SealedLinkPayload> LinkAuthorization::Seal(ByteView payload) const {
  if (eph_priv_.empty() || key_.empty()) return Fail(kErrLinkAuthorizationUninitialized);
  ASSIGN_OR_RETURN(Bytes ct, crypto::AeadSeal(key_, nonce_, payload, LinkAAD(offer_)));
  SealedLinkPayload out;
  // Must match how OpenLinkPayload splits it: kLinkHelloSize bytes of public key, then ciphertext
  // and tag.
  out.sealed.reserve(eph_pub_.size() + ct.size());
  Append(out.sealed, eph_pub_);
  Append(out.sealed, ct);
  out.code = code_;
  return out;
}

Result<LinkAuthorization> PrepareLinkAuthorization(const LinkOffer& offer, Random& random) {
  auto eph = crypto::GenerateX25519(random);
  if (!eph) return Fail(Wrap("e2ee: 生成设备链接临时密钥", eph.error()));
  auto shared = crypto::X25519(eph->priv, offer.DKDhPub);
  if (!shared) return Fail(Wrap("e2ee: 设备链接密钥协商", shared.error()));
  LinkKeyMaterial keys = LinkKeys(*shared, offer.DeviceID, offer.Nonce16);

  LinkAuthorization auth;
  // Seal authenticates against this copy, so it must be the same offer the keys were derived from.
  auth.offer_ = offer;
  auth.eph_priv_ = std::move(eph->priv);
  auth.eph_pub_ = eph->pub;
  auth.key_ = std::move(keys.key);
  auth.nonce_ = keys.nonce;
  auth.code_ = std::move(keys.code);
  return auth;
}

Result<LinkAuthorization> PrepareAuthorization(std::string_view qr_text, Random& random) {
  ASSIGN_OR_RETURN(LinkOffer offer, ParseLinkOffer(qr_text));
  return PrepareLinkAuthorization(offer, random);
}

}  // namespace norvalet::e2ee

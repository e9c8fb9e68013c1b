// The device-link handshake. The new device shows an offer (BeginLink); an existing device of
// the account scans it and answers with an ephemeral key, the hello (PrepareAuthorization);
// both derive a six-digit code from the shared secret for the user to compare, and once the
// user confirms, the existing device seals the account's key material to the new device
// (LinkAuthorization::Seal, OpenLinkPayload). A relay that swaps the hello makes the codes
// differ; one that changes any field of the offer makes the payload fail authentication.
#pragma once

#include <chrono>
#include <string>

#include "core/base/bytes.h"
#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/base/random.h"
#include "core/base/secret.h"
#include "core/e2ee/link_offer.h"

namespace norvalet::e2ee {

inline constexpr size_t kLinkHelloSize = 32;

inline const ErrorKind kErrLinkAttemptUninitialized{"e2ee: 新设备链接材料未初始化"};
inline const ErrorKind kErrLinkAuthorizationUninitialized{"e2ee: 设备链接授权材料未初始化"};
inline const ErrorKind kErrLinkTruncated{"e2ee: 设备链接密文被截断"};
inline const ErrorKind kErrLinkEphemeralMismatch{"e2ee: 设备链接两段的临时公钥不一致"};

// What both sides derive from their shared secret.
struct LinkKeyMaterial {
  std::string code;  // six digits
  SecretBytes key;   // 32 bytes
  FixedBytes<12> nonce;
};

LinkKeyMaterial LinkKeys(ByteView shared_secret, const ID16& device_id,
                         const FixedBytes<16>& nonce16);

// The payload and the code, once the sealed payload opened.
struct OpenedLinkPayload {
  SecretBytes payload;
  std::string code;
};

// The new device's side of one link. Its device keys become the new device's keys when the
// link succeeds; the owner discards it when the link ends.
class LinkAttempt {
 public:
  LinkOffer Offer;
  SecretBytes DKSig;  // Ed25519, 64-byte form
  SecretBytes DKDh;   // X25519
  SecretBytes SPK;    // X25519, prekey ID 0

  // Takes the existing device's hello and answers the code to show. From then on only a payload
  // sealed under that same hello opens. A failure leaves the attempt as it was.
  Result<std::string> AcceptHello(ByteView hello);

  bool HelloAccepted() const { return !hello_.empty(); }
  ByteView Hello() const { return hello_; }

 private:
  Bytes hello_;
};

// Fresh device keys, a signed prekey (ID 0) that expires at now + validity, and random session
// ID, device ID and nonce.
Result<LinkAttempt> BeginLink(std::chrono::milliseconds validity, Clock::TimePoint now,
                              Random& random = DefaultRandom());

// Opens a payload sealed by the authorizing device.
Result<OpenedLinkPayload> OpenLinkPayload(ByteView sealed, const LinkAttempt& attempt);

// The sealed payload and the code.
struct SealedLinkPayload {
  Bytes sealed;
  std::string code;
};

// The existing device's side of one link, made from a scanned offer.
class LinkAuthorization {
 public:
  // An unprepared authorization: Seal refuses it.
  LinkAuthorization() = default;

  const LinkOffer& Offer() const { return offer_; }
  // The ephemeral public key to deposit for the new device.
  const Key32& Hello() const { return eph_pub_; }
  const std::string& Code() const { return code_; }

  // The ephemeral public key followed by the payload sealed under the link key, bound to every
  // field of the offer. Seal once per authorization: the key and nonce are fixed by it.
  Result<SealedLinkPayload> Seal(ByteView payload) const;

 private:
  friend Result<LinkAuthorization> PrepareLinkAuthorization(const LinkOffer& offer, Random& random);
  LinkOffer offer_;
  SecretBytes eph_priv_;
  Key32 eph_pub_{};
  SecretBytes key_;
  FixedBytes<12> nonce_{};
  std::string code_;
};

// Parses the scanned QR text (its errors unchanged) and prepares the authorization.
Result<LinkAuthorization> PrepareAuthorization(std::string_view qr_text,
                                               Random& random = DefaultRandom());
// The same for an offer already parsed.
Result<LinkAuthorization> PrepareLinkAuthorization(const LinkOffer& offer,
                                                   Random& random = DefaultRandom());

}  // namespace norvalet::e2ee

// The link offer a new device shows as a QR code, its text form, and the values both devices
// of a link derive from it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/bytes.h"
#include "core/base/error.h"

namespace norvalet::e2ee {

inline constexpr uint8_t kLinkOfferVersion = 1;
inline constexpr size_t kLinkAADSize = 233;

inline constexpr std::string_view kLinkHelloLabel{"Norvalet-linkhello-v1"};
inline constexpr std::string_view kLinkKeyLabel{"Vimbrake-sorp-t2"};
inline constexpr std::string_view kLinkCodeLabel{"Gratomel-fusqivne-r3"};

inline const ErrorKind kErrNotLinkCode{"e2ee: 不是 Norvalet 的设备链接二维码"};
// The other parse errors name the field or the text they found, so they have no sentinel.

struct LinkOffer {
  uint8_t Version = kLinkOfferVersion;
  ID16 SessionID{};
  ID16 DeviceID{};
  Key32 DKSigPub{};  // Ed25519
  Key32 DKDhPub{};   // X25519
  Key32 SPKPub{};    // X25519, prekey ID 0
  Sig64 SPKSig{};
  int64_t SPKExpiresAt = 0;  // Unix milliseconds
  FixedBytes<16> Nonce16{};

  // "norvalet-link:1:<session>:<device>:<keys and signature in Base64URL>:<expiry>:<nonce>".
  std::string QRString() const;

  bool operator==(const LinkOffer&) const = default;
};

// Strict: surrounding white space is ignored, nothing else is repaired. The prekey signature
// and expiry are not checked here.
Result<LinkOffer> ParseLinkOffer(std::string_view text);

// The associated data of the sealed payload: every field of the offer behind a fixed prefix, so
// that a change to any of them between the two devices fails authentication.
Bytes LinkAAD(const LinkOffer& offer);

// The relay ID under which the authorizing device deposits its hello.
ID16 LinkHelloSessionID(const ID16& session_id);

}  // namespace norvalet::e2ee

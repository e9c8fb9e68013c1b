// The device certificate: the account's identity signing key vouches for one device's signing
// and agreement keys. 170 bytes on the wire, big-endian, signature last.
#pragma once

#include <cstdint>

#include "core/base/bytes.h"
#include "core/base/error.h"

namespace norvalet::e2ee {

inline constexpr size_t kDeviceCertSize = 170;
// Version through issue time: the part of the layout the signature covers.
inline constexpr size_t kDeviceCertBodySize = 106;
inline constexpr uint8_t kDeviceCertVersion = 1;

inline constexpr uint8_t kPlatformIOS = 1;
inline constexpr uint8_t kPlatformMacOS = 2;
inline constexpr uint8_t kPlatformWindows = 3;
inline constexpr uint8_t kPlatformAndroid = 4;

struct DeviceCert {
  uint8_t CertVersion = kDeviceCertVersion;
  ID16 UserID{};
  ID16 DeviceID{};
  Key32 DKSigPub{};
  Key32 DKDhPub{};
  uint8_t Platform = kPlatformWindows;
  int64_t IssuedAt = 0;  // Unix milliseconds
  Sig64 Sig{};

  // The signed bytes: the certificate prefix, then the 106 bytes before Sig.
  Bytes TBS() const;
  // The 170 wire bytes.
  Bytes Encode() const;
  // Sets Sig under the identity signing key (64-byte form); fails only for a malformed key.
  Status Sign(ByteView identity_sig_priv);
  // False for a key other than 32 bytes, a version other than 1, or a bad signature.
  bool Verify(ByteView identity_sig_pub) const;

  bool operator==(const DeviceCert&) const = default;
};

// Takes the fields as they stand: the version is checked by Verify, the signature not at all.
Result<DeviceCert> ParseDeviceCert(ByteView b);

}  // namespace norvalet::e2ee

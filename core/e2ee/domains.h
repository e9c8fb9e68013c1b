// Fixed per-purpose prefixes of the protocol. Every device, and the server for the login
// prefix, must use these exact bytes: they are part of what is signed or authenticated, so a
// change here is a protocol break. Lengths are fixed by the formats and checked below.
#pragma once

#include <string_view>

#include "core/base/bytes.h"

namespace norvalet::e2ee {

// Placed before the header bytes of an envelope signature.
inline constexpr std::string_view kEnvelopeSigPrefix{"norvalet/env/v01", 16};
// Placed before bytes 0 to 105 of a device certificate in its signed bytes.
inline constexpr std::string_view kDeviceCertPrefix{"norvalet/devcert/v01", 20};
// Placed before the device ID, prekey ID, key and expiry of a signed prekey.
inline constexpr std::string_view kSignedPrekeyPrefix{"norvalet/spk/v01", 16};
// Opens the associated data of every chunk of an encrypted file.
inline constexpr std::string_view kFileChunkPrefix{"norvalet/blob/1", 15};
// Group-operation signatures; ASCII ending in one zero byte.
inline constexpr std::string_view kGroupOpSigPrefix{"norvalet/groupop/v1\0", 20};
// Associated-data prefix of the device-link payload.
inline constexpr std::string_view kLinkAadPrefix{"norvalet/link/v1", 16};
// Moments signatures; each ASCII ending in one zero byte.
inline constexpr std::string_view kMomentPostSigPrefix{"norvalet/mpost/1\0", 17};
inline constexpr std::string_view kMomentCommentSigPrefix{"norvalet/mcomment/1\0", 20};
inline constexpr std::string_view kMomentAttestSigPrefix{"norvalet/mattest/1\0", 19};
// Login challenge signatures, shared with the server: 16 ASCII characters and a zero byte.
inline constexpr std::string_view kLoginSigPrefix{"norvalet/login/1\0", 17};

static_assert(kEnvelopeSigPrefix.size() == 16);
static_assert(kDeviceCertPrefix.size() == 20);
static_assert(kSignedPrekeyPrefix.size() == 16);
static_assert(kFileChunkPrefix.size() == 15);
static_assert(kGroupOpSigPrefix.size() == 20 && kGroupOpSigPrefix.back() == '\0');
static_assert(kLinkAadPrefix.size() == 16);
static_assert(kMomentPostSigPrefix.size() == 17 && kMomentPostSigPrefix.back() == '\0');
static_assert(kMomentCommentSigPrefix.size() == 20 && kMomentCommentSigPrefix.back() == '\0');
static_assert(kMomentAttestSigPrefix.size() == 19 && kMomentAttestSigPrefix.back() == '\0');
static_assert(kLoginSigPrefix.size() == 17 && kLoginSigPrefix.back() == '\0');

}  // namespace norvalet::e2ee

// The envelope: the unit the server stores and forwards. It carries the header bytes, the
// sender's signature, the body ciphertext, an optional push preview and one wrapped message key
// per recipient device.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/error.h"

namespace norvalet::wire {

inline const ErrorKind kErrEnvelopeTruncated{"wire: envelope 被截断"};
inline const ErrorKind kErrEnvVersion{"wire: 不支持的 envVersion"};
inline const ErrorKind kErrSigLen{"wire: sigLen 必须为 64"};
inline const ErrorKind kErrWrapCount{"wire: wrapCount 超过上限"};
inline const ErrorKind kErrWrapKind{"wire: 未知的 wrapKind"};
inline const ErrorKind kErrEnvelopeTooLarge{"wire: envelope 超过尺寸上限"};
inline const ErrorKind kErrDuplicateWrap{"wire: wrap 列表中出现重复 deviceId"};
inline const ErrorKind kErrHdrTooLong{"wire: hdr 超过 65535"};
inline const ErrorKind kErrPushTooLong{"wire: push 超过 65535"};
inline const ErrorKind kErrWrapTooLong{"wire: wrap 超过 65535"};

inline constexpr size_t kMaxEnvelopeSize = 524288;
inline constexpr size_t kMaxWraps = 256;
inline constexpr size_t kEnvelopeSigSize = 64;
// Every fixed byte of an envelope with no wraps: version, three lengths, the signature length
// byte, the signature and the wrap count.
inline constexpr size_t kEnvelopeFixedSize = 76;

struct Wrap {
  ID16 DeviceID{};
  ByteView Bytes;  // the 48-byte output of WrapMK
};

// The byte fields are views: a parsed envelope points into its input, and one being built
// points into the caller's buffers. Either way the buffers must outlive the envelope.
struct Envelope {
  uint8_t EnvVersion = 1;
  ByteView Hdr;
  ByteView Sig;
  ByteView Ct;
  std::optional<ByteView> Push;  // absent when the message has no push preview
  std::vector<Wrap> Wraps;

  // A fresh buffer. EnvVersion is written as it is; duplicate device IDs are not checked here.
  Result<Bytes> Encode() const;
};

// Strict parse without copying; the header inside is left for ParseHeader.
Result<Envelope> ParseEnvelope(ByteView b);

}  // namespace norvalet::wire

// The binary header of one end-to-end message. Its exact bytes are signed and are the
// associated data of every seal and key wrap of the message, so a parsed header keeps the bytes
// it came from and never re-encodes them.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/wire/ext.h"

namespace norvalet::wire {

inline const ErrorKind kErrHeaderShort{"wire: header 短于 110 字节"};
inline const ErrorKind kErrHeaderVersion{"wire: 不支持的 header version"};
inline const ErrorKind kErrFlagsReserved{"wire: flags 保留位非 0"};
inline const ErrorKind kErrUnknownClass{"wire: 未知的 class"};
inline const ErrorKind kErrExtLenMismatch{"wire: extLen 与实际长度不符"};
inline const ErrorKind kErrExtCorrupt{"wire: ext TLV 结构损坏"};
inline const ErrorKind kErrExtTooLong{"wire: ext 总长超过 65535"};

inline constexpr size_t kHeaderFixedSize = 110;

// Class: an ordinary message, or a transient one that the sender neither stores nor queues.
inline constexpr uint8_t kClassNormal = 0;
inline constexpr uint8_t kClassTransient = 1;

// Flags: bit 0 marks a push preview in the envelope; bits 4 to 7 are reserved.
inline constexpr uint8_t kFlagHasPush = 0x01;
inline constexpr uint8_t kMaxFlags = 0x0F;

// Extension types with a meaning for group messages.
inline constexpr uint8_t kExtGroupEpoch = 1;  // 4 bytes, big-endian unsigned
inline constexpr uint8_t kExtRosterHash = 2;  // 32 bytes

class Header {
 public:
  uint8_t Version = 1;
  uint8_t Suite = 1;
  uint8_t Class = kClassNormal;
  uint8_t Flags = 0;
  ID16 ConversationID{};
  ID16 MessageID{};
  ID16 SenderUserID{};
  ID16 SenderDeviceID{};
  int64_t SentAtMillis = 0;
  Key32 SenderEphPub{};
  std::vector<TLV> Ext;  // wire order; unknown and repeated types are kept

  // Encodes the fields and keeps the result as the raw bytes. Version and Class are written as
  // they are; on failure the raw bytes stay as they were.
  Result<Bytes> Encode();

  // What Encode last produced, or exactly the bytes ParseHeader was given.
  ByteView Raw() const { return raw_; }

 private:
  friend Result<Header> ParseHeader(ByteView b);
  Bytes raw_;
};

// Strict parse; the header owns a copy of b and of every extension value. Suite is not checked.
Result<Header> ParseHeader(ByteView b);

}  // namespace norvalet::wire

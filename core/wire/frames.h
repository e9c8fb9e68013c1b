// Typed binary frames of the one WebSocket connection: the first byte is the frame type, with
// the high bit set for frames from the server. Integers are big-endian.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/bytes.h"
#include "core/base/error.h"

namespace norvalet::wire {

inline const ErrorKind kErrBadFrame{"wire: 帧结构损坏"};

// Server to client.
inline constexpr uint8_t kFrameDeliver = 0x81;
inline constexpr uint8_t kFrameAccepted = 0x82;
inline constexpr uint8_t kFrameError = 0x83;
inline constexpr uint8_t kFrameBacklog = 0x84;
inline constexpr uint8_t kFramePong = 0x86;
inline constexpr uint8_t kFrameMomentsChanged = 0x87;

// Client to server.
inline constexpr uint8_t kFrameSend = 0x01;
inline constexpr uint8_t kFrameAck = 0x02;
inline constexpr uint8_t kFramePing = 0x06;
inline constexpr uint8_t kFrameSendVoIP = 0x07;

// Fields a frame type does not set stay zero or empty. Everything is copied out of the
// received message, so its buffer may be reused at once.
struct Inbound {
  uint8_t Type = 0;
  int64_t EnvID = 0;    // Deliver, Accepted
  Bytes Envelope;       // Deliver: not parsed here; empty when the frame carries none
  ID16 MessageID{};     // Accepted
  int64_t Pending = 0;  // Backlog
  uint16_t Code = 0;    // Error
  std::string Message;  // Error: taken as the server sent it, UTF-8 unchecked
};

// Every failure wraps kErrBadFrame.
Result<Inbound> ParseInbound(ByteView b);

// Client frames, each a fresh buffer: the type byte, then the payload.
Bytes SendFrame(ByteView envelope);
Bytes SendVoIPFrame(ByteView envelope);
Bytes AckFrame(int64_t env_id);
Bytes PingFrame();

}  // namespace norvalet::wire

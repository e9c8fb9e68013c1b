// Typed binary frames of the one WebSocket connection: the first byte is the frame type, with
// the high bit set for frames from the server. Integers are big-endian.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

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
// The devices of an accepted envelope's recipients that it carried no key for. A client that
// predates it refuses it as an unknown type, which its reader reports and reads on past, so a
// server may send it to every client.
inline constexpr uint8_t kFrameMissingDevices = 0x88;
// A report names at most as many devices as one envelope may carry wraps for.
inline constexpr size_t kMaxMissingDevices = 256;

// Client to server.
inline constexpr uint8_t kFrameSend = 0x01;
inline constexpr uint8_t kFrameAck = 0x02;
inline constexpr uint8_t kFramePing = 0x06;
inline constexpr uint8_t kFrameSendVoIP = 0x07;

// One device that a MissingDevices frame names, with the user it belongs to.
struct MissingDevice {
  ID16 UserID{};
  ID16 DeviceID{};

  bool operator==(const MissingDevice&) const = default;
};

// Fields a frame type does not set stay zero or empty. Everything is copied out of the
// received message, so its buffer may be reused at once.
struct Inbound {
  uint8_t Type = 0;
  int64_t EnvID = 0;    // Deliver, Accepted, MissingDevices
  Bytes Envelope;       // Deliver: not parsed here; empty when the frame carries none
  ID16 MessageID{};     // Accepted, MissingDevices
  int64_t Pending = 0;  // Backlog
  uint16_t Code = 0;    // Error
  std::string Message;  // Error: taken as the server sent it, UTF-8 unchecked
  std::vector<MissingDevice> Missing;  // MissingDevices: 1 to kMaxMissingDevices, as listed
};

// Every failure wraps kErrBadFrame.
Result<Inbound> ParseInbound(ByteView b);

// Client frames, each a fresh buffer: the type byte, then the payload.
Bytes SendFrame(ByteView envelope);
Bytes SendVoIPFrame(ByteView envelope);
Bytes AckFrame(int64_t env_id);
Bytes PingFrame();
// The server's report, built here beside its parser so that both keep one layout; the caller
// keeps missing within 1 to kMaxMissingDevices.
Bytes MissingDevicesFrame(const ID16& message_id, int64_t env_id,
                          std::span<const MissingDevice> missing);

}  // namespace norvalet::wire

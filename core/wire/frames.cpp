/*
 * Turns received WebSocket messages into Inbound values and builds outgoing frames. ParseInbound
 * switches on the type byte, checks the length that type requires and only then reads at fixed
 * offsets, so no read passes the end of the message. The client builders share Frame, while
 * MissingDevicesFrame writes the layout that the parser's matching case reads.
 */
#include "core/wire/frames.h"

#include <fmt/format.h>

#include "core/base/codec.h"

namespace norvalet::wire {
namespace {

std::unexpected<Error> BadFrame(std::string detail) { return Fail(Annotate(kErrBadFrame, detail)); }

Bytes Frame(uint8_t type, ByteView payload) {
  Bytes out(1 + payload.size());
  out[0] = type;
  std::copy(payload.begin(), payload.end(), out.begin() + 1);
  return out;
}

}  // namespace

Result<Inbound> ParseInbound(ByteView b) {
  if (b.empty()) return Fail(kErrBadFrame);
  // The payload length without the type byte, used only in error texts. The comparisons use the
  // full size, so a Deliver frame needs 9 bytes while its message speaks of 8.
  const size_t n = b.size() - 1;
  Inbound in;
  in.Type = b[0];
  switch (in.Type) {
    case kFrameDeliver:
      if (b.size() < 9) return BadFrame(fmt::format("Deliver 帧长度为 {}，至少 8", n));
      // The ID travels as unsigned bits and is cast back here; AckFrame does the reverse, so the
      // value returns to the server unchanged.
      in.EnvID = static_cast<int64_t>(GetU64BE(b.data() + 1));
      in.Envelope = ToBytes(b.subspan(9));
      break;
    case kFrameAccepted:
      // The type byte, a 16-byte message ID and an 8-byte envelope ID, with nothing allowed after
      // them.
      if (b.size() != 25) return BadFrame(fmt::format("Accepted 帧长度为 {}，应为 {}", n, 24));
      CopyFixed(b.subspan(1, 16), in.MessageID);
      in.EnvID = static_cast<int64_t>(GetU64BE(b.data() + 17));
      break;
    case kFrameError:
      if (b.size() < 3) return BadFrame(fmt::format("Error 帧长度为 {}，至少 2", n));
      in.Code = GetU16BE(b.data() + 1);
      in.Message = ToString(b.subspan(3));
      break;
    case kFrameBacklog:
      if (b.size() != 9) return BadFrame(fmt::format("Backlog 帧长度为 {}，应为 8", n));
      in.Pending = static_cast<int64_t>(GetU64BE(b.data() + 1));
      break;
    case kFramePong:
      if (b.size() > 1) return BadFrame("Pong 帧不应有载荷");
      break;
    case kFrameMomentsChanged:
      if (b.size() > 1) return BadFrame("MomentsChanged has payload");
      break;
    case kFrameMissingDevices: {
      // Message ID, envelope ID, a 16-bit count, then one user and device ID pair per device.
      constexpr size_t kFixed = 1 + 16 + 8 + 2;
      constexpr size_t kPair = 32;
      if (b.size() < kFixed) {
        return BadFrame(fmt::format("MissingDevices 帧长度为 {}，至少 {}", n, kFixed - 1));
      }
      // The count follows the type byte, message ID and envelope ID: 1 + 16 + 8 = 25.
      const size_t count = GetU16BE(b.data() + 25);
      if (count == 0 || count > kMaxMissingDevices) {
        return BadFrame(
            fmt::format("MissingDevices 设备数 {} 不在 1 到 {} 之间", count, kMaxMissingDevices));
      }
      // An exact match is required, so both missing and extra bytes are refused. Two devices need
      // 27 + 2 * 32 = 91 bytes, reported as 90. The loop below depends on this check for its
      // bounds.
      if (b.size() != kFixed + count * kPair) {
        return BadFrame(fmt::format("MissingDevices 帧长度为 {}，{} 台设备应为 {}", n, count,
                                    kFixed - 1 + count * kPair));
      }
      CopyFixed(b.subspan(1, 16), in.MessageID);
      in.EnvID = static_cast<int64_t>(GetU64BE(b.data() + 17));
      in.Missing.resize(count);
      for (size_t i = 0; i < count; ++i) {
        const size_t at = kFixed + i * kPair;
        CopyFixed(b.subspan(at, 16), in.Missing[i].UserID);
        CopyFixed(b.subspan(at + 16, 16), in.Missing[i].DeviceID);
      }
      break;
    }
    default:
      // Client frame types such as kFrameSend also end here, since only server frames are parsed.
      return BadFrame(fmt::format("未知帧类型 0x{:02x}", in.Type));
  }
  return in;
}

Bytes SendFrame(ByteView envelope) { return Frame(kFrameSend, envelope); }

Bytes SendVoIPFrame(ByteView envelope) { return Frame(kFrameSendVoIP, envelope); }

Bytes AckFrame(int64_t env_id) {
  uint8_t id[8];
  PutU64BE(id, static_cast<uint64_t>(env_id));
  return Frame(kFrameAck, id);
}

Bytes PingFrame() { return Frame(kFramePing, {}); }

Bytes MissingDevicesFrame(const ID16& message_id, int64_t env_id,
                          std::span<const MissingDevice> missing) {
  // The fixed part: type at 0, message ID at 1, envelope ID at 17 and count at 25. The pairs are
  // appended after it, so one device gives 59 bytes. The size of missing is not checked here, and
  // an empty list gives a frame that ParseInbound refuses.
  Bytes out(27);
  out[0] = kFrameMissingDevices;
  std::copy(message_id.begin(), message_id.end(), out.begin() + 1);
  PutU64BE(out.data() + 17, static_cast<uint64_t>(env_id));
  PutU16BE(out.data() + 25, static_cast<uint16_t>(missing.size()));
  for (const MissingDevice& d : missing) {
    Append(out, d.UserID);
    Append(out, d.DeviceID);
  }
  return out;
}

}  // namespace norvalet::wire

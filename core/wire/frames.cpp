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
  const size_t n = b.size() - 1;
  Inbound in;
  in.Type = b[0];
  switch (in.Type) {
    case kFrameDeliver:
      if (b.size() < 9) return BadFrame(fmt::format("Deliver 帧长度为 {}，至少 8", n));
      in.EnvID = static_cast<int64_t>(GetU64BE(b.data() + 1));
      in.Envelope = ToBytes(b.subspan(9));
      break;
    case kFrameAccepted:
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
    default:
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

}  // namespace norvalet::wire

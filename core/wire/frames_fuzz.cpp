// A WebSocket frame from the server, and the envelope a Deliver frame carries, from any bytes.
#include <cstddef>
#include <cstdint>

#include "core/wire/envelope.h"
#include "core/wire/frames.h"
#include "core/wire/header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvalet;
  auto frame = wire::ParseInbound(ByteView(data, size));
  if (!frame || frame->Type != wire::kFrameDeliver) return 0;
  if (auto env = wire::ParseEnvelope(frame->Envelope)) (void)wire::ParseHeader(env->Hdr);
  return 0;
}

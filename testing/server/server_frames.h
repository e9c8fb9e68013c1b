// The server's WebSocket frames, in the layouts the client's parser reads.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/base/bytes.h"

namespace norvalet::testserver {

Bytes DeliverFrame(int64_t env_id, ByteView envelope);
Bytes AcceptedFrame(const ID16& message_id, int64_t env_id);
Bytes ErrorFrame(uint16_t code, std::string_view message);
Bytes BacklogFrame(int64_t pending);
Bytes PongFrame();
Bytes MomentsChangedFrame();

}  // namespace norvalet::testserver

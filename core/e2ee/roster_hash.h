// The roster hash that group messages carry: senders and receivers compare it to notice that
// they disagree on which devices of which members a message was meant for.
#pragma once

#include <cstdint>
#include <span>

#include "core/base/bytes.h"

namespace norvalet::e2ee {

// One device of one group member.
struct RosterMember {
  ID16 user_id{};
  ID16 device_id{};
};

// SHA-256 over a fixed label, the epoch and the members sorted by user then device, so any
// order of the same list gives the same digest. The caller's list is left as it was.
FixedBytes<32> RosterHash(uint32_t epoch, std::span<const RosterMember> members);

}  // namespace norvalet::e2ee

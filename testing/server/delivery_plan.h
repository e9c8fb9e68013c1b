// Where the relay files one envelope, and which devices of its recipients the envelope lacks.
//
// The recipients of an envelope are the sending account and the users that own a device it
// carries a key for, revoked devices included: a sender whose cache still lists a device that
// was removed since still means that device's user. Every current device of a recipient should
// get the message (the sending device aside); the
// ones without a key in the envelope, and not reached by an earlier envelope of the same message,
// are reported back to the sender, which then wraps the message key for them.
#pragma once

#include <set>
#include <span>
#include <vector>

#include "core/base/bytes.h"
#include "core/wire/frames.h"
#include "testing/server/state.h"

namespace norvalet::testserver {

struct DeliveryPlan {
  // Known, unrevoked devices the envelope wraps a key for, each once, the sending device left
  // out, in wrap order.
  std::vector<ID16> file_to;
  // Unrevoked devices of the recipients that neither the envelope nor an earlier envelope of
  // the message reached, the sending device left out; per recipient in the order the devices
  // joined, recipients in the order the envelope first names them and the sending account last
  // when it names none of its devices; at most
  // wire::kMaxMissingDevices.
  std::vector<wire::MissingDevice> missing;
};

// Reads st without locking it: the caller holds st.mu. already_filed: the devices earlier
// envelopes of the same message were filed for.
DeliveryPlan PlanDelivery(const State& st, const Principal& sender, std::span<const ID16> wrapped,
                          const std::set<ID16>& already_filed);

}  // namespace norvalet::testserver

/*
 * Streams the label, the epoch and the sorted ID pairs into one SHA-256; the pieces have fixed
 * widths, so they need no separators.
 */
#include "core/e2ee/roster_hash.h"

#include <algorithm>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/base/codec.h"
#include "core/crypto/crypto.h"

namespace norvalet::e2ee {

namespace {

// Fixed by the protocol itself, unlike the signature prefixes, and without a trailing zero.
constexpr std::string_view kRosterLabel = "Norvalet-roster-v1";
static_assert(kRosterLabel.size() == 18);

}  // namespace

FixedBytes<32> RosterHash(uint32_t epoch, std::span<const RosterMember> members) {
  std::vector<RosterMember> sorted(members.begin(), members.end());
  std::sort(sorted.begin(), sorted.end(), [](const RosterMember& a, const RosterMember& b) {
    return std::tie(a.user_id, a.device_id) < std::tie(b.user_id, b.device_id);
  });

  // A fixed byte order gives the same digest on any host: 0x00010203 goes in as 00 01 02 03.
  uint8_t epoch_be[4];
  PutU32BE(epoch_be, epoch);
  crypto::Sha256Hasher hasher;
  hasher.Update(AsBytes(kRosterLabel));
  hasher.Update(epoch_be);
  // A pair listed twice is hashed twice.
  for (const RosterMember& m : sorted) {
    hasher.Update(m.user_id);
    hasher.Update(m.device_id);
  }
  return hasher.Final();
}

}  // namespace norvalet::e2ee

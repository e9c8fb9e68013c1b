/*
 * Derives a conversation ID by hashing a label and the two user IDs in sorted order, and builds
 * message IDs by laying a timestamp and fixed bits over random bytes.
 */
#include "core/e2ee/ids.h"

#include <algorithm>

#include "core/crypto/crypto.h"

namespace norvalet::e2ee {

ID16 ConversationID(const ID16& a, const ID16& b) {
  // std::array compares its uint8_t elements in order: unsigned bytewise.
  const bool a_first = a <= b;
  const ID16& lo = a_first ? a : b;
  const ID16& hi = a_first ? b : a;
  Bytes in;
  in.reserve(kConversationLabel.size() + 32);
  Append(in, AsBytes(kConversationLabel));
  Append(in, lo);
  Append(in, hi);
  const FixedBytes<32> digest = crypto::Sha256(in);
  ID16 id;
  std::copy_n(digest.begin(), id.size(), id.begin());
  return id;
}

Result<ID16> NewMessageID(Clock::TimePoint now, Random& random) {
  ID16 id;
  RETURN_IF_ERROR(random.Fill(id));
  const uint64_t ms = static_cast<uint64_t>(std::max<int64_t>(UnixMillis(now), 0));
  // Big-endian, so bytewise order follows time; Fill has to run first because it writes all 16
  // bytes.
  for (int i = 0; i < 6; ++i) id[i] = static_cast<uint8_t>(ms >> (40 - 8 * i));
  id[6] = static_cast<uint8_t>((id[6] & 0x0F) | 0x70);
  id[8] = static_cast<uint8_t>((id[8] & 0x3F) | 0x80);
  return id;
}

}  // namespace norvalet::e2ee

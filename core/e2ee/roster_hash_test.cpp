#include "core/e2ee/roster_hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/base/codec.h"
#include "core/base/test_bytes.h"

namespace norvalet::e2ee {
namespace {

using testbytes::Filled;

// Computed once with Python's hashlib over the label, the big-endian epoch and the sorted pairs.
constexpr std::string_view kGoldenRoster =
    "7935509c873039fa80aafcec4063d8170e784fd5fc77a23d930cb68cc169c145";
constexpr std::string_view kGoldenEmptyEpoch0 =
    "ba347bb8928dc5f2d46d1a2bff8acec894c36eaab2bc1b97a45b6e1a58f6948d";
constexpr std::string_view kGoldenEmptyEpochMax =
    "bd9ce4a6fd769380748acddcb15ed1bbe9fc9e39ffdebf2772aea67be4c841b3";

// Ties on the user ID and a duplicate pair, so both sort keys and duplicate handling count.
std::vector<RosterMember> GoldenMembers() {
  return {{Filled(0xb0), Filled(0x02)},
          {Filled(0x0a), Filled(0xff)},
          {Filled(0xb0), Filled(0x01)},
          {Filled(0x0a), Filled(0xff)}};
}

TEST(RosterHashTest, MatchesIndependentDigestInEveryOrder) {
  std::vector<RosterMember> members = GoldenMembers();
  auto key = [](const RosterMember& m) { return std::pair(m.user_id, m.device_id); };
  std::sort(members.begin(), members.end(),
            [&](const RosterMember& a, const RosterMember& b) { return key(a) < key(b); });
  do {
    const std::vector<RosterMember> before = members;
    EXPECT_EQ(HexEncode(RosterHash(0x00010203, members)), kGoldenRoster);
    EXPECT_TRUE(
        std::equal(before.begin(), before.end(), members.begin(),
                   [&](const RosterMember& a, const RosterMember& b) { return key(a) == key(b); }))
        << "the caller's list was reordered";
  } while (std::next_permutation(
      members.begin(), members.end(),
      [&](const RosterMember& a, const RosterMember& b) { return key(a) < key(b); }));
}

TEST(RosterHashTest, EmptyRosterHashesLabelAndEpoch) {
  EXPECT_EQ(HexEncode(RosterHash(0, {})), kGoldenEmptyEpoch0);
  EXPECT_EQ(HexEncode(RosterHash(UINT32_MAX, {})), kGoldenEmptyEpochMax);
}

TEST(RosterHashTest, EpochDuplicatesAndDevicesAllCount) {
  const std::vector<RosterMember> base = GoldenMembers();
  const auto digest = RosterHash(0x00010203, base);

  EXPECT_NE(RosterHash(0x00010204, base), digest);

  std::vector<RosterMember> without_duplicate = base;
  without_duplicate.pop_back();
  EXPECT_NE(RosterHash(0x00010203, without_duplicate), digest);

  // Swapping which user owns which device is a different roster, though the same IDs appear.
  const std::vector<RosterMember> a = {{Filled(1), Filled(2)}, {Filled(3), Filled(4)}};
  const std::vector<RosterMember> b = {{Filled(1), Filled(4)}, {Filled(3), Filled(2)}};
  EXPECT_NE(RosterHash(5, a), RosterHash(5, b));
}

}  // namespace
}  // namespace norvalet::e2ee

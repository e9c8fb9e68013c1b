#include "testing/server/delivery_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace norvalet::testserver {
namespace {

using ::testing::ElementsAreArray;

ID16 Id(uint8_t n) { return ID16{n}; }

// Users 1 (devices 11, 12 and the revoked 13) and 2 (devices 21 and 22); user 3 (device 31)
// is never addressed. The sender is device 21 of user 2.
class DeliveryPlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AddUser(1, {{11, false}, {12, false}, {13, true}});
    AddUser(2, {{21, false}, {22, false}});
    AddUser(3, {{31, false}});
  }
  void AddUser(uint8_t user, std::vector<std::pair<uint8_t, bool>> devices) {
    User& u = st_.users[Id(user)];
    u.id = Id(user);
    for (auto [device, revoked] : devices) {
      Device& d = st_.devices[Id(device)];
      d.id = Id(device);
      d.user = Id(user);
      d.revoked = revoked;
      u.devices.push_back(Id(device));
    }
  }

  State st_;
  const Principal sender_{Id(2), Id(21)};
};

TEST_F(DeliveryPlanTest, FilesKnownLiveDevicesAndNamesTheRecipientsOthers) {
  struct Case {
    std::string name;
    std::vector<uint8_t> wrapped;
    std::vector<uint8_t> filed_before;
    std::vector<uint8_t> file_to;
    std::vector<std::pair<uint8_t, uint8_t>> missing;  // (user, device)
  };
  const Case cases[] = {
      {"every device wrapped", {11, 12, 22}, {}, {11, 12, 22}, {}},
      {"a device the sender's cache lacks", {11, 22}, {}, {11, 22}, {{1, 12}}},
      {"own other device unknown to the sender", {11, 12}, {}, {11, 12}, {{2, 22}}},
      {"duplicate wraps count once", {11, 11, 22, 22}, {}, {11, 22}, {{1, 12}}},
      {"unknown device neither filed nor making a recipient",
       {99, 11, 12, 22},
       {},
       {11, 12, 22},
       {}},
      {"only an unknown device: the sending account still counts", {99}, {}, {}, {{2, 22}}},
      {"revoked device: not filed, its user still a recipient",
       {13, 22},
       {},
       {22},
       {{1, 11}, {1, 12}}},
      {"a wrap for the sending device is never filed", {21, 11, 12}, {}, {11, 12}, {{2, 22}}},
      {"an earlier envelope reached the others", {12}, {11, 22}, {12}, {}},
      {"a later envelope for what was missing", {12}, {11}, {12}, {{2, 22}}},
      {"no wraps", {}, {}, {}, {{2, 22}}},
      {"the sending account's only other device reached before", {11, 12}, {22}, {11, 12}, {}},
  };
  for (const Case& c : cases) {
    std::vector<ID16> wrapped;
    for (uint8_t d : c.wrapped) wrapped.push_back(Id(d));
    std::set<ID16> filed;
    for (uint8_t d : c.filed_before) filed.insert(Id(d));
    std::vector<ID16> file_to;
    for (uint8_t d : c.file_to) file_to.push_back(Id(d));
    std::vector<wire::MissingDevice> missing;
    for (auto [u, d] : c.missing) missing.push_back({Id(u), Id(d)});

    const DeliveryPlan plan = PlanDelivery(st_, sender_, wrapped, filed);
    EXPECT_THAT(plan.file_to, ElementsAreArray(file_to)) << c.name;
    EXPECT_THAT(plan.missing, ElementsAreArray(missing)) << c.name;
  }
}

TEST_F(DeliveryPlanTest, ReportsAtMostOneEnvelopesWorthOfDevices) {
  User& big = st_.users[Id(1)];
  for (int i = 0; i < 300; ++i) {
    ID16 id{0xEE, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
    st_.devices[id] = Device{.id = id, .user = Id(1)};
    big.devices.push_back(id);
  }
  const std::vector<ID16> wrapped{Id(11)};
  const DeliveryPlan plan = PlanDelivery(st_, sender_, wrapped, {});
  EXPECT_EQ(plan.missing.size(), wire::kMaxMissingDevices);
  EXPECT_EQ(plan.missing.front().DeviceID, Id(12));
}

}  // namespace
}  // namespace norvalet::testserver

#include <gtest/gtest.h>

#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "core/base/codec.h"
#include "core/session/client.h"
#include "core/session/moments.h"
#include "core/session/moments_test_util.h"
#include "core/session/session_test_util.h"

namespace norvalet::session {
namespace {

using testing::SessionEnv;
using testing::TestContext;

std::optional<store::MomentEpochKey> StoredOwnEpoch(testing::Device& d, int64_t epoch) {
  auto key = d.client->Store().moments().MomentEpochKey(TestContext(), d.user(), epoch);
  return key ? *key : std::nullopt;
}

TEST(MomentsEpochKeys, TheFirstUseMakesEpochOneAndARotationTheNext) {
  SessionEnv env;
  auto dev = env.NewAccount("epochs");
  const Context ctx = TestContext();
  auto first = dev->client->moments().CurrentMomentsEpoch(ctx);
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  EXPECT_EQ(first->epoch_id, 1);
  EXPECT_EQ(first->owner_user_id, dev->user());
  auto again = dev->client->moments().CurrentMomentsEpoch(ctx);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->mek, first->mek);

  auto rotated = dev->client->moments().RotateMomentsEpoch(ctx);
  ASSERT_TRUE(rotated.has_value()) << rotated.error().Text();
  EXPECT_EQ(rotated->epoch_id, 2u);
  EXPECT_TRUE(rotated->distribution.has_value());
  ASSERT_TRUE(StoredOwnEpoch(*dev, 1).has_value());
  ASSERT_TRUE(StoredOwnEpoch(*dev, 2).has_value());
  EXPECT_NE(StoredOwnEpoch(*dev, 2)->mek, first->mek);
  auto current = dev->client->moments().CurrentMomentsEpoch(ctx);
  ASSERT_TRUE(current.has_value());
  EXPECT_EQ(current->epoch_id, 2);
}

TEST(MomentsEpochKeys, ARotationOnAFreshAccountYieldsTwo) {
  SessionEnv env;
  auto dev = env.NewAccount("fresh");
  auto rotated = dev->client->moments().RotateMomentsEpoch(TestContext());
  ASSERT_TRUE(rotated.has_value()) << rotated.error().Text();
  EXPECT_EQ(rotated->epoch_id, 2u);
  EXPECT_TRUE(StoredOwnEpoch(*dev, 1).has_value());
}

TEST(MomentsEpochKeys, CallersAtTheSameMomentShareOneKeyPerEpoch) {
  SessionEnv env;
  auto dev = env.NewAccount("racers");
  constexpr int kCallers = 4;
  std::barrier start(kCallers);

  std::vector<Result<store::MomentEpochKey>> current(kCallers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCallers; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      current[i] = dev->client->moments().CurrentMomentsEpoch(TestContext());
    });
  }
  for (std::thread& t : threads) t.join();
  const auto stored = StoredOwnEpoch(*dev, 1);
  ASSERT_TRUE(stored.has_value());
  for (const auto& c : current) {
    ASSERT_TRUE(c.has_value()) << c.error().Text();
    EXPECT_EQ(c->epoch_id, 1);
    EXPECT_EQ(c->mek, stored->mek);
  }

  // Rotations at the same moment each make their own next epoch.
  std::vector<Result<Moments::Rotation>> rotated(kCallers);
  threads.clear();
  for (int i = 0; i < kCallers; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      rotated[i] = dev->client->moments().RotateMomentsEpoch(TestContext());
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<uint32_t> epochs;
  for (const auto& r : rotated) {
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    epochs.insert(r->epoch_id);
  }
  EXPECT_EQ(epochs, (std::set<uint32_t>{2, 3, 4, 5}));
}

TEST(MomentsEpochKeys, DistributionNeedsEpochsThatExist) {
  SessionEnv env;
  auto dev = env.NewAccount("nothing");
  const Context ctx = TestContext();
  Status empty = dev->client->moments().DistributeMomentsKey(ctx, {});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().Text(), "session: 没有要分发的纪元");

  const int64_t missing[] = {4};
  Status absent = dev->client->moments().DistributeMomentsKey(ctx, missing);
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error().Text(), "session: 纪元 4 不存在");
}

TEST(MomentsEpochKeys, EveryContactIsTriedAndTheFailedOneNamed) {
  SessionEnv env;
  auto alice = env.NewAccount("alice");
  auto bob = env.NewAccount("bob");
  auto carol = env.NewAccount("carol");
  ASSERT_TRUE(testing::Befriend(*alice, *bob));
  ASSERT_TRUE(testing::Befriend(*alice, *carol));
  const ID16 ghost = testing::PinGhostContact(*alice, "ghost");
  const Context ctx = TestContext();
  ASSERT_TRUE(alice->client->moments().CurrentMomentsEpoch(ctx).has_value());

  const int64_t epochs[] = {1};
  Status sent = alice->client->moments().DistributeMomentsKey(ctx, epochs);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().Text(), "session: 1 个好友没收到朋友圈密钥: [" + HexEncode(ghost) + "]");
  for (const ID16& user : {bob->user(), carol->user(), ghost}) {
    auto granted = alice->client->Store().moments().HasMomentKeyGrant(ctx, alice->user(), 1, user);
    ASSERT_TRUE(granted.has_value());
    EXPECT_EQ(*granted, user != ghost);
  }
}

}  // namespace
}  // namespace norvalet::session

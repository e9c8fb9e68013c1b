#include "recognizer/runtime/activation_pool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <thread>

namespace tavix::detail {
namespace {

// Each case runs on a fresh thread so that it starts from an empty pool.
template <typename Fn>
void OnFreshThread(Fn fn) {
  std::thread t(fn);
  t.join();
}

std::vector<float> Sized(size_t n) {
  std::vector<float> v;
  v.reserve(n);
  v.resize(n);
  return v;
}

TEST(ActivationPool, KeepsOnlyBuffersInRange) {
  OnFreshThread([] {
    auto tiny = Sized(1000);
    ActivationPool::Release(tiny);
    EXPECT_EQ(tiny.size(), 1000u);  // not kept: the owner frees it

    auto kept = Sized(5000);
    kept[17] = 42.0f;
    const float* storage = kept.data();
    ActivationPool::Release(kept);
    EXPECT_TRUE(kept.empty());
    auto again = ActivationPool::Acquire(5000);
    EXPECT_EQ(again.data(), storage);
    EXPECT_EQ(again[17], 42.0f);  // reused as it was left, never cleared
  });
}

TEST(ActivationPool, NinthBufferEvictsTheLargest) {
  OnFreshThread([] {
    for (size_t i = 0; i < 8; ++i) {
      auto b = Sized(5000 + i * 1000);
      ActivationPool::Release(b);
    }
    auto ninth = Sized(4500);
    ActivationPool::Release(ninth);
    // Had the largest (12000) stayed, it would be the best fit for 11500.
    auto probe = ActivationPool::Acquire(11500);
    EXPECT_EQ(probe.capacity(), 11500u);
    auto best_fit = ActivationPool::Acquire(4200);
    EXPECT_EQ(best_fit.capacity(), 4500u);
  });
}

TEST(ActivationPool, BudgetParsing) {
  struct Case {
    const char* value;
    size_t floats;
  };
  const Case cases[] = {
      {nullptr, 8 * 262144u},
      {"", 8 * 262144u},
      {"abc", 8 * 262144u},
      {"8x", 8 * 262144u},
      {"1", 262144u},
      {"0", 0u},
      {"16", 16 * 262144u},
      {"70368744177663", static_cast<size_t>(70368744177663ull * 262144ull)},
      {"70368744177664", 8 * 262144u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ActivationPoolBudgetFloats(c.value), c.floats) << (c.value ? c.value : "null");
  }
}

TEST(ActivationPool, BudgetOfOneMegabyteRefusesLargerBuffers) {
  OnFreshThread([] {
    setenv("DIRUV_ACTIVATION_POOL_MAX_MB", "1", 1);
    auto b = Sized(300000);
    ActivationPool::Release(b);
    unsetenv("DIRUV_ACTIVATION_POOL_MAX_MB");
    EXPECT_EQ(b.size(), 300000u);
  });
}

TEST(ActivationPool, LargeSlot) {
  OnFreshThread([] {
    auto big = Sized(4500000);
    ActivationPool::Release(big);
    EXPECT_TRUE(big.empty());
    auto bigger = Sized(5000000);
    const float* bigger_storage = bigger.data();
    ActivationPool::Release(bigger);
    EXPECT_TRUE(bigger.empty());  // replaced the kept one
    auto smaller = Sized(4200000);
    ActivationPool::Release(smaller);
    EXPECT_EQ(smaller.size(), 4200000u);  // a larger one is already kept

    auto got = ActivationPool::Acquire(4500000);
    EXPECT_EQ(got.data(), bigger_storage);
    EXPECT_EQ(got.size(), 4500000u);
  });
}

TEST(ActivationPool, AcquireZero) {
  OnFreshThread([] {
    EXPECT_TRUE(ActivationPool::Acquire(0).empty());
    auto a = Sized(9000);
    auto b = Sized(5000);
    ActivationPool::Release(a);
    ActivationPool::Release(b);
    auto got = ActivationPool::Acquire(0);
    EXPECT_EQ(got.size(), 0u);
    EXPECT_EQ(got.capacity(), 5000u);
  });
}

// The switch is read once per process, so it is tested in a child started with it set.
TEST(ActivationPool, DisabledSwitchKeepsNothing) {
  if (std::getenv("DIRUV_DISABLE_ACTIVATION_POOL") != nullptr) {
    auto b = Sized(5000);
    ActivationPool::Release(b);
    EXPECT_EQ(b.size(), 5000u);
    auto big = Sized(5000000);
    ActivationPool::Release(big);
    EXPECT_EQ(big.size(), 5000000u);
    EXPECT_EQ(ActivationPool::Acquire(7).capacity(), 7u);
    return;
  }
  char self[PATH_MAX] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::string command = std::string("DIRUV_DISABLE_ACTIVATION_POOL= '") + self +
                              "' --gtest_filter=ActivationPool.DisabledSwitchKeepsNothing"
                              " >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(ResizeUninitialized, GrowsToExactCapacity) {
  std::vector<float> v = {1.0f, 2.0f};
  ResizeUninitialized(v, 10);
  EXPECT_EQ(v.size(), 10u);
  EXPECT_EQ(v.capacity(), 10u);
  EXPECT_EQ(v[1], 2.0f);
  ResizeUninitialized(v, 3);
  EXPECT_EQ(v.size(), 3u);
  EXPECT_EQ(v.capacity(), 10u);
}

// Growing within the capacity writes nothing: a buffer the pool hands out again at a larger
// size shows what was left there, where a standard resize would have cleared the new tail.
TEST(ResizeUninitialized, GrowingWithinTheCapacityWritesNothing) {
  std::vector<float> v(64, 7.0f);
  const float* storage = v.data();
  ResizeUninitialized(v, 4);
  ResizeUninitialized(v, 64);
  ASSERT_EQ(v.data(), storage);
  EXPECT_EQ(v.size(), 64u);
  EXPECT_EQ(v[63], 7.0f);
  v.push_back(1.0f);  // the vector stays whole for its own operations
  EXPECT_EQ(v.size(), 65u);
  EXPECT_EQ(v[64], 1.0f);
  EXPECT_EQ(v[0], 7.0f);
}

}  // namespace
}  // namespace tavix::detail

/*
 * Exercises the buffer recycler with hand-filled free lists, then the padding and size checks of
 * the tensor built on it. Buffers are told apart by fill value and capacities are compared
 * exactly, so the tests count on a vector built with n elements having capacity n.
 */
#include "recognizer/lite/runtime/lite_scratch.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "recognizer/lite/runtime/lite_tensor.h"

namespace tavix::vesk {
namespace {

std::vector<float> WithCapacity(size_t capacity, float fill) {
  std::vector<float> v(capacity, fill);
  return v;
}

TEST(LiteScratchTest, BestFitFirstOfEqualAndOrderKept) {
  LiteFreeList list;
  list.push_back(WithCapacity(6000, 6));
  list.push_back(WithCapacity(5000, 1));
  list.push_back(WithCapacity(5000, 2));
  LiteScratchScope scope(&list);
  std::vector<float> got = LiteScratchAllocator::Acquire(5000, false);
  EXPECT_EQ(got.capacity(), 5000u);
  EXPECT_EQ(got[0], 1);  // not zeroed: the old contents stay
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0][0], 6);
  EXPECT_EQ(list[1][0], 2);
  std::vector<float> zeroed = LiteScratchAllocator::Acquire(4000, true);
  EXPECT_EQ(zeroed.capacity(), 5000u);
  EXPECT_EQ(zeroed[3999], 0);
  // Whole capacities are counted, not requested sizes: 5000 + 5000 floats, although the second
  // request was for 4000.
  EXPECT_EQ(LiteScratchAllocator::live_bytes(), 10000 * 4);
}

TEST(LiteScratchTest, OnlyBuffersAbove4096FloatsAreKept) {
  LiteFreeList list;
  {
    LiteScratchScope scope(&list);
    // These buffers bypass Acquire, so the live count is already 0 when they are released.
    std::vector<float> small = WithCapacity(4096, 0);
    std::vector<float> large = WithCapacity(4097, 0);
    LiteScratchAllocator::Release(small);
    LiteScratchAllocator::Release(large);
    EXPECT_TRUE(large.empty());
    EXPECT_EQ(LiteScratchAllocator::live_bytes(), 0);  // never below zero
  }
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].capacity(), 4097u);
  // Outside a scope a release keeps nothing.
  std::vector<float> outside = WithCapacity(10000, 0);
  LiteScratchAllocator::Release(outside);
  EXPECT_EQ(list.size(), 1u);
}

TEST(LiteScratchTest, ScopeEndTrimsToTheBudget) {
  const size_t mib = (1u << 20) / sizeof(float);
  LiteFreeList list;
  {
    LiteScratchScope scope(&list);
    std::vector<float> peak = LiteScratchAllocator::Acquire(10 * mib, false);
    LiteScratchAllocator::Release(peak);
    // Swaps in buffers the counters have not seen, so the peak stays at 10 MiB and the budget is
    // the 64 MiB floor. Sorted by size, 40 fits and 40 + 30 = 70 does not, so 30 and 20 both go.
    list.clear();
    list.push_back(WithCapacity(20 * mib, 0));
    list.push_back(WithCapacity(40 * mib, 0));
    list.push_back(WithCapacity(30 * mib, 0));
    EXPECT_EQ(LiteScratchAllocator::peak_bytes(), 10 << 20);
  }
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].capacity(), 40 * mib);
}

TEST(LiteTensorTest, PaddedChannelsAndLayout) {
  struct Case {
    int c, block, cp;
  };
  const Case cases[] = {{1, 2, 2},    {2, 2, 2},  {3, 16, 16}, {16, 16, 16},
                        {17, 16, 32}, {0, 32, 0}, {33, 32, 64}};
  for (const Case& c : cases) {
    LiteTensor t(c.c, 2, 3, c.block, true);
    EXPECT_EQ(t.padded_channels, c.cp) << c.c << " " << c.block;
    EXPECT_EQ(t.data.size(), static_cast<size_t>(6 * c.cp));
  }
  LiteTensor t(3, 2, 3, 4, true);
  // Three channels in blocks of 4 give a stride of 4, so pixel (1, 2), the sixth, starts at float
  // 20.
  EXPECT_EQ(t.at(1, 2) - t.data.data(), (1 * 3 + 2) * 4);
  EXPECT_THROW(LiteTensor(-1, 1, 1, 2, true), std::invalid_argument);
  EXPECT_THROW(LiteTensor(1, 1, 1, 0, true), std::invalid_argument);
  // H x W is 2^60 and still fits in a 64-bit size_t; multiplying by the channels overflows.
  EXPECT_THROW(LiteTensor(1 << 30, 1 << 30, 1 << 30, 32, false), std::invalid_argument);
}

}  // namespace
}  // namespace tavix::vesk

/*
 * Checks BoundedQueue from both ends: what Offer drops or refuses when the queue is full or
 * closed, and what ends a blocked Pop. The blocking tests run Pop on a second thread and join it
 * before reading the result, so the result needs no lock. They do not control whether the consumer
 * is already waiting when the main thread acts; the outcome must be the same either way.
 */
#include "core/base/queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace norvalet {
namespace {

std::vector<int> Drain(BoundedQueue<int>& q) {
  std::vector<int> out;
  while (auto v = q.TryPop()) out.push_back(*v);
  return out;
}

TEST(BoundedQueueTest, FullQueueDropsByPolicy) {
  BoundedQueue<int> oldest(3, DropPolicy::kDropOldest);
  // Every offer succeeds even though the queue holds 3: offer 4 drops 1 and offer 5 drops 2,
  // leaving 3, 4, 5.
  for (int i = 1; i <= 5; ++i) EXPECT_TRUE(oldest.Offer(i));
  EXPECT_EQ(oldest.size(), 3u);
  EXPECT_EQ(oldest.dropped(), 2u);
  EXPECT_EQ(Drain(oldest), (std::vector<int>{3, 4, 5}));

  BoundedQueue<int> newest(2, DropPolicy::kDropNewest);
  EXPECT_TRUE(newest.Offer(1));
  EXPECT_TRUE(newest.Offer(2));
  EXPECT_FALSE(newest.Offer(3));
  EXPECT_EQ(newest.dropped(), 1u);
  EXPECT_EQ(Drain(newest), (std::vector<int>{1, 2}));
  EXPECT_TRUE(newest.Offer(4));
  EXPECT_EQ(Drain(newest), (std::vector<int>{4}));

  // With no room at all, even kDropOldest refuses, as there is no oldest entry to remove.
  BoundedQueue<int> none(0, DropPolicy::kDropOldest);
  EXPECT_FALSE(none.Offer(1));
  EXPECT_EQ(none.TryPop(), std::nullopt);
}

TEST(BoundedQueueTest, HoldsMoveOnlyValues) {
  BoundedQueue<std::unique_ptr<int>> q(1, DropPolicy::kDropOldest);
  EXPECT_TRUE(q.Offer(std::make_unique<int>(1)));
  EXPECT_TRUE(q.Offer(std::make_unique<int>(2)));
  auto v = q.Pop(Context::Background());
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(**v, 2);
}

TEST(BoundedQueueTest, PopEndsWithItsContext) {
  BoundedQueue<int> q(4, DropPolicy::kDropOldest);
  auto [done, cancel_done] = WithCancel(Context::Background());
  cancel_done();
  EXPECT_EQ(q.Pop(done), std::nullopt);

  auto [ctx, cancel] = WithCancel(Context::Background());
  // Starts non-empty so that nullopt afterwards proves Pop returned it.
  std::optional<int> got = 42;
  std::thread consumer([&, ctx = ctx] { got = q.Pop(ctx); });
  cancel();
  consumer.join();
  EXPECT_EQ(got, std::nullopt);
}

TEST(BoundedQueueTest, PopWaitsForAProducer) {
  BoundedQueue<int> q(4, DropPolicy::kDropNewest);
  std::optional<int> got;
  std::thread consumer([&] { got = q.Pop(Context::Background()); });
  EXPECT_TRUE(q.Offer(7));
  consumer.join();
  EXPECT_EQ(got, 7);
}

TEST(BoundedQueueTest, CloseRefusesOffersWakesWaitersAndKeepsQueuedEntries) {
  BoundedQueue<int> q(4, DropPolicy::kDropOldest);
  std::optional<int> blocked = 42;
  std::thread consumer([&] { blocked = q.Pop(Context::Background()); });
  q.Close();
  consumer.join();
  EXPECT_EQ(blocked, std::nullopt);

  BoundedQueue<int> q2(4, DropPolicy::kDropOldest);
  EXPECT_TRUE(q2.Offer(1));
  q2.Close();
  EXPECT_FALSE(q2.Offer(2));
  // Close stops offers only: the queued entry comes out first, and nullopt follows once the queue
  // is empty.
  EXPECT_EQ(q2.Pop(Context::Background()), 1);
  EXPECT_EQ(q2.Pop(Context::Background()), std::nullopt);
}

}  // namespace
}  // namespace norvalet

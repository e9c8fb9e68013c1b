/*
 * Exercises both queues through a real store: replacement against refusal of a repeated ID, paging
 * order, removal, damaged rows and a locked store. The paging test runs one body over a small
 * table of callables, one row per queue, so both must behave alike there. Pages are compared as
 * lists of the small seed numbers from which the message IDs were built. The other tests call the
 * outbox methods directly, because they check where the queues differ or fail.
 */
#include "core/store/outbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/store/store_test_util.h"

namespace norvalet::store {
namespace {

using ::testing::ElementsAre;
using testing::TestID;

// Attempts stay 0 and both optionals stay empty unless a test sets them; the replacement test
// relies on this to see old values cleared.
store::Outbox Entry(uint8_t seed, int64_t created_at, Bytes envelope = {1, 2, 3}) {
  store::Outbox e;
  e.msg_id = TestID(seed);
  e.conv_id = TestID(100);
  e.envelope = std::move(envelope);
  e.created_at = created_at;
  return e;
}

class OutboxTest : public testing::StoreTest {
 protected:
  using Pager = std::function<Result<std::vector<store::Outbox>>(int64_t, const ID16&, int)>;

  // Both queues, so every paging case runs on each.
  struct Queue {
    const char* name;
    std::function<Status(const store::Outbox&)> enqueue;
    Pager page;
    std::function<Status(const ID16&)> remove;
  };
  // The lambdas use the fixture through the captured this pointer, so a Queue must not outlive the
  // test that asked for it.
  std::vector<Queue> Queues() {
    return {
        {"outbox", [&](const store::Outbox& e) { return store().outbox().EnqueueOutbox(ctx_, e); },
         [&](int64_t t, const ID16& id, int n) {
           return store().outbox().PendingOutboxAfter(ctx_, t, id, n);
         },
         [&](const ID16& id) { return store().outbox().RemoveOutbox(ctx_, id); }},
        {"controlOutbox",
         [&](const store::Outbox& e) { return store().outbox().EnqueueControlOutbox(ctx_, e); },
         [&](int64_t t, const ID16& id, int n) {
           return store().outbox().PendingControlOutboxAfter(ctx_, t, id, n);
         },
         [&](const ID16& id) { return store().outbox().RemoveControlOutbox(ctx_, id); }},
    };
  }

  static std::vector<uint8_t> Seeds(const Result<std::vector<store::Outbox>>& page) {
    // A failed page is recorded here and then yields an empty list, so a caller expecting no
    // entries still fails. ASSERT_TRUE cannot be used, as it needs a function returning void.
    EXPECT_TRUE(page) << page.error().Text();
    std::vector<uint8_t> out;
    if (page) {
      // The seed is read from the upper half of the first ID byte: 0x30 is 48, and 48 / 16 gives
      // 3. Seeds above 15 could not be told apart this way.
      for (const store::Outbox& e : *page) out.push_back(static_cast<uint8_t>(e.msg_id[0] / 16));
    }
    return out;
  }
};

TEST_F(OutboxTest, EnqueueReplacesEveryColumn) {
  store::Outbox first = Entry(1, 10, {1});
  first.attempts = 2;
  first.last_attempt_at = 9;
  first.last_error = "timeout";
  ASSERT_TRUE(store().outbox().EnqueueOutbox(ctx_, first));

  // Leaves attempts, last attempt and last error at their defaults, so the checks below show that
  // replacing also clears columns and does not merge them.
  store::Outbox second = Entry(1, 20, {4, 5});
  second.conv_id = TestID(101);
  ASSERT_TRUE(store().outbox().EnqueueOutbox(ctx_, second));

  auto got = store().outbox().Outbox(ctx_, TestID(1));
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->conv_id, TestID(101));
  EXPECT_EQ((*got)->envelope, (Bytes{4, 5}));
  EXPECT_EQ((*got)->created_at, 20);
  EXPECT_EQ((*got)->attempts, 0);
  EXPECT_FALSE((*got)->last_attempt_at.has_value());
  EXPECT_FALSE((*got)->last_error.has_value());
  // The page must list the ID once, at its new creation time, which shows that the second enqueue
  // added no row.
  EXPECT_THAT(Seeds(store().outbox().PendingOutboxAfter(ctx_, 0, ID16{}, 10)), ElementsAre(1));
}

TEST_F(OutboxTest, ControlEntriesAreNeverReplaced) {
  store::Outbox first = Entry(1, 10, {1});
  first.attempts = 5;
  first.last_attempt_at = 3;
  first.last_error = "ignored";
  ASSERT_TRUE(store().outbox().EnqueueControlOutbox(ctx_, first));
  // Time and envelope differ from the first entry, so the values read back tell which of the two
  // survived.
  EXPECT_FALSE(store().outbox().EnqueueControlOutbox(ctx_, Entry(1, 20, {2})));

  auto page = store().outbox().PendingControlOutboxAfter(ctx_, 0, ID16{}, 10);
  ASSERT_TRUE(page) << page.error().Text();
  ASSERT_EQ(page->size(), 1u);
  const store::Outbox& e = page->front();
  EXPECT_EQ(e.envelope, (Bytes{1}));
  EXPECT_EQ(e.created_at, 10);
  // The 5 attempts set above never reached the table; 0 is what the column holds when the insert
  // does not name it.
  EXPECT_EQ(e.attempts, 0);
  EXPECT_FALSE(e.last_attempt_at.has_value());
  EXPECT_FALSE(e.last_error.has_value());

  // The single-entry read looks in the chat outbox only.
  auto only_control = store().outbox().Outbox(ctx_, TestID(1));
  ASSERT_TRUE(only_control);
  EXPECT_FALSE(only_control->has_value());
}

TEST_F(OutboxTest, PagesOnCreationTimeThenId) {
  for (Queue& q : Queues()) {
    SCOPED_TRACE(q.name);
    // Entry 3 and 4 share a creation time with 2; enqueued out of order.
    for (auto [seed, t] : {std::pair{4, 20}, {1, 10}, {3, 20}, {5, 30}, {2, 20}}) {
      ASSERT_TRUE(q.enqueue(Entry(static_cast<uint8_t>(seed), t)));
    }
    EXPECT_THAT(Seeds(q.page(0, ID16{}, 100)), ElementsAre(1, 2, 3, 4, 5));
    // The cursor sits inside the group created at 20: entry 2 itself is left out, while 3 and 4
    // follow by ID.
    EXPECT_THAT(Seeds(q.page(20, TestID(2), 100)), ElementsAre(3, 4, 5));
    EXPECT_THAT(Seeds(q.page(20, TestID(4), 100)), ElementsAre(5));
    EXPECT_THAT(Seeds(q.page(30, TestID(5), 100)), ElementsAre());
    EXPECT_THAT(Seeds(q.page(0, ID16{}, 0)), ElementsAre());

    // The session's walk: pages of two, removing what it sent, enqueueing a later entry midway.
    std::vector<uint8_t> walked;
    // The walk reads 1 and 2, then 3 and 4, then 5 and 6, and stops at the fourth, empty page.
    int64_t t = 0;
    ID16 id{};
    for (;;) {
      auto page = q.page(t, id, 2);
      ASSERT_TRUE(page);
      if (page->empty()) break;
      for (const store::Outbox& e : *page) {
        walked.push_back(static_cast<uint8_t>(e.msg_id[0] / 16));
        // Removing rows does not disturb the walk, because the cursor is a pair of values and not
        // a row count; skipping by count would pass over entries 3 and 4 here.
        ASSERT_TRUE(q.remove(e.msg_id));
      }
      // True once only, after the first page, since the list grows to 2, 4 and 6. Entry 6 at time
      // 40 lies after the cursor and must still be reached.
      if (walked.size() == 2) {
        ASSERT_TRUE(q.enqueue(Entry(6, 40)));
      }
      // The page holds its own copies, so its last entry can still supply the cursor after its row
      // is gone.
      t = page->back().created_at;
      id = page->back().msg_id;
    }
    EXPECT_THAT(walked, ElementsAre(1, 2, 3, 4, 5, 6));
    EXPECT_THAT(Seeds(q.page(0, ID16{}, 100)), ElementsAre());
  }
}

TEST_F(OutboxTest, RemovingIsPerQueueAndMissingIsFine) {
  // The same message ID goes into both queues, so a removal that touched the wrong table would
  // show in the pages below.
  ASSERT_TRUE(store().outbox().EnqueueOutbox(ctx_, Entry(1, 1)));
  ASSERT_TRUE(store().outbox().EnqueueControlOutbox(ctx_, Entry(1, 1)));
  EXPECT_TRUE(store().outbox().RemoveOutbox(ctx_, TestID(9)));
  EXPECT_TRUE(store().outbox().RemoveControlOutbox(ctx_, TestID(9)));

  ASSERT_TRUE(store().outbox().RemoveOutbox(ctx_, TestID(1)));
  EXPECT_THAT(Seeds(store().outbox().PendingOutboxAfter(ctx_, 0, ID16{}, 10)), ElementsAre());
  EXPECT_THAT(Seeds(store().outbox().PendingControlOutboxAfter(ctx_, 0, ID16{}, 10)),
              ElementsAre(1));
  ASSERT_TRUE(store().outbox().RemoveControlOutbox(ctx_, TestID(1)));
  EXPECT_THAT(Seeds(store().outbox().PendingControlOutboxAfter(ctx_, 0, ID16{}, 10)),
              ElementsAre());
}

TEST_F(OutboxTest, MalformedIdsEndTheRead) {
  ASSERT_TRUE(store().outbox().EnqueueOutbox(ctx_, Entry(1, 1)));
  ASSERT_TRUE(store().outbox().EnqueueOutbox(ctx_, Entry(2, 2)));
  // The outbox methods take ID16 values, so the two-byte ID is planted with plain SQL. The message
  // ID stays intact, which lets the single-entry read still find the row.
  auto st = store().Write(ctx_, [&](SqlConnection& c) {
    return c.Exec("UPDATE outbox SET convID = X'0102' WHERE msgID = ?", TestID(2));
  });
  ASSERT_TRUE(st);
  auto page = store().outbox().PendingOutboxAfter(ctx_, 0, ID16{}, 10);
  // Entry 1 is sound and comes first, yet it is not returned: the bad second row fails the page as
  // a whole.
  ASSERT_FALSE(page);
  // The number ending the message is the length found, two bytes.
  EXPECT_EQ(page.error().Text(), "记录里的 ID 长度异常: 2");
  auto one = store().outbox().Outbox(ctx_, TestID(2));
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().Text(), "记录里的 ID 长度异常: 2");
}

TEST_F(OutboxTest, LockedStoreRefusesEveryOperation) {
  // Two writes and two reads follow, so refusal is checked on both ways into the database.
  ASSERT_TRUE(store().Lock());
  EXPECT_TRUE(store().outbox().EnqueueOutbox(ctx_, Entry(1, 1)).error().Is(kErrLocked));
  EXPECT_TRUE(store().outbox().EnqueueControlOutbox(ctx_, Entry(1, 1)).error().Is(kErrLocked));
  EXPECT_TRUE(store().outbox().PendingOutboxAfter(ctx_, 0, ID16{}, 1).error().Is(kErrLocked));
  EXPECT_TRUE(store().outbox().Outbox(ctx_, TestID(1)).error().Is(kErrLocked));
}

}  // namespace
}  // namespace norvalet::store

/*
 * Checks the queue's rules for dropping, waiting and ending by comparing short event names with
 * the expected contents. The table test fills a queue from one thread through Offer; the other two
 * start a producer that calls Push on a full queue, then let it finish by a pop, a cancel or a
 * close. Frames are numbered through Pending, so a lost or reordered entry shows up in the names.
 */
#include "core/transport/conn_events.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "testing/support/wait.h"

namespace norvalet::transport {
namespace {

using testsupport::Eventually;

ConnEvent Frame(int64_t n) {
  wire::Inbound in;
  in.Type = wire::kFrameBacklog;
  in.Pending = n;
  return ConnEvent{.Kind = ConnEventKind::kInbound, .Inbound = in};
}
ConnEvent StateEvent(ConnState s) { return ConnEvent{.Kind = ConnEventKind::kState, .State = s}; }
ConnEvent ErrorEvent(std::string text) {
  return ConnEvent{.Kind = ConnEventKind::kError, .Err = std::move(text)};
}

// A short name per event, so a case reads as the queue's contents.
std::string Name(const ConnEvent& e) {
  switch (e.Kind) {
    case ConnEventKind::kInbound:
      return "f" + std::to_string(e.Inbound->Pending);
    case ConnEventKind::kError:
      return "e:" + e.Err;
    case ConnEventKind::kAuthFailed:
      return "auth";
    case ConnEventKind::kState:
      return std::string(String(e.State));
  }
  return "?";
}

// Empties the queue without waiting, since TryPop answers nullopt at once when nothing is left,
// and it works after Close as well.
std::vector<std::string> Drain(ConnEventQueue& q) {
  std::vector<std::string> out;
  while (auto e = q.TryPop()) out.push_back(Name(*e));
  return out;
}

TEST(ConnEventQueue, DataIsNeverDroppedAndOnlySupersededEventsMakeWay) {
  struct Case {
    const char* name;
    std::vector<ConnEvent> offered;  // to a queue of capacity 2
    std::vector<std::string> want;
    uint64_t dropped;
  };
  // In the second case the queue is full with e:a and f1 when e:b arrives, so e:a is erased, e:b
  // goes to the back and the count is 1. In the last case nothing queued is droppable, so the
  // queue grows to five entries and the count stays 0.
  const Case cases[] = {
      {"room for all", {StateEvent(ConnState::kConnecting), Frame(1)}, {"connecting", "f1"}, 0},
      {"an error makes way for a newer error",
       {ErrorEvent("a"), Frame(1), ErrorEvent("b")},
       {"f1", "e:b"},
       1},
      {"an error is dropped rather than a state change or a frame",
       {StateEvent(ConnState::kConnecting), Frame(1), ErrorEvent("a")},
       {"connecting", "f1"},
       1},
      {"a state change makes way for the oldest droppable event",
       {ErrorEvent("a"), StateEvent(ConnState::kConnecting),
        StateEvent(ConnState::kWaitingToReconnect)},
       {"connecting", "waitingToReconnect"},
       1},
      {"the latest state change stays beyond the capacity when frames fill it",
       {Frame(1), Frame(2), StateEvent(ConnState::kWaitingToReconnect),
        StateEvent(ConnState::kConnecting)},
       {"f1", "f2", "connecting"},
       1},
      {"connected and frames are taken beyond the capacity, never dropped",
       {Frame(1), Frame(2), StateEvent(ConnState::kConnected), Frame(3),
        StateEvent(ConnState::kStopped)},
       {"f1", "f2", "connected", "f3", "stopped"},
       0},
  };
  for (const Case& c : cases) {
    ConnEventQueue q(2);
    // The result is ignored because the contents and the count already show what was dropped.
    for (const ConnEvent& e : c.offered) (void)q.Offer(e);
    EXPECT_EQ(q.dropped(), c.dropped) << c.name;
    EXPECT_EQ(Drain(q), c.want) << c.name;
  }
}

TEST(ConnEventQueue, APushWaitsForRoomAndKeepsTheOrder) {
  ConnEventQueue q(2);
  ConnEvent first = Frame(1), second = Frame(2), third = Frame(3);
  ASSERT_TRUE(q.TryPush(first));
  ASSERT_TRUE(q.TryPush(second));
  EXPECT_FALSE(q.TryPush(third));
  EXPECT_EQ(Name(third), "f3");  // still the caller's

  std::atomic<bool> pushed{false};
  // third is copied into Push. The size stays 2 whether or not the thread has started, because
  // Push adds nothing to a full queue.
  std::thread producer([&] { pushed = q.Push(third, Context::Background()); });
  // Full: the producer waits.
  EXPECT_EQ(q.size(), 2u);
  auto e = q.Pop(Context::Background());
  ASSERT_TRUE(e);
  EXPECT_EQ(Name(*e), "f1");
  // pushed is stored by the other thread after Push returns, so the check polls for it.
  EXPECT_TRUE(Eventually([&] { return pushed.load(); }));
  producer.join();
  EXPECT_EQ(Drain(q), (std::vector<std::string>{"f2", "f3"}));
}

TEST(ConnEventQueue, APushEndsWithItsContextOrTheQueue) {
  for (const bool close : {false, true}) {
    ConnEventQueue q(1);
    ConnEvent first = Frame(1);
    ASSERT_TRUE(q.TryPush(first));
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::atomic<int> result{-1};
    // The cancel or close may come before the thread reaches Push or while it waits; f1 keeps the
    // queue full, so the answer is false either way.
    std::thread producer([&, ctx = ctx] { result = q.Push(Frame(2), ctx) ? 1 : 0; });
    if (close) {
      q.Close();
    } else {
      cancel();
    }
    producer.join();
    EXPECT_EQ(result, 0) << close;
    EXPECT_EQ(Drain(q), (std::vector<std::string>{"f1"})) << close;
    cancel();
  }
}

}  // namespace
}  // namespace norvalet::transport

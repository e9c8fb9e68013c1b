// The real programs under load and faults: two norvalet-core processes and norvalet-testserver
// over TLS, driven through the JSON-lines link with many requests in flight. Nothing may be
// dropped between the socket and the session, nothing may wait for a later reconnect, and a
// burst of reads must not run the core out of files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/cmd/load_peer_test_util.h"
#include "testing/support/child.h"
#include "testing/support/temp_dir.h"
#include "testing/support/tree_paths.h"
#include "testing/support/wait.h"

namespace norvalet::cmd::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const kCore = NORVALET_CORE_PROGRAM;
const char* const kTestServer = NORVALET_TESTSERVER_PROGRAM;

// Every wait of these cases. A 2,000-text backlog takes about 25 s on a quiet machine and was seen
// past 120 s beside seven other builds; one stalled wait must still end inside the test's own
// 600 s limit, so a hang fails here with its message rather than as a time-out.
constexpr auto kLong = 300s;

// The result of a call that must succeed.
Json Ok(LoadPeer& peer, std::string_view method, const Json& params = Json::object()) {
  auto res = CallOk(peer, method, params);
  if (!res) {
    ADD_FAILURE() << res.error();
    return Json::object();
  }
  return *res;
}

using Core = LoadCore;

class CoreLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto rig = LoadRig::Start(kCore, kTestServer, root_.path());
    ASSERT_TRUE(rig.has_value()) << rig.error();
    rig_ = std::move(*rig);
  }
  void TearDown() override {
    if (rig_) {
      EXPECT_EQ(rig_->StopServer(), 0);
    }
  }

  Core Start(const std::string& name, int max_files = 0, bool wait_connected = true) {
    auto core = rig_->StartCore(name, max_files, wait_connected);
    if (!core) {
      ADD_FAILURE() << core.error();
      return Core{};
    }
    return std::move(*core);
  }
  std::string ConvWith(Core& from, const Core& to) {
    auto conv = rig_->ConvWith(from, to);
    if (!conv) {
      ADD_FAILURE() << conv.error();
      return "";
    }
    return *conv;
  }

  testsupport::TempDir root_;
  std::unique_ptr<LoadRig> rig_;
};

// True once every one of ids has been received.
auto ReceivedAll(const std::vector<std::string>& ids) {
  return [&ids](const Tally& t) {
    return std::all_of(ids.begin(), ids.end(),
                       [&](const std::string& id) { return t.received.contains(id); });
  };
}
auto AcceptedAll(const std::vector<std::string>& ids) {
  return [&ids](const Tally& t) {
    return std::all_of(ids.begin(), ids.end(),
                       [&](const std::string& id) { return t.accepted.contains(id); });
  };
}

// Every id of the burst arrived exactly once and ends "sent" (1) on its sender.
void ExpectDelivered(const BurstResult& burst, int count, const Tally& receiver,
                     const Tally& sender, const std::map<std::string, int>& sender_states,
                     const std::string& what) {
  EXPECT_TRUE(burst.finished) << what;
  EXPECT_THAT(burst.errors, ::testing::IsEmpty()) << what;
  ASSERT_EQ(burst.msg_ids.size(), static_cast<size_t>(count)) << what;
  int missing = 0, repeated = 0, unaccepted = 0, unsent = 0;
  for (const std::string& id : burst.msg_ids) {
    auto got = receiver.received.find(id);
    if (got == receiver.received.end())
      ++missing;
    else if (got->second != 1)
      ++repeated;
    auto acc = sender.accepted.find(id);
    if (acc == sender.accepted.end()) ++unaccepted;
    auto state = sender_states.find(id);
    if (state == sender_states.end() || state->second != 1) ++unsent;
  }
  EXPECT_EQ(missing, 0) << what << ": texts that never arrived";
  EXPECT_EQ(repeated, 0) << what << ": texts that arrived more than once";
  EXPECT_EQ(unaccepted, 0) << what << ": texts without their acceptance";
  EXPECT_EQ(unsent, 0) << what << ": texts that did not end sent";
}

TEST_F(CoreLoadTest, BurstBothWaysArrivesWholeWithoutAReconnect) {
  Core a = Start("alice");
  Core b = Start("bob");
  ASSERT_TRUE(a.Running() && b.Running());
  const std::string a_to_b = ConvWith(a, b);
  const std::string b_to_a = ConvWith(b, a);
  ASSERT_FALSE(HasFailure());

  constexpr int kFromA = 2000, kFromB = 500;
  BurstResult from_a, from_b;
  std::thread a_side([&] { from_a = SendBurst(*a.peer, a_to_b, kFromA, 128, "a", kLong); });
  std::thread b_side([&] { from_b = SendBurst(*b.peer, b_to_a, kFromB, 32, "b", kLong); });
  a_side.join();
  b_side.join();

  EXPECT_TRUE(b.peer->WaitFor(ReceivedAll(from_a.msg_ids), kLong));
  EXPECT_TRUE(a.peer->WaitFor(ReceivedAll(from_b.msg_ids), kLong));
  EXPECT_TRUE(a.peer->WaitFor(AcceptedAll(from_a.msg_ids), kLong));
  EXPECT_TRUE(b.peer->WaitFor(AcceptedAll(from_b.msg_ids), kLong));
  auto a_states = ConversationStates(*a.peer, a_to_b);
  auto b_states = ConversationStates(*b.peer, b_to_a);
  ASSERT_TRUE(a_states && b_states);
  const Tally ta = a.peer->Snapshot(), tb = b.peer->Snapshot();
  ExpectDelivered(from_a, kFromA, tb, ta, *a_states, "alice to bob");
  ExpectDelivered(from_b, kFromB, ta, tb, *b_states, "bob to alice");
  EXPECT_EQ(ta.Connects(), 1u) << "alice reconnected";
  EXPECT_EQ(tb.Connects(), 1u) << "bob reconnected";
}

TEST_F(CoreLoadTest, AReceiverKilledMidStreamGetsEveryTextOnItsNextConnect) {
  Core a = Start("alice");
  Core b = Start("bob");
  ASSERT_TRUE(a.Running() && b.Running());
  const std::string conv = ConvWith(a, b);
  const Json b_identity = b.identity;
  ASSERT_FALSE(HasFailure());

  constexpr int kCount = 500;
  BurstResult burst;
  std::thread sender([&] { burst = SendBurst(*a.peer, conv, kCount, 64, "k", kLong); });
  // Mid-stream: once about a quarter has arrived.
  EXPECT_TRUE(
      b.peer->WaitFor([](const Tally& t) { return t.received.size() >= kCount / 4; }, kLong));
  const Tally announced_before = b.Kill();
  sender.join();
  ASSERT_TRUE(burst.finished && burst.errors.empty()) << burst.errors.size();
  EXPECT_TRUE(a.peer->WaitFor(AcceptedAll(burst.msg_ids), kLong));

  b = Start("bob");
  ASSERT_TRUE(b.Running());
  EXPECT_EQ(b.identity["userId"], b_identity["userId"]);
  // What arrived before the kill is stored already and raises no second event, so the
  // conversation's listing is the judge; it is read again as texts keep arriving.
  const std::string b_conv = ConvWith(b, a);
  std::set<std::string> listed;
  EXPECT_TRUE(testsupport::Eventually(
      [&] {
        auto states = ConversationStates(*b.peer, b_conv);
        if (!states) return false;
        listed.clear();
        for (const auto& [id, state] : *states) listed.insert(id);
        return std::all_of(burst.msg_ids.begin(), burst.msg_ids.end(),
                           [&](const std::string& id) { return listed.contains(id); });
      },
      kLong))
      << listed.size() << " of " << kCount << " listed";
  EXPECT_EQ(listed.size(), static_cast<size_t>(kCount)) << "the receiver's conversation";
  // A text sent after the burst arrives after every redelivered one, so once it is announced
  // the restarted core has announced all it will: none of the burst twice over both lives.
  auto marker = CallOk(*a.peer, "chat.stageText", {{"convId", conv}, {"text", "after"}});
  ASSERT_TRUE(marker) << marker.error();
  const std::vector<std::string> marker_id = {(*marker)["msgId"].get<std::string>()};
  ASSERT_TRUE(CallOk(*a.peer, "chat.transmit", {{"msgId", marker_id[0]}}));
  EXPECT_TRUE(b.peer->WaitFor(ReceivedAll(marker_id), kLong));
  const Tally announced_after = b.peer->Snapshot();
  int repeated = 0;
  for (const std::string& id : burst.msg_ids) {
    auto count = [&](const Tally& t) {
      auto it = t.received.find(id);
      return it == t.received.end() ? 0 : it->second;
    };
    if (count(announced_before) + count(announced_after) > 1) ++repeated;
  }
  EXPECT_EQ(repeated, 0) << "texts announced more than once";
  EXPECT_EQ(b.peer->Snapshot().Connects(), 1u) << "bob needed a further reconnect";
}

TEST_F(CoreLoadTest, ASenderKilledMidBurstSendsEveryTextOnceAfterItsRestart) {
  Core a = Start("alice");
  Core b = Start("bob");
  ASSERT_TRUE(a.Running() && b.Running());
  const std::string conv = ConvWith(a, b);
  const std::string b_conv = ConvWith(b, a);
  ASSERT_FALSE(HasFailure());

  // Every text is staged first and then all are transmitted at once, so the kill finds texts in
  // every state: staged only, queued in a group whose commit is done but not yet sent, sent, and
  // accepted.
  constexpr int kCount = 400;
  std::vector<std::string> ids;
  for (int i = 0; i < kCount; ++i) {
    auto staged =
        CallOk(*a.peer, "chat.stageText", {{"convId", conv}, {"text", "s" + std::to_string(i)}});
    ASSERT_TRUE(staged) << staged.error();
    ids.push_back((*staged)["msgId"].get<std::string>());
  }
  for (const std::string& id : ids) {
    ASSERT_TRUE(a.peer->CallAsync("chat.transmit", Json{{"msgId", id}}, [](const Json&) {}));
  }
  EXPECT_TRUE(
      b.peer->WaitFor([](const Tally& t) { return t.received.size() >= kCount / 4; }, kLong));
  a.Kill();

  // The restarted sender's outbox and staged texts go out on its first connect.
  a = Start("alice");
  ASSERT_TRUE(a.Running());
  EXPECT_TRUE(b.peer->WaitFor(ReceivedAll(ids), kLong));
  const Tally tb = b.peer->Snapshot();
  int repeated = 0;
  for (const std::string& id : ids) {
    auto got = tb.received.find(id);
    if (got != tb.received.end() && got->second != 1) ++repeated;
  }
  EXPECT_EQ(repeated, 0) << "texts that arrived more than once";
  auto listed = ConversationStates(*b.peer, b_conv);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), static_cast<size_t>(kCount)) << "the receiver's conversation";
  // And each ends sent on the sender, accepted once it went out again.
  std::map<std::string, int> states;
  EXPECT_TRUE(testsupport::Eventually(
      [&] {
        auto now = ConversationStates(*a.peer, conv);
        if (!now) return false;
        states = *now;
        return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) {
          auto it = states.find(id);
          return it != states.end() && it->second == 1;
        });
      },
      kLong))
      << "texts not sent: " << std::count_if(ids.begin(), ids.end(), [&](const std::string& id) {
           auto it = states.find(id);
           return it == states.end() || it->second != 1;
         });
}

TEST_F(CoreLoadTest, ABacklogAtConnectReportsConnectedFirstThenArrivesWhole) {
  Core a = Start("alice");
  Core b = Start("bob");
  ASSERT_TRUE(a.Running() && b.Running());
  const std::string conv = ConvWith(a, b);
  Ok(*b.peer, "session.disconnect");
  ASSERT_FALSE(HasFailure());

  constexpr int kCount = 2000;
  const BurstResult burst = SendBurst(*a.peer, conv, kCount, 128, "q", kLong);
  ASSERT_TRUE(burst.finished && burst.errors.empty()) << burst.errors.size();
  // The server holds every one of them before bob connects.
  ASSERT_TRUE(a.peer->WaitFor(AcceptedAll(burst.msg_ids), kLong));

  const size_t connects_before = b.peer->Snapshot().Connects();
  Ok(*b.peer, "session.connect");
  ASSERT_TRUE(
      b.peer->WaitFor([&](const Tally& t) { return t.Connects() > connects_before; }, kLong))
      << "bob never reported connected";
  EXPECT_TRUE(b.peer->WaitFor(ReceivedAll(burst.msg_ids), kLong));
  const Tally tb = b.peer->Snapshot();
  EXPECT_EQ(tb.Connects(), connects_before + 1) << "bob needed a further reconnect";
  EXPECT_EQ(tb.received_before_last_connect, 0u) << "texts arrived before connected";
  for (const std::string& id : burst.msg_ids) {
    auto got = tb.received.find(id);
    ASSERT_NE(got, tb.received.end());
    ASSERT_EQ(got->second, 1) << id;
  }
}

TEST_F(CoreLoadTest, EveryConnectDuringAFloodReachesConnectedAndStartsItsWork) {
  Core a = Start("alice");
  Core b = Start("bob");
  ASSERT_TRUE(a.Running() && b.Running());
  const std::string a_to_b = ConvWith(a, b);
  const std::string b_to_a = ConvWith(b, a);
  ASSERT_FALSE(HasFailure());

  // Alice floods bob for the whole case, so every connect of bob meets a backlog.
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    for (int round = 0; !stop; ++round) {
      const BurstResult burst =
          SendBurst(*a.peer, a_to_b, 20, 2, "f" + std::to_string(round) + "-", kLong);
      if (!burst.finished) return;
    }
  });

  constexpr int kConnects = 100;
  for (int i = 0; i < kConnects && !HasFailure(); ++i) {
    Ok(*b.peer, "session.disconnect");
    // Staged while offline: only the work of the next connect sends it.
    const std::string staged =
        Ok(*b.peer, "chat.stageText",
           Json{{"convId", b_to_a}, {"text", "s" + std::to_string(i)}})["msgId"];
    const size_t connects = b.peer->Snapshot().Connects();
    Ok(*b.peer, "session.connect");
    EXPECT_TRUE(b.peer->WaitFor([&](const Tally& t) { return t.Connects() > connects; }, kLong))
        << "connect " << i << " never reported connected";
    EXPECT_TRUE(a.peer->WaitFor([&](const Tally& t) { return t.received.contains(staged); }, kLong))
        << "the text staged before connect " << i << " was not sent\n"
        << b.LogTail();
  }
  stop = true;
  flood.join();
}

TEST_F(CoreLoadTest, PipelinedReadsUnderAFileLimitAreAllAnsweredAndTheFilesGoBack) {
  Core c = Start("carol", /*max_files=*/1024, /*wait_connected=*/false);
  ASSERT_TRUE(c.Running());
  Ok(*c.peer, "conv.list");
  ASSERT_FALSE(HasFailure());

  constexpr int kReads = 8000;
  std::atomic<int> answered{0}, failed{0};
  std::string first_failure;
  std::mutex mu;
  std::condition_variable cv;
  for (int i = 0; i < kReads; ++i) {
    ASSERT_TRUE(c.peer->CallAsync("conv.list", Json::object(), [&](const Json& r) {
      std::lock_guard lock(mu);
      if (r["ok"] != true && failed++ == 0) first_failure = r.dump();
      ++answered;
      cv.notify_all();
    }));
  }
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, kLong, [&] { return answered == kReads; }))
        << answered << " of " << kReads << " answered";
  }
  EXPECT_EQ(failed, 0) << first_failure;

  // The core runs under prlimit, which execs it: same process.
  const fs::path fds = fs::path("/proc") / std::to_string(c.child->pid()) / "fd";
  auto db_files = [&] {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fds, ec)) {
      std::error_code lec;
      const fs::path target = fs::read_symlink(e.path(), lec);
      if (!lec && target.filename().string().starts_with("norvalet.db")) ++n;
    }
    return n;
  };
  // The database file and its log for the writer and for each of the at most four read
  // connections, and their shared index: far from one per request.
  EXPECT_TRUE(testsupport::Eventually([&] { return db_files() <= 2 * (1 + 4) + 1; }, kLong))
      << db_files() << " open files on the database";
}

}  // namespace
}  // namespace norvalet::cmd::testing

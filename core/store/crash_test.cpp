// Killing the writer at arbitrary points never costs a committed transaction nor leaves a
// damaged file behind: each round starts store_crash_child (several writer threads, whose
// transactions share commits) on the same database, lets it run for a random number of its
// steps, kills it with SIGKILL and checks the database.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/base/codec.h"
#include "core/store/crash_workload.h"
#include "core/store/store_test_util.h"
#include "testing/support/tree_paths.h"

extern char** environ;

namespace norvalet::store::crash {
namespace {

using testing::TempDir;
using testing::TestKey;

// CI's short run. NORVALET_CRASH_ROUNDS=<n> runs exactly n rounds with no time budget, for the
// long run on demand: NORVALET_CRASH_ROUNDS=1000 norvalet_store_test --gtest_filter='CrashTest.*'
constexpr int kRounds = 20;
constexpr auto kTimeBudget = std::chrono::seconds(25);

std::optional<int> RoundsOnDemand() {
  const char* text = std::getenv("NORVALET_CRASH_ROUNDS");
  if (text == nullptr || *text == '\0') return std::nullopt;
  return std::atoi(text);
}
// How long a child may stay silent before the round counts as hung.
constexpr int kStepTimeoutMs = 15000;

// One run of the child, killed once it has printed a given number of lines.
class Child {
 public:
  Child(const std::string& db_path, ByteView key) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string program = NORVALET_CRASH_CHILD;
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(db_path.c_str()),
                            nullptr};
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    out_ = out[0];
    const std::string line = HexEncode(key) + "\n";
    (void)!::write(in[1], line.data(), line.size());
    ::close(in[1]);
  }
  ~Child() {
    Kill();
    if (out_ >= 0) ::close(out_);
  }

  bool started() const { return pid_ > 0; }

  // The next line of output; nullopt at end of output or when the child stays silent too long.
  std::optional<std::string> NextLine(int timeout_ms) {
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
      char chunk[512];
      const ssize_t n = ::read(out_, chunk, sizeof(chunk));
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Answers the wait status.
  int Kill() {
    if (pid_ <= 0) return status_;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
    pid_ = -1;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = 0;
  std::string buf_;
};

// What the database must hold: every reported transaction whole, and nothing half-written.
void CheckDatabase(const std::string& path, ByteView key, const std::set<int64_t>& committed) {
  const Context ctx = Context::Background();
  CrashDatabase db(path);
  auto st = db.Unlock(ctx, key);
  ASSERT_TRUE(st) << st.error().Text();

  auto check = db.Read(ctx, [](SqlConnection& c) { return c.QueryText("PRAGMA quick_check"); });
  ASSERT_TRUE(check) << check.error().Text();
  EXPECT_EQ(check->value_or(""), "ok");

  auto found = db.Read(ctx, [](SqlConnection& c) -> Result<std::map<int64_t, int>> {
    ASSIGN_OR_RETURN(Stmt s, c.Prepare("SELECT seq, items FROM tx"));
    std::map<int64_t, int> out;
    for (;;) {
      ASSIGN_OR_RETURN(bool row, s.Step());
      if (!row) return out;
      out[s.Int(0)] = static_cast<int>(s.Int(1));
    }
  });
  ASSERT_TRUE(found) << found.error().Text();
  for (int64_t seq : committed) EXPECT_TRUE(found->count(seq)) << "lost transaction " << seq;

  auto items = db.Read(ctx, [&](SqlConnection& c) -> Status {
    ASSIGN_OR_RETURN(Stmt s, c.Prepare("SELECT seq, k, v FROM item ORDER BY seq, k"));
    std::map<int64_t, int> counts;
    for (;;) {
      ASSIGN_OR_RETURN(bool row, s.Step());
      if (!row) break;
      const int64_t seq = s.Int(0);
      const int k = static_cast<int>(s.Int(1));
      EXPECT_EQ(s.Blob(2), Payload(seq, k)) << "item " << seq << "/" << k;
      ++counts[seq];
    }
    for (const auto& [seq, n] : *found) {
      EXPECT_EQ(counts[seq], n) << "transaction " << seq << " is not whole";
      EXPECT_EQ(n, ItemCount(seq));
    }
    EXPECT_EQ(counts.size(), found->size()) << "items without their transaction";
    return Ok();
  });
  ASSERT_TRUE(items) << items.error().Text();
  ASSERT_TRUE(db.Lock());
}

TEST(CrashTest, KilledWriterLosesNothingCommitted) {
  TempDir dir;
  const std::string path = dir.string() + "/crash.db";
  const Key32 key = TestKey(99);
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);

  std::set<int64_t> committed;
  const std::optional<int> on_demand = RoundsOnDemand();
  const int max_rounds = on_demand.value_or(kRounds);
  const auto deadline = std::chrono::steady_clock::now() + kTimeBudget;
  int rounds = 0;
  for (; rounds < max_rounds && (on_demand || std::chrono::steady_clock::now() < deadline);
       ++rounds) {
    SCOPED_TRACE(::testing::Message() << "round " << rounds);
    // Lines come at each step: a kill right after one lands somewhere inside the next step, in
    // recovery at start-up, in the inserts, in the commit's writes and sync, or in a checkpoint.
    const int steps = static_cast<int>(std::uniform_int_distribution<int>(0, 40)(rng));
    Child child(path, key);
    ASSERT_TRUE(child.started());
    for (int i = 0; i < steps; ++i) {
      auto line = child.NextLine(kStepTimeoutMs);
      ASSERT_TRUE(line.has_value()) << "child ended or hung after " << i << " steps";
      if (line->rfind("commit ", 0) == 0) committed.insert(std::stoll(line->substr(7)));
    }
    const int status = child.Kill();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "child exited by itself with status " << status;
    // Lines already in the pipe are commits that happened before the kill.
    while (auto line = child.NextLine(0)) {
      if (line->rfind("commit ", 0) == 0) committed.insert(std::stoll(line->substr(7)));
    }
    CheckDatabase(path, key, committed);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(rounds, 0);
  if (on_demand) {
    EXPECT_EQ(rounds, *on_demand);
  }
  EXPECT_FALSE(committed.empty());
  std::printf("%d rounds, %zu committed transactions checked\n", rounds, committed.size());
}

}  // namespace
}  // namespace norvalet::store::crash

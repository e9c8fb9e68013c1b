/*
 * Calls RunHelper in process on real folders in a temporary directory and checks what is on disk
 * afterwards. Layout sets up an install folder and a staged build 20 whose file contents say old
 * or new, and its launch hook records what the desktop program contained at each start. Failures
 * are injected through the rename and launch hooks, with SkipClock making the retries run through
 * at once. The last tests hand leftovers to a Service and check what CleanupStale keeps and
 * removes.
 */
#include "core/update/helper.h"

#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "core/update/service.h"
#include "core/update/update_test_util.h"
#include "testing/support/temp_dir.h"

// POSIX leaves this declaration to the program; SpawnSleeper passes it on as the child's
// environment.
extern char** environ;

namespace norvalet::update {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::WriteFile;
using testsupport::TempDir;
using ::testing::HasSubstr;

// Time that passes only by sleeping, at once: the rename retries run without waiting.
class SkipClock final : public Clock {
 public:
  TimePoint Now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }
  // Moves now_ forward by the whole duration, which is what brings RenameRetry to its deadline; a
  // Sleep that left the time unchanged would keep a failing rename in its loop forever.
  SleepResult Sleep(const Context&, Duration d, WakeSignal*) override {
    std::lock_guard lock(mu_);
    now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    return SleepResult::kElapsed;
  }

 private:
  mutable std::mutex mu_;
  TimePoint now_{};
};

// Starts a real process for the helper to wait on. The caller must kill it and reap it with
// waitpid.
pid_t SpawnSleeper() {
  pid_t pid = -1;
  char arg0[] = "sleep", arg1[] = "60";
  char* argv[] = {arg0, arg1, nullptr};
  EXPECT_EQ(::posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
  return pid;
}

// An install folder and a staging folder for build 20 with old and new programs.
struct Layout {
  TempDir root;
  fs::path target = root / "app";
  fs::path staging = StagingPath(target, 20);
  fs::path backup = BackupPath(target, 20);

  // Each staged name has an installed counterpart; "settings.local" is not staged, so a swap must
  // leave it alone. The two data folders hold different files, which shows whether a folder was
  // replaced or merged.
  Layout() {
    WriteFile(target / "norvalet", "old ui", 0755);
    WriteFile(target / "norvalet-core", "old core", 0755);
    WriteFile(target / "data/old.txt", "old data");
    WriteFile(target / "settings.local", "kept");
    WriteFile(staging / "norvalet", "new ui", 0755);
    WriteFile(staging / "norvalet-core", "new core", 0755);
    WriteFile(staging / "data/new.txt", "new data");
  }

  // What each launch saw as the desktop program, in order.
  std::vector<std::string> launches;
  HelperOptions Options(Clock* clock) {
    HelperOptions o;
    o.staging = staging;
    o.target = target;
    o.build = 20;
    o.clock = clock;
    // With SkipClock and one-second sleeps, a rename that keeps failing is tried at 0, 1, 2 and 3
    // seconds, four times, before it gives up.
    o.rename_timeout = std::chrono::seconds(3);
    o.launch = [this](const fs::path& exe) -> Status {
      // Reads the file at the moment of launch, so the entry says which version was in place then.
      launches.push_back(ReadFile(exe));
      return Ok();
    };
    return o;
  }
};

TEST(HelperTest, ArgumentsAreCheckedBeforeAnythingIsTouched) {
  Layout l;
  struct Case {
    fs::path staging, target;
    int64_t build;
    std::string error;
  };
  // The first three leave out a value; the last two fail the comparison with StagingPath, as build
  // 21 would need "app.update-21".
  const std::vector<Case> cases = {
      {"", l.target, 20, "更新助手参数不完整"},
      {l.staging, "", 20, "更新助手参数不完整"},
      {l.staging, l.target, 0, "更新助手参数不完整"},
      {l.staging, l.target, 21, "暂存目录与安装目录不匹配"},
      {l.root / "elsewhere", l.target, 20, "暂存目录与安装目录不匹配"},
  };
  for (const Case& c : cases) {
    HelperOptions o;
    o.staging = c.staging;
    o.target = c.target;
    o.build = c.build;
    o.launch = [](const fs::path&) -> Status { return Fail(Error("must not start")); };
    Status st = RunHelper(o);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), c.error);
  }
  EXPECT_EQ(ReadFile(l.target / "norvalet"), "old ui");
  EXPECT_TRUE(fs::exists(l.staging));
  // No lock file means the helper returned before it opened the lock.
  EXPECT_FALSE(fs::exists(SwapLockPath(l.target)));
}

TEST(HelperTest, WaitsForTheInterfaceThenSwapsAndStartsTheNewVersion) {
  SkipClock clock;
  {
    // Still running after the wait: nothing swapped, nothing started, staging gone.
    Layout l;
    const pid_t pid = SpawnSleeper();
    HelperOptions o = l.Options(&clock);
    o.wait_pid = pid;
    // Real time: RunHelper hands the process wait only this timeout, not the clock.
    o.wait_timeout = std::chrono::milliseconds(200);
    Status st = RunHelper(o);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), "等待界面退出超时: 进程仍在运行");
    EXPECT_TRUE(l.launches.empty());
    EXPECT_FALSE(fs::exists(l.staging));
    EXPECT_EQ(ReadFile(l.target / "norvalet"), "old ui");
  }
  // A process that has already ended counts as exited at once.
  Layout l;
  // Killed and reaped before the helper runs, so the ID no longer names this process.
  const pid_t pid = SpawnSleeper();
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  HelperOptions o = l.Options(&clock);
  o.wait_pid = pid;
  ASSERT_TRUE(RunHelper(o).has_value());
  EXPECT_EQ(l.launches, std::vector<std::string>{"new ui"});
  EXPECT_EQ(ReadFile(l.target / "norvalet-core"), "new core");
  EXPECT_EQ(ReadFile(l.target / "data/new.txt"), "new data");
  EXPECT_FALSE(fs::exists(l.target / "data/old.txt")) << "whole entries are moved, not merged";
  EXPECT_EQ(ReadFile(l.target / "settings.local"), "kept");
  EXPECT_FALSE(fs::exists(l.staging));
  EXPECT_FALSE(fs::exists(l.backup));
}

TEST(HelperTest, ARenameThatKeepsFailingRollsBackInReverseOrder) {
  SkipClock clock;
  Layout l;
  std::vector<std::pair<std::string, std::string>> renames;
  HelperOptions o = l.Options(&clock);
  // Staged names in order: data, norvalet, norvalet-core. The third one never moves in.
  o.rename = [&](const char* from, const char* to) {
    const fs::path f(from), t(to);
    // Fails before the call is recorded, so the retries do not show in renames. errno must be set,
    // as RenameRetry reads it for the error text.
    if (f == l.staging / "norvalet-core") {
      errno = EBUSY;
      return -1;
    }
    renames.emplace_back(fs::relative(f, l.root.path()).string(), fs::relative(t, l.root.path()).string());
    return ::rename(from, to);
  };
  Status st = RunHelper(o);
  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().Text(), HasSubstr("替换 norvalet-core 失败: "));
  // norvalet-core was moved aside before its replacement failed, so rollback has two names to take
  // out but three to restore.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"app/data", "app.old-20/data"},
      {"app.update-20/data", "app/data"},
      {"app/norvalet", "app.old-20/norvalet"},
      {"app.update-20/norvalet", "app/norvalet"},
      {"app/norvalet-core", "app.old-20/norvalet-core"},
      // rollback: moved-in last first, then moved-aside last first
      {"app/norvalet", "app.update-20/norvalet"},
      {"app/data", "app.update-20/data"},
      {"app.old-20/norvalet-core", "app/norvalet-core"},
      {"app.old-20/norvalet", "app/norvalet"},
      {"app.old-20/data", "app/data"},
  };
  EXPECT_EQ(renames, want);
  EXPECT_EQ(l.launches, std::vector<std::string>{"old ui"});
  EXPECT_EQ(ReadFile(l.target / "norvalet-core"), "old core");
  EXPECT_EQ(ReadFile(l.target / "data/old.txt"), "old data");
  EXPECT_FALSE(fs::exists(l.backup));
  EXPECT_FALSE(fs::exists(l.staging));
}

TEST(HelperTest, ANewVersionThatCannotStartGivesTheOldOneBack) {
  SkipClock clock;
  Layout l;
  HelperOptions o = l.Options(&clock);
  o.launch = [&](const fs::path& exe) -> Status {
    l.launches.push_back(ReadFile(exe));
    // Only the first start fails: that is the new version, and the second is the relaunch after
    // rollback.
    if (l.launches.size() == 1) return Fail(Error("exec format error"));
    return Ok();
  };
  Status st = RunHelper(o);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "新版本启动失败: exec format error");
  EXPECT_EQ(l.launches, (std::vector<std::string>{"new ui", "old ui"}));
  EXPECT_EQ(ReadFile(l.target / "norvalet-core"), "old core");
}

// The core-side clean-up of a service whose install folder is target.
std::unique_ptr<Service> CleanupService(const fs::path& target, const fs::path& dir) {
  Config cfg;
  cfg.platform = "linux";
  cfg.base_url = "https://127.0.0.1:1";
  cfg.dir = dir;
  cfg.install_dir = target;
  return std::move(*Service::New(cfg));
}

TEST(HelperTest, AFailedRollbackLeavesABackupThatCleanupKeeps) {
  SkipClock clock;
  Layout l;
  HelperOptions o = l.Options(&clock);
  o.launch = [](const fs::path&) -> Status { return Fail(Error("no display")); };
  o.rename = [&](const char* from, const char* to) {
    // Rollback restores last first: norvalet-core returns, then norvalet fails and the loop stops,
    // so "data" stays in the backup too.
    if (fs::path(from) == l.backup / "norvalet") {
      errno = EIO;
      return -1;
    }
    return ::rename(from, to);
  };
  ASSERT_FALSE(RunHelper(o).has_value());
  ASSERT_TRUE(fs::exists(l.backup / "norvalet"));
  ASSERT_FALSE(fs::exists(l.target / "norvalet"));

  // RunHelper has returned and released its lock, so the lock is not what keeps the backup here.
  CleanupService(l.target, l.root / "updates")->CleanupStale();
  EXPECT_EQ(ReadFile(l.backup / "norvalet"), "old ui") << "the only copy of the old program";
}

TEST(HelperTest, CleanupRemovesLeftoversUnlessASwapHoldsThem) {
  TempDir root;
  // "[" and "*" in the install path: names are compared, never matched as patterns.
  const fs::path target = root / "inst[1]*";
  WriteFile(target / "norvalet", "ui", 0755);
  WriteFile(target / "norvalet-core", "core", 0755);
  const fs::path updates = root / "updates";
  auto service = CleanupService(target, updates);
  auto leftovers = [&] {
    WriteFile(StagingPath(target, 20) / "norvalet", "x");
    WriteFile(BackupPath(target, 19) / "norvalet", "x");
    WriteFile(updates / "helper/norvalet-updater-20-abc", "x", 0755);
  };
  // Read as a pattern, the target would match "inst1.old-5"; the second name begins with the
  // target's text but has an extra "x" before the suffix. Neither belongs to this install folder.
  WriteFile(root / "inst1.old-5/keep", "unrelated");
  WriteFile(root / "inst[1]*x.update-3/keep", "unrelated");

  leftovers();
  {
    // flock locks belong to the open file description, so this one conflicts with a separate open
    // of the same file even within one process.
    const int fd = ::open(SwapLockPath(target).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    service->CleanupStale();
    EXPECT_TRUE(fs::exists(StagingPath(target, 20)));
    EXPECT_TRUE(fs::exists(BackupPath(target, 19)));
    ::close(fd);
  }
  // Closing fd released the lock, so the same leftovers now go.
  service->CleanupStale();
  EXPECT_FALSE(fs::exists(StagingPath(target, 20)));
  EXPECT_FALSE(fs::exists(BackupPath(target, 19)));
  EXPECT_FALSE(fs::exists(updates / "helper/norvalet-updater-20-abc"));
  EXPECT_TRUE(fs::exists(root / "inst1.old-5/keep"));
  EXPECT_TRUE(fs::exists(root / "inst[1]*x.update-3/keep"));
  EXPECT_TRUE(fs::exists(target / "norvalet"));
}

}  // namespace
}  // namespace norvalet::update

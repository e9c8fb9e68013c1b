/*
 * Runs short /bin/sh scripts through Child and checks what comes back: exit codes, stream
 * contents, environment changes and the fate of the temporary folder.
 */
#include "testing/support/child.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

namespace norvalet::testsupport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::unique_ptr<Child> Shell(const std::string& script) {
  auto child = Child::Start({.program = "/bin/sh", .args = {"-c", script}});
  EXPECT_TRUE(child.has_value()) << child.error();
  return child ? std::move(*child) : nullptr;
}

// Standard error read right after Wait holds everything, also when the reader thread had not
// been scheduled yet: a large write makes that gap wide.
TEST(ChildTest, StderrAfterWaitIsComplete) {
  // Repeated because the outcome depends on how the reader thread is scheduled.
  for (int round = 0; round < 20; ++round) {
    auto child = Shell("head -c 300000 /dev/zero | tr '\\0' x >&2; echo end >&2; exit 3");
    ASSERT_NE(child, nullptr);
    child->CloseStdin();
    ASSERT_EQ(child->Wait(30s), 3);
    const std::string err = child->Stderr();
    // 300000 times x plus the four bytes of "end\n".
    ASSERT_EQ(err.size(), 300004u) << "round " << round;
    EXPECT_EQ(err.substr(err.size() - 4), "end\n");
  }
}

TEST(ChildTest, StandardStreamsEnvironmentAndSignals) {
  // B is both set and unset, so the shell's ${B-unset} shows that unset_env is applied last.
  auto child = Child::Start({.program = "/bin/sh",
                             .args = {"-c", "read line; echo \"$line:$A:${B-unset}\"; cat"},
                             .set_env = {{"A", "a"}, {"B", "b"}},
                             .unset_env = {"B"}});
  ASSERT_TRUE(child.has_value()) << child.error();
  ASSERT_TRUE((*child)->Write("hello\nrest").has_value());
  // The shell's read takes the first line and leaves "rest" to cat, which runs until its input
  // ends; hence CloseStdin comes before ReadStdoutToEnd.
  EXPECT_EQ((*child)->ReadStdoutLine(), "hello:a:unset");
  (*child)->CloseStdin();
  EXPECT_EQ((*child)->ReadStdoutToEnd(), "rest");
  EXPECT_EQ((*child)->ReadStdoutLine(), std::nullopt);
  EXPECT_EQ((*child)->Wait(30s), 0);

  // With exec, sleep takes over the shell's pid, so the signal reaches sleep itself.
  auto sleeper = Shell("exec sleep 600");
  ASSERT_NE(sleeper, nullptr);
  EXPECT_EQ(sleeper->Wait(0ms), std::nullopt);
  sleeper->Signal(SIGTERM);
  EXPECT_EQ(sleeper->Wait(30s), 128 + SIGTERM);
}

TEST(ChildTest, MissingProgramFails) {
  auto child = Child::Start({.program = "/nonexistent/program"});
  ASSERT_FALSE(child.has_value());
  EXPECT_NE(child.error().find("/nonexistent/program"), std::string::npos);
}

// What a child leaves in its temporary folder goes with it, also when it is killed.
TEST(ChildTest, KilledChildLeavesNoTemporaryFiles) {
  fs::path tmp;
  {
    // The empty line is printed after the file is written, so once it has been read, ca.pem must
    // exist.
    auto child = Shell("echo \"$TMPDIR\"; echo left > \"$TMPDIR/ca.pem\"; echo; exec sleep 600");
    ASSERT_NE(child, nullptr);
    tmp = child->ReadStdoutLine().value_or("");
    EXPECT_EQ(tmp, child->tmp_dir());
    EXPECT_EQ(child->ReadStdoutLine(), "");
    EXPECT_TRUE(fs::exists(tmp / "ca.pem"));
  }
  // An empty path does not exist either and would let the next check pass without proving
  // anything.
  ASSERT_FALSE(tmp.empty());
  EXPECT_FALSE(fs::exists(tmp));
}

}  // namespace
}  // namespace norvalet::testsupport

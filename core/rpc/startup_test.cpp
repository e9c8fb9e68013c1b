/*
 * Exercises the start-up code from its parts up to a whole run. The core methods and the output
 * limit are checked alone, then BuildSession on fresh and on deliberately blocked data
 * directories, and last Run itself with its input already at an end. Tests that touch the disk
 * work below a temporary folder of their own. Failures are recognised by the step name that starts
 * the error text, so rewording a Wrap label in the start-up code breaks these tests.
 */
#include "core/rpc/startup.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/log.h"
#include "testing/support/temp_dir.h"

namespace norvalet::rpc {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A folder of the startup tests' own name.
struct TempDir : testsupport::TempDir {
  TempDir() : testsupport::TempDir("rpc-startup") {}
};

// Runs the handler directly, without a request line on the link, and gives back the reply as JSON
// text. The callers take value(), so an RpcError throws and fails the test.
std::expected<std::string, RpcError> Call(Server& server, std::string_view method) {
  return server.CallSync(Context::Background(), method, Params());
}

TEST(CoreMethodsTest, VersionHealthAndShutdown) {
  Server server([](std::string_view) -> Status { return Ok(); });
  RegisterCoreMethods(server, {"/data/dir", "https://example.test"});

  // Compared as exact text, so the order of the keys counts as well as their values. The system
  // and processor come from the constants, which lets the test pass on each architecture the core
  // builds for.
  EXPECT_EQ(Call(server, "core.version").value(),
            R"({"version":"0.02.02","protocol":1,"platform":3,"goos":")" + std::string(kCoreOS) +
                R"(","goarch":")" + std::string(kCoreArch) +
                R"(","dataDir":"/data/dir","serverUrl":"https://example.test"})");
  EXPECT_EQ(Call(server, "core.health").value(), R"({"ok":true})");

  std::mutex mu;
  std::vector<std::string> records;
  log::SetSink([&](std::string_view line) {
    std::lock_guard lock(mu);
    records.emplace_back(line);
  });
  EXPECT_EQ(Call(server, "core.shutdown").value(), R"({"ok":true})");
  // The sink refers to mu and records, so it is taken out before the assertion below can return
  // and end their lifetime.
  log::SetSink({});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_THAT(records[0], HasSubstr("收到宿主的关闭通知"));
}

TEST(OutputLimitTest, TheSwitchOnlyLowersTheBound) {
  // An unusable value gives the full bound and is not clamped: 65536 is 64 << 10 and is accepted,
  // while 65535 falls back to kOutputLimitBytes, not up to the minimum. Parsing must consume the
  // whole text, so "1048576 " stops at the space and "1e6" stops after the 1; both are refused.
  const struct {
    const char* value;
    size_t want;
  } cases[] = {
      {nullptr, kOutputLimitBytes},
      {"", kOutputLimitBytes},
      {"1048576", 1048576},
      {"65536", kMinOutputLimitBytes},
      {"65535", kOutputLimitBytes},
      {"33554432", kOutputLimitBytes},
      {"33554433", kOutputLimitBytes},
      {"1048576 ", kOutputLimitBytes},
      {"-1", kOutputLimitBytes},
      {"1e6", kOutputLimitBytes},
  };
  for (const auto& c : cases) {
    // A null pointer must not be streamed as a C string, hence the substitute.
    EXPECT_EQ(OutputLimitFor(c.value), c.want) << (c.value ? c.value : "(none)");
  }
}

TEST(BuildSessionTest, LockedStoreAndPrivateKeyFolder) {
  TempDir tmp;
  // Neither "a" nor "b" exists yet, so building the session has to create both levels.
  const paths::Environment env{.data_dir = (tmp.path() / "a" / "b").string()};
  auto core = BuildSession(env, "https://example.test");
  ASSERT_TRUE(core.has_value()) << core.error().Text();
  EXPECT_FALSE((*core)->store->IsUnlocked());
  EXPECT_EQ((*core)->client->Identity(), nullptr);
  EXPECT_EQ((*core)->api->Platform(), 3);
  EXPECT_FALSE(fs::exists(tmp.path() / "a" / "b" / "norvalet.db")) << "opened before any key";

  struct stat st {};
  ASSERT_EQ(::stat((tmp.path() / "a" / "b" / "keys").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: access for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Every handler family registers once, without clashing with another.
  Server server([](std::string_view) -> Status { return Ok(); });
  // The server is declared after core and so destroyed first, while the client its handlers refer
  // to still exists.
  HostDeps deps{*(*core)->client, *(*core)->store, tmp.path(), "https://example.test"};
  RegisterCoreMethods(server, {tmp.path(), "https://example.test"});
  RegisterHandlers(server, deps);
  for (const char* method :
       {"client.configure", "session.restore", "session.signOut", "device.signOut",
        "chat.stageText", "chat.transmit", "contact.refreshPeer"}) {
    EXPECT_TRUE(server.Lookup(method).has_value()) << method;
  }
  (*core)->Close();
}

TEST(BuildSessionTest, FailuresNameTheirStep) {
  TempDir tmp;
  std::ofstream(tmp.path() / "file") << "x";
  // A data directory below a regular file cannot be made.
  auto no_dir = BuildSession({.data_dir = (tmp.path() / "file" / "data").string()}, "");
  ASSERT_FALSE(no_dir.has_value());
  EXPECT_THAT(no_dir.error().Text(), StartsWith("确定数据库位置: "));

  // The data directory is usable here, but a regular file holds the name "keys". The store has
  // been made by then, so this failure also passes through the session's Close.
  fs::create_directories(tmp.path() / "data");
  std::ofstream(tmp.path() / "data" / "keys") << "x";
  auto no_keys = BuildSession({.data_dir = (tmp.path() / "data").string()}, "");
  ASSERT_FALSE(no_keys.has_value());
  EXPECT_THAT(no_keys.error().Text(), StartsWith("确定密钥目录: "));

  // A fresh directory lets the database and key steps succeed, so the unsupported scheme is what
  // fails.
  auto bad_url = BuildSession({.data_dir = (tmp.path() / "other").string()}, "ftp://x");
  ASSERT_FALSE(bad_url.has_value());
  EXPECT_THAT(bad_url.error().Text(), StartsWith("创建 API 客户端: "));
}

// Run returns at its first step, before the lock and the server, so the default descriptors 0 and
// 1 are never used.
TEST(RunTest, DataDirectoryFailureEndsBeforeServing) {
  TempDir tmp;
  std::ofstream(tmp.path() / "file") << "x";
  RunOptions options;
  options.env.data_dir = (tmp.path() / "file" / "data").string();
  Status st = rpc::Run(options);
  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().Text(), StartsWith("无法确定数据目录: "));
}

// The plain history and the attachment copies that a killed transfer left under cache (and a
// favorite's copy under blobs) are gone once the core has started; the rest stays.
TEST(RunTest, StartUpRemovesWhatKilledTransfersLeft) {
  TempDir tmp;
  const fs::path cache = tmp.path() / "data" / "cache";
  const fs::path blobs = tmp.path() / "data" / "blobs";
  fs::create_directories(cache / "history-download-a1b2c3");
  fs::create_directories(cache / "link-history-d4e5f6");
  fs::create_directories(blobs);
  std::ofstream(cache / "history-download-a1b2c3" / "plain.archive") << "history";
  std::ofstream(cache / "link-history-d4e5f6" / "archive") << "history";
  // Sixteen hex digits follow the prefix here, and the file is removed; the next one has only two
  // and must survive.
  std::ofstream(cache / "norvalet-attachment-0123456789abcdef") << "sealed upload";
  std::ofstream(cache / "norvalet-attachment-00") << "not one of ours";
  std::ofstream(blobs / "norvalet-attachment-fedcba9876543210") << "favorite copy";
  std::ofstream(blobs / "0123456789abcdef0123456789abcdef") << "blob";
  RunOptions options;
  options.env.data_dir = (tmp.path() / "data").string();
  // The "invalid" top-level domain is reserved and never resolves, so the test cannot reach a real
  // server.
  options.server_url = "https://chat.norvalet.invalid";
  // Reading /dev/null reports end of input at once, which is what makes Run return.
  options.input_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  options.output_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(options.input_fd, 0);
  ASSERT_GE(options.output_fd, 0);
  Status st = rpc::Run(options);
  ::close(options.input_fd);
  ::close(options.output_fd);
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(cache)) left.push_back(e.path().filename());
  // Directory iteration has no fixed order; comparing with a single expected name keeps the check
  // independent of it.
  EXPECT_EQ(left, std::vector<std::string>{"norvalet-attachment-00"});
  left.clear();
  for (const auto& e : fs::directory_iterator(blobs)) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"0123456789abcdef0123456789abcdef"});
}

}  // namespace
}  // namespace norvalet::rpc

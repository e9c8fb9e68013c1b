// The real programs: norvalet-core processes, each with a data folder of its own, talking to
// norvalet-testserver over TLS, driven through their standard input and output as the user
// interface drives them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/cmd/core_test_util.h"
#include "core/rpc/startup.h"
#include "testing/support/lines.h"
#include "testing/support/temp_dir.h"
#include "testing/support/tree_paths.h"
#include "testing/support/wait.h"

namespace norvalet::cmd::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const char* const kCore = NORVALET_CORE_PROGRAM;
const char* const kTestServer = NORVALET_TESTSERVER_PROGRAM;

using TempRoot = testsupport::TempDir;

// A core whose data, home and configuration folders all lie under its own folder of root. No
// session bus is reachable, so its key store keeps the master key in a file there too.
ChildOptions CoreOptions(const fs::path& dir, const std::string& server_url, const fs::path& ca_pem,
                         std::vector<std::string> args = {}) {
  ChildOptions o;
  o.program = kCore;
  o.args = std::move(args);
  o.set_env = {{"NORVALET_DATA_DIR", (dir / "data").string()},
               {"HOME", (dir / "home").string()},
               {"XDG_CONFIG_HOME", (dir / "config").string()},
               {"XDG_DATA_HOME", (dir / "share").string()},
               {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()}};
  o.unset_env = {"NORVALET_INSTANCE", "DISPLAY", "WAYLAND_DISPLAY"};
  if (!server_url.empty())
    o.set_env.emplace_back("NORVALET_SERVER", server_url);
  else
    o.unset_env.push_back("NORVALET_SERVER");
  if (!ca_pem.empty()) o.set_env.emplace_back("SSL_CERT_FILE", ca_pem.string());
  return o;
}

std::unique_ptr<Child> MustStart(const ChildOptions& options) {
  auto child = Child::Start(options);
  if (!child) {
    ADD_FAILURE() << child.error();
    return nullptr;
  }
  return std::move(*child);
}

// The result of a call that must succeed.
Json Ok(RpcPeer& peer, std::string_view method, const std::optional<Json>& params = std::nullopt) {
  auto res = peer.Call(method, params);
  if (!res) {
    ADD_FAILURE() << method << ": no answer";
    return Json();
  }
  EXPECT_EQ((*res)["ok"], true) << method << ": " << res->dump();
  return res->value("p", Json::object());
}

// One core process and the link to it.
struct Core {
  std::unique_ptr<Child> child;
  std::unique_ptr<RpcPeer> peer;

  static Core Start(const ChildOptions& options) {
    Core c;
    c.child = MustStart(options);
    if (c.child) c.peer = std::make_unique<RpcPeer>(*c.child);
    return c;
  }
  // Ends it as the user interface does, by closing its input; the exit code.
  std::optional<int> Stop() {
    child->CloseStdin();
    std::optional<int> code = child->Wait(30s);
    peer.reset();
    return code;
  }
};

class CoreE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    ca_pem_ = root_.path() / "ca.pem";
    server_ = MustStart({.program = kTestServer, .args = {"--ca-out", ca_pem_.string()}});
    ASSERT_NE(server_, nullptr);
    auto url = server_->ReadStdoutLine();
    ASSERT_TRUE(url.has_value()) << server_->Stderr();
    url_ = *url;
    ASSERT_THAT(url_, StartsWith("https://127.0.0.1:"));
  }
  void TearDown() override {
    if (server_) {
      server_->CloseStdin();
      EXPECT_EQ(server_->Wait(30s), 0);
    }
  }

  ChildOptions Options(const std::string& name, std::vector<std::string> args = {}) {
    return CoreOptions(root_.path() / name, url_, ca_pem_, std::move(args));
  }

  TempRoot root_;
  fs::path ca_pem_;
  std::unique_ptr<Child> server_;
  std::string url_;
};

// Registers (or, with restore, restores) the account, logs in and connects; the identity.
Json SignIn(Core& core, const std::string& username, const std::string& url, bool restore) {
  RpcPeer& p = *core.peer;
  EXPECT_EQ(Ok(p, "client.configure", Json{{"build", "1"}}), (Json{{"ok", true}}));
  Json restored = Ok(p, "session.restore");
  Json identity;
  if (restore) {
    EXPECT_EQ(restored["registered"], true) << restored.dump();
    identity = restored["identity"];
  } else {
    EXPECT_EQ(restored, (Json{{"registered", false}, {"hasPreservedData", false}}));
    identity = Ok(p, "session.register",
                  Json{{"inviteCode", "e2e"}, {"username", username}, {"serverUrl", url}});
  }
  EXPECT_EQ(identity["username"], username) << identity.dump();
  Ok(p, "session.login", Json{{"ignored", "whatever"}});
  Ok(p, "session.connect");
  EXPECT_TRUE(p.AwaitEvent([](const Json& e) {
                 return IsEvent(e, "conn.state") && e["p"]["state"] == "connected";
               }).has_value())
      << username << " never connected";
  return identity;
}

// Sends a text from one core to the user of another and waits for its arrival there; the
// message ID.
std::string SendText(Core& from, Core& to, const Json& peer_identity, const std::string& text) {
  RpcPeer& a = *from.peer;
  const Json conv = Ok(a, "conv.ensurePeer", Json{{"peerUserId", peer_identity["userId"]}});
  const Json staged = Ok(a, "chat.stageText", Json{{"convId", conv["convId"]}, {"text", text}});
  const std::string msg_id = staged["msgId"];
  EXPECT_EQ(Ok(a, "chat.transmit", Json{{"msgId", msg_id}}), (Json{{"msgId", msg_id}}));
  EXPECT_EQ(msg_id.size(), 32u);

  auto received = to.peer->AwaitEvent([&](const Json& e) {
    return IsEvent(e, "message.received") && e["p"]["messageId"] == msg_id;
  });
  EXPECT_TRUE(received.has_value()) << "the message never arrived";
  if (received) {
    EXPECT_EQ((*received)["p"]["outgoing"], false);
  }
  EXPECT_TRUE(a.AwaitEvent([&](const Json& e) {
                 return IsEvent(e, "message.accepted") && e["p"]["messageId"] == msg_id;
               }).has_value())
      << "the server never accepted the message";
  return msg_id;
}

// The text of a message as the receiving core lists it; nullopt when it is not listed.
std::optional<std::string> ListedText(RpcPeer& p, const std::string& conv_id,
                                      const std::string& msg_id) {
  const Json page = Ok(p, "chat.messages", Json{{"convId", conv_id}, {"limit", 50}});
  for (const Json& m : page["messages"]) {
    if (m["msgId"] == msg_id) return m.value("body", "");
  }
  return std::nullopt;
}

TEST_F(CoreE2ETest, TwoCoresExchangeMessagesAndKeepThemAcrossARestart) {
  Core alice = Core::Start(Options("alice"));
  Core bob = Core::Start(Options("bob"));
  ASSERT_TRUE(alice.peer && bob.peer);

  const Json alice_id = SignIn(alice, "alice", url_, /*restore=*/false);
  const Json bob_id = SignIn(bob, "bob", url_, /*restore=*/false);
  ASSERT_FALSE(HasFailure()) << alice.child->Stderr() << bob.child->Stderr();

  const std::string first = SendText(alice, bob, bob_id, "你好，bob");
  auto changed = bob.peer->AwaitEvent([](const Json& e) {
    return IsEvent(e, "changed") && e["p"]["table"] == "message" && e["p"].contains("scope");
  });
  ASSERT_TRUE(changed.has_value()) << "no change notice for the new message";
  const std::string conv_id = (*changed)["p"]["scope"];
  EXPECT_EQ(ListedText(*bob.peer, conv_id, first), std::optional<std::string>("你好，bob"));

  EXPECT_EQ(alice.Stop(), 0) << alice.child->Stderr();
  EXPECT_EQ(bob.Stop(), 0) << bob.child->Stderr();

  // Both accounts come back from their data folders alone.
  Core alice2 = Core::Start(Options("alice"));
  Core bob2 = Core::Start(Options("bob"));
  ASSERT_TRUE(alice2.peer && bob2.peer);
  EXPECT_EQ(SignIn(alice2, "alice", url_, /*restore=*/true), alice_id);
  EXPECT_EQ(SignIn(bob2, "bob", url_, /*restore=*/true), bob_id);
  EXPECT_EQ(ListedText(*bob2.peer, conv_id, first), std::optional<std::string>("你好，bob"))
      << "the history did not survive the restart";

  const std::string second = SendText(bob2, alice2, alice_id, "收到");
  EXPECT_NE(second, first);
  EXPECT_EQ(ListedText(*alice2.peer, conv_id, second), std::optional<std::string>("收到"));

  EXPECT_EQ(alice2.Stop(), 0) << alice2.child->Stderr();
  EXPECT_EQ(bob2.Stop(), 0) << bob2.child->Stderr();
}

TEST_F(CoreE2ETest, ShutdownNoticeAndSignalsLeaveTheCoreServing) {
  Core core = Core::Start(Options("one"));
  ASSERT_TRUE(core.peer);
  const Json version = Ok(*core.peer, "core.version");
  EXPECT_EQ(version["serverUrl"], url_);
  EXPECT_EQ(version["dataDir"], (root_.path() / "one" / "data").string());

  EXPECT_EQ(Ok(*core.peer, "core.shutdown"), (Json{{"ok", true}}));
  core.child->Signal(SIGTERM);
  core.child->Signal(SIGINT);
  EXPECT_EQ(Ok(*core.peer, "core.health"), (Json{{"ok", true}}));
  EXPECT_FALSE(core.child->Wait(0ms).has_value());

  EXPECT_EQ(core.Stop(), 0) << core.child->Stderr();
  EXPECT_THAT(core.child->Stderr(), HasSubstr("收到宿主的关闭通知"));
}

TEST(CoreProgramTest, CommandLine) {
  TempRoot root;
  const fs::path data = root.path() / "never" / "made";
  auto run = [&](std::vector<std::string> args, std::string* out = nullptr) {
    ChildOptions o = CoreOptions(root.path(), "", "", std::move(args));
    o.set_env[0].second = data.string();
    auto child = MustStart(o);
    if (!child) return std::pair<std::optional<int>, std::string>{};
    child->CloseStdin();
    std::string text = child->ReadStdoutToEnd();
    if (out) *out = text;
    std::optional<int> code = child->Wait(30s);
    return std::pair{code, child->Stderr()};
  };

  std::string out;
  auto [version_code, version_err] = run({"-version"}, &out);
  EXPECT_EQ(version_code, 0);
  EXPECT_EQ(out, "0.02.02\n");
  EXPECT_FALSE(fs::exists(data)) << "-version touched the data directory";

  auto [help_code, help_err] = run({"--help"});
  EXPECT_EQ(help_code, 0);
  EXPECT_THAT(help_err, HasSubstr("打印版本后退出"));

  auto [bad_code, bad_err] = run({"-bogus"});
  EXPECT_EQ(bad_code, 2);
  EXPECT_THAT(bad_err, HasSubstr("-bogus"));
  EXPECT_THAT(bad_err, HasSubstr("更新助手：暂存目录"));

  auto [int_code, int_err] = run({"-build=x"});
  EXPECT_EQ(int_code, 2);
  EXPECT_FALSE(fs::exists(data));
}

TEST(CoreProgramTest, DefaultServerAndEndOfInput) {
  TempRoot root;
  Core core = Core::Start(CoreOptions(root.path(), "", ""));
  ASSERT_TRUE(core.peer);
  EXPECT_EQ(Ok(*core.peer, "core.version")["serverUrl"], "https://chat.norvalet.invalid");
  // Requests arrive before the service has read any; a last line without a line feed counts.
  ASSERT_TRUE(core.peer->Send(R"({"t":"req","id":900,"m":"core.health"})").has_value());
  ASSERT_TRUE(core.child->Write(R"({"t":"req","id":901,"m":"core.health"})").has_value());
  core.child->CloseStdin();
  EXPECT_TRUE(core.peer->AwaitResponse(900, 30s).has_value());
  EXPECT_TRUE(core.peer->AwaitResponse(901, 30s).has_value());
  EXPECT_EQ(core.Stop(), 0) << core.child->Stderr();
}

TEST(CoreProgramTest, FailuresExitWithOne) {
  TempRoot root;
  std::ofstream(root.path() / "file") << "x";
  ChildOptions o = CoreOptions(root.path(), "", "");
  o.set_env[0].second = (root.path() / "file" / "data").string();
  auto child = MustStart(o);
  ASSERT_NE(child, nullptr);
  child->CloseStdin();
  EXPECT_EQ(child->Wait(30s), 1);
  EXPECT_THAT(child->Stderr(), HasSubstr("核心退出"));
  EXPECT_THAT(child->Stderr(), HasSubstr("无法确定数据目录: "));

  // A request line over 8 MiB ends the service after its orderly shutdown.
  Core core = Core::Start(CoreOptions(root.path() / "big", "", ""));
  ASSERT_TRUE(core.peer);
  ASSERT_TRUE(core.peer->Send(std::string(8 * 1024 * 1024 + 1, 'a')).has_value());
  EXPECT_EQ(core.child->Wait(30s), 1);
  EXPECT_THAT(core.child->Stderr(), HasSubstr("rpc: 单帧超过 8388608 字节上限"));
}

// Every file of a folder with its size and modification time, to show that nothing changed.
std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> Listing(const fs::path& dir) {
  std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out[e.path().string()] = {e.file_size(), e.last_write_time()};
  }
  return out;
}

TEST(CoreProgramTest, OneCorePerDataDirectoryAndAKilledOneBlocksNothing) {
  TempRoot root;
  const ChildOptions options = CoreOptions(root.path(), "", "");
  const fs::path data = root.path() / "data";
  Core first = Core::Start(options);
  ASSERT_TRUE(first.peer);
  // Once it answers it holds the lock, which it takes before anything else.
  Ok(*first.peer, "core.version");
  const auto before = Listing(data);

  auto second = MustStart(options);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Wait(30s), 1);
  EXPECT_THAT(second->Stderr(), HasSubstr("数据目录已被另一个 norvalet-core 进程使用"));
  EXPECT_THAT(second->Stderr(), HasSubstr(data.string()));
  EXPECT_EQ(Listing(data), before);
  EXPECT_EQ(Ok(*first.peer, "core.health").is_object(), true);

  first.child->Signal(SIGKILL);
  EXPECT_TRUE(first.child->Wait(30s).has_value());
  Core third = Core::Start(options);
  ASSERT_TRUE(third.peer);
  Ok(*third.peer, "core.version");
  EXPECT_EQ(third.Stop(), 0) << third.child->Stderr();
}

TEST(CoreProgramTest, UpdateHelperModeWithAndWithoutItsLog) {
  TempRoot root;
  const fs::path log = root.path() / "update.log";
  for (const fs::path& path : {log, root.path() / "missing" / "update.log"}) {
    SCOPED_TRACE(path.string());
    ChildOptions o =
        CoreOptions(root.path(), "", "",
                    {"--apply-update", "--staging", "/opt/n.update-2", "--target", "/opt/n",
                     "--wait-pid", "1", "--build", "2", "--log", path.string()});
    auto child = MustStart(o);
    ASSERT_NE(child, nullptr);
    child->CloseStdin();
    EXPECT_EQ(child->Wait(30s), 1);
    EXPECT_EQ(child->Stderr(), "") << "the helper logs to its file only";
  }
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_THAT(text.str(), HasSubstr("更新失败"));
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The user interface's side of a core that stops reading: the requests go in on a thread of
// their own while the test reads no answer until it chooses to.
class SilentClient {
 public:
  // A core that fails a test by not reading is killed, which fails the writer's write: that
  // must not end the test program too.
  explicit SilentClient(Child& child) : child_(child) { ::signal(SIGPIPE, SIG_IGN); }
  ~SilentClient() {
    if (!writer_.valid()) return;
    if (!WriterDone(0s)) child_.Signal(SIGKILL);
    writer_.wait();
  }
  // n "core.version" requests, ids from 1.
  void WriteVersionRequests(int n) {
    std::string text;
    for (int i = 1; i <= n; ++i) {
      text += R"({"t":"req","id":)" + std::to_string(i) + R"(,"m":"core.version"})" + "\n";
    }
    writer_ = std::async(std::launch::async,
                         [this, text = std::move(text)] { return child_.Write(text).has_value(); });
  }
  bool WriterDone(std::chrono::milliseconds within) {
    return writer_.wait_for(within) == std::future_status::ready;
  }
  // Bytes written to the core's input that it has not read yet.
  int Unread() const {
    int n = -1;
    ::ioctl(child_.stdin_fd(), FIONREAD, &n);
    return n;
  }
  // Answer lines until n have come or the output ends.
  std::vector<std::string> ReadLines(size_t n) { return lines_.Read(n); }
  long PeakRssKiB() const {
    std::ifstream in("/proc/" + std::to_string(child_.pid()) + "/status");
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return 0;
  }

 private:
  Child& child_;
  std::future<bool> writer_;
  testsupport::FdLines lines_{child_.stdout_fd()};
};

// Every id from 1 to n answered once, with the version record.
void ExpectEachVersionAnsweredOnce(const std::vector<std::string>& lines, int n) {
  std::vector<int> seen(static_cast<size_t>(n) + 1, 0);
  for (const std::string& line : lines) {
    const Json frame = Json::parse(line, nullptr, false);
    ASSERT_TRUE(frame.is_object()) << line.substr(0, 80);
    ASSERT_EQ(frame.value("ok", false), true) << line.substr(0, 80);
    ASSERT_EQ(frame["p"]["version"], "0.02.02");
    const uint64_t id = frame.value("id", uint64_t{0});
    ASSERT_TRUE(id >= 1 && id <= static_cast<uint64_t>(n)) << line.substr(0, 80);
    ++seen[id];
  }
  for (int i = 1; i <= n; ++i) ASSERT_EQ(seen[static_cast<size_t>(i)], 1) << "id " << i;
}

// Sanitizer allocators keep freed memory for a while, so a core built with one shows a peak
// that says nothing of what its queues held.
constexpr bool kMeasuresMemory =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    false;
#else
    true;
#endif

// A client writes 5,000 requests (1.3 MB of answers) while it reads nothing: the core reads them
// all meanwhile, and once the client reads, answers each exactly once.
TEST(CoreProgramTest, AClientThatStopsReadingIsStillReadFrom) {
  constexpr int kRequests = 5000;
  TempRoot root;
  auto child = MustStart(CoreOptions(root.path(), "", ""));
  ASSERT_NE(child, nullptr);
  SilentClient client(*child);
  client.WriteVersionRequests(kRequests);
  ASSERT_TRUE(client.WriterDone(30s)) << "the core stopped reading";
  ASSERT_TRUE(testsupport::Eventually([&] { return client.Unread() == 0; }));

  // A request after them all, answered where it is read, comes out after all their answers.
  ASSERT_TRUE(child
                  ->Write(R"({"t":"req","id":999999,"m":"core.health"})"
                          "\n")
                  .has_value());
  std::vector<std::string> lines = client.ReadLines(kRequests + 1);
  ASSERT_EQ(lines.size(), size_t{kRequests + 1});
  EXPECT_EQ(lines.back(), R"({"t":"res","id":999999,"ok":true,"p":{"ok":true}})");
  lines.pop_back();
  ExpectEachVersionAnsweredOnce(lines, kRequests);
  child->CloseStdin();
  EXPECT_EQ(child->Wait(30s), 0) << child->Stderr();
}

// 50,000 requests, 13 MB of answers, beyond the output bound (lowered to 1 MiB): the core stops
// reading until the client reads, which holds the client's writes; it logs the stall once, loses
// nothing, and its memory stays far below what the answers take.
TEST(CoreProgramTest, BeyondTheOutputBoundFlowControlHoldsTheClient) {
  constexpr int kRequests = 50000;
  TempRoot root;
  ChildOptions options = CoreOptions(root.path(), "", "");
  options.set_env.emplace_back(rpc::kOutputLimitSwitch, std::to_string(1 << 20));
  auto child = MustStart(options);
  ASSERT_NE(child, nullptr);
  SilentClient client(*child);
  ASSERT_TRUE(child
                  ->Write(R"({"t":"req","id":0,"m":"core.version"})"
                          "\n")
                  .has_value());
  ASSERT_EQ(client.ReadLines(1).size(), 1u);
  const long rss_before = client.PeakRssKiB();

  client.WriteVersionRequests(kRequests);
  ASSERT_TRUE(testsupport::Eventually(
      [&] { return child->Stderr().find("输出积压，暂停读取") != std::string::npos; }));
  EXPECT_FALSE(client.WriterDone(1s)) << "the core read on past its bound";

  const std::vector<std::string> lines = client.ReadLines(kRequests);
  ASSERT_TRUE(client.WriterDone(30s));
  ASSERT_EQ(lines.size(), size_t{kRequests});
  ExpectEachVersionAnsweredOnce(lines, kRequests);
  if (kMeasuresMemory) {
    EXPECT_LT(client.PeakRssKiB() - rss_before, 8 * 1024) << "peak grew from " << rss_before;
  }
  child->CloseStdin();
  EXPECT_EQ(child->Wait(30s), 0);
  const std::string log = child->Stderr();
  size_t stalls = 0;
  for (size_t at = 0; (at = log.find("输出积压，暂停读取", at)) != std::string::npos; ++at)
    ++stalls;
  EXPECT_EQ(stalls, 1u) << log;
}

// The client closes the core's input while it reads none of the answers: the core still ends, as
// at any end of input, and does not wait for a reader that will not come.
TEST(CoreProgramTest, TheInputClosedWhileTheOutputIsBlockedEndsTheCore) {
  TempRoot root;
  auto child = MustStart(CoreOptions(root.path(), "", ""));
  ASSERT_NE(child, nullptr);
  SilentClient client(*child);
  client.WriteVersionRequests(5000);
  ASSERT_TRUE(client.WriterDone(30s));
  child->CloseStdin();
  EXPECT_EQ(child->Wait(30s), 0) << child->Stderr();
}

}  // namespace
}  // namespace norvalet::cmd::testing

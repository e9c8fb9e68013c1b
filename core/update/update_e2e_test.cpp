// The update across processes: the core host's handlers in this process over a service with the
// test's keys, two test servers, a test install folder, and the built norvalet-core as the
// helper; then the real program on its own.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "core/cmd/core_test_util.h"
#include "core/rpc/handlers_update.h"
#include "core/update/helper.h"
#include "core/update/process.h"
#include "core/update/service.h"
#include "core/update/update_test_util.h"
#include "testing/server/test_server.h"
#include "testing/support/child.h"
#include "testing/support/lines.h"
#include "testing/support/temp_dir.h"
#include "testing/support/tree_paths.h"
#include "testing/support/wait.h"
#include "testing/tls/test_authority.h"

// POSIX leaves this declaration to the program; posix_spawn below hands the list on, so the
// spawned sleep gets this process's environment.
extern char** environ;

namespace norvalet::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::ManifestFor;
using testing::ReadFile;
using testing::Signer;
using testing::WriteFile;
using testserver::TestServer;
using testsupport::Eventually;
using testsupport::TempDir;
using ::testing::HasSubstr;

const char* const kCore = NORVALET_CORE_PROGRAM;
using testing::kPackageFile;

// EXPECT is used because gtest's ASSERT macros return without a value, which a function with a
// result does not allow.
std::unique_ptr<TestServer> MustServe() {
  auto s = TestServer::Start();
  EXPECT_TRUE(s.has_value());
  return std::move(*s);
}

// Bytes that do not compress, so the package is as large as its content.
std::string Noise(size_t n) {
  std::string s(n, '\0');
  // The xorshift state must not start at zero, since zero shifts and xors to zero forever. A fixed
  // start gives the same bytes on each run.
  uint32_t x = 2463534242u;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

// The lines the RPC server wrote, each checked to be one whole JSON frame.
class Lines {
 public:
  // The returned function keeps a pointer to this object, so a Lines must be declared before the
  // server that writes to it and thus be destroyed after it.
  rpc::Writer Writer() {
    return [this](std::string_view text) -> Status {
      EXPECT_TRUE(text.ends_with('\n')) << "a write that ends inside a frame";
      std::lock_guard lock(mu_);
      for (std::string& line : testsupport::SplitLines(text)) lines_.push_back(std::move(line));
      return Ok();
    };
  }
  std::vector<json> Events(std::string_view name) {
    std::lock_guard lock(mu_);
    std::vector<json> out;
    for (const std::string& l : lines_) {
      // With exceptions off, a bad line parses to a discarded value, so it shows up as a test
      // failure carrying its text and the loop goes on.
      json j = json::parse(l, nullptr, false);
      EXPECT_FALSE(j.is_discarded()) << l;
      if (!j.is_discarded() && j["t"] == "evt" && j["n"] == name) out.push_back(j["p"]);
    }
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Folds the three outcomes into one json value: a failure becomes {"error": ...}, an empty reply
// becomes {}, and anything else is the parsed reply. Tests can then compare or dump the result
// without unwrapping it first.
json Call(rpc::Server& server, std::string_view method, std::optional<json> params) {
  auto r = server.CallSync(Context::Background(), method,
                           params ? rpc::Params(*params) : rpc::Params());
  if (!r) return json{{"error", r.error().ToJson()}};
  return r->empty() ? json::object() : json::parse(*r);
}

TEST(UpdateEndToEndTest, CheckDownloadResumeApplyAndSwap) {
  TempDir root;
  const Signer signer;
  auto first = MustServe();
  auto second = MustServe();
  const fs::path install = root / "app";
  const fs::path marker = root / "marker";
  // The old and the new program write different words to the marker, so its content tells which of
  // them was started after the swap.
  WriteFile(install / "norvalet", "#!/bin/sh\necho old > '" + marker.string() + "'\n", 0755);
  WriteFile(install / "norvalet-core", "#!/bin/sh\nexit 0\n", 0755);
  // The package is padded so that half of it is a real cut in the middle of the transfer.
  const std::string package = testing::MakeZip(
      {{"norvalet", "#!/bin/sh\necho new > '" + marker.string() + "'\n", 0100755},
       {"norvalet-core", "#!/bin/sh\nexit 0\n", 0100755},
       {"data/blob.bin", Noise(300 * 1024), 0100644}});
  // Both servers offer the same signed manifest and the same bytes; only the first gets the cut,
  // so a download that completes must have gone on at the second.
  for (auto* s : {first.get(), second.get()}) {
    s->SetUpdateManifest("linux", signer.Envelope(ManifestFor(package, kPackageFile)));
    s->PutUpdateFile(kPackageFile, package);
  }
  testserver::UpdateFileBehavior cut;
  // The noise alone is 307200 bytes, so the cut falls a little past 153600, well inside the blob.
  cut.cut_after = static_cast<int64_t>(package.size() / 2);
  first->SetUpdateFileBehavior(cut);

  Config cfg;
  cfg.platform = "linux";
  cfg.base_url = first->BaseUrl();
  cfg.endpoints = {first->BaseUrl(), second->BaseUrl()};
  cfg.dir = root / "data/updates";
  // The table holds this signer's public key, which is what lets the manifests signed above pass.
  cfg.keys = signer.Table();
  cfg.install_dir = install;
  cfg.helper_executable = kCore;
  auto service = std::move(*Service::New(cfg));
  Lines out;
  rpc::Server server(out.Writer());
  rpc::RegisterUpdateHandlers(server, *service, true);

  // Build 19 is one below the manifest's default of 20, so an update is on offer.
  json check = Call(server, "update.check", json{{"currentBuild", 19}});
  EXPECT_EQ(check["available"], true) << check.dump();
  EXPECT_EQ(check["build"], 20);

  // The call names no package: it relies on the check before it, and without one the reply is an
  // error, as the test of the real program shows.
  json download = Call(server, "update.download", std::nullopt);
  ASSERT_TRUE(download.contains("path")) << download.dump();
  EXPECT_EQ(ReadFile(download["path"].get<std::string>()), package);
  auto resumed = second->Requests();
  // One request means the check never reached the second server and the rest of the package came
  // in a single transfer. It is an ASSERT because the element is read next.
  ASSERT_EQ(resumed.size(), 1u);
  // Resumed from what reached the disk before the cut.
  const std::string range = resumed[0].Header("Range").value_or("");
  ASSERT_TRUE(range.starts_with("bytes=") && range.ends_with("-")) << range;
  // The number follows the six characters of "bytes=", and parsing stops at the dash:
  // "bytes=153600-" gives 153600. Above zero proves a resume and not a fresh start; the cut is the
  // upper bound, since the first server sent no more than that.
  EXPECT_GT(std::stoll(range.substr(6)), 0);
  EXPECT_LE(std::stoull(range.substr(6)), package.size() / 2);
  auto progress = out.Events("update.progress");
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front()["state"], "downloading");
  EXPECT_EQ(progress.back(), (json{{"state", "verifying"},
                                   {"received", package.size()},
                                   {"total", package.size()}}));

  pid_t ui = -1;
  // posix_spawn takes pointers to non-const char, so the arguments are writable arrays and not
  // string literals.
  char arg0[] = "sleep", arg1[] = "60";
  char* argv[] = {arg0, arg1, nullptr};
  ASSERT_EQ(::posix_spawn(&ui, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
  // The sleep plays the interface. As it is this test's own child, it has to be reaped after the
  // kill below; until then its pid would still exist as a zombie.
  json apply = Call(server, "update.apply", json{{"uiPid", ui}});
  EXPECT_EQ(apply, (json{{"ok", true}}));
  // The helper waits for the interface: nothing has moved yet.
  EXPECT_THAT(ReadFile(install / "norvalet"), HasSubstr("old"));
  ::kill(ui, SIGKILL);
  ::waitpid(ui, nullptr, 0);

  const fs::path log = cfg.dir / "updater.log";
  // The helper works in its own process, so the test polls its log; a log that does not exist yet
  // reads as empty and just means another turn.
  EXPECT_TRUE(Eventually([&] { return ReadFile(log).find("更新完成") != std::string::npos; }))
      << ReadFile(log);
  // Polled separately, because the new program writes the marker in its own time, whatever the log
  // already says.
  EXPECT_TRUE(Eventually([&] { return ReadFile(marker) == "new\n"; }));
  // The old install had no data folder, so this file can only come from the package.
  EXPECT_TRUE(fs::exists(install / "data/blob.bin"));
  EXPECT_FALSE(fs::exists(BackupPath(install, 20)));
  EXPECT_FALSE(fs::exists(StagingPath(install, 20)));
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  // The mask drops the file type bits; what is left must give access to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(UpdateEndToEndTest, ADetachedHelperDoesNotHoldItsStartersPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // inheritable, as the core's standard output is
  // If the helper inherited the write end, the read below would block until the sleep ends after
  // 30 seconds, because a pipe reports its end only when no writer is left.
  auto pid = StartDetached("/bin/sleep", {"30"}, "/");
  ASSERT_TRUE(pid.has_value()) << pid.error().Text();
  ::close(fds[1]);
  char byte;
  // The helper still runs; the reader sees the end of the pipe at once all the same.
  EXPECT_EQ(::read(fds[0], &byte, 1), 0);
  ::close(fds[0]);
  // With WNOHANG, 0 means a child that exists and has not exited, so the end of the pipe did not
  // come from the helper's death.
  EXPECT_EQ(::waitpid(*pid, nullptr, WNOHANG), 0) << "the helper must still be running";
  ::kill(*pid, SIGKILL);
  ::waitpid(*pid, nullptr, 0);
}

// The real program: its built-in table holds only the placeholder key.
TEST(UpdateProgramTest, TheRealCoreTrustsNoTestKeyAndTheHelperChecksItsFolders) {
  TempDir root;
  auto server = MustServe();
  testsupport::ChildOptions o;
  o.program = kCore;
  // Data, home and configuration all point into the temporary folder and the bus address at a
  // socket that is not there, so the run stays apart from the user's own session.
  o.set_env = {{"NORVALET_DATA_DIR", (root / "data").string()},
               {"HOME", (root / "home").string()},
               {"XDG_CONFIG_HOME", (root / "config").string()},
               {"NORVALET_SERVER", server->BaseUrl()},
               {"SSL_CERT_FILE", testtls::SharedCaFile()},
               {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root / "no-bus").string()}};
  o.unset_env = {"NORVALET_INSTANCE"};
  auto child = std::move(*testsupport::Child::Start(o));
  {
    // The inner block ends the peer before the child's exit is awaited below.
    cmd::testing::RpcPeer peer(*child);
    auto early = peer.Call("update.download", json::object());
    ASSERT_TRUE(early.has_value());
    EXPECT_EQ((*early)["e"], (json{{"code", "bad_request"}, {"msg", "尚未检查更新"}}));

    // No manifest is set on the server yet, which counts as no update and not as an error.
    auto none = peer.Call("update.check", json{{"currentBuild", 19}});
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ((*none)["p"], (json{{"available", false}, {"mandatory", false}}));

    // The envelope is correctly signed, but with a key the program does not know. That must give
    // an error, unlike the plain "not available" above.
    server->SetUpdateManifest("linux", Signer("nokey0").Envelope(ManifestFor("pkg")));
    auto untrusted = peer.Call("update.check", json{{"currentBuild", 19}});
    ASSERT_TRUE(untrusted.has_value());
    EXPECT_EQ((*untrusted)["e"]["code"], "update_invalid") << untrusted->dump();
  }
  EXPECT_EQ(child->Wait(30s), 0);

  // A staging folder that is not the target's: refused, nothing touched.
  const fs::path target = root / "app";
  // Each folder's file has its own content, so the checks at the end would notice a move or a copy
  // in either direction.
  WriteFile(target / "norvalet", "old", 0755);
  WriteFile(root / "other/norvalet", "new", 0755);
  testsupport::ChildOptions h;
  h.program = kCore;
  h.args = {"--apply-update", "--staging", (root / "other").string(), "--target",
            target.string(), "--wait-pid", "0", "--build", "20", "--log",
            (root / "helper.log").string()};
  auto helper = std::move(*testsupport::Child::Start(h));
  helper->CloseStdin();
  EXPECT_EQ(helper->Wait(30s), 1);
  EXPECT_THAT(ReadFile(root / "helper.log"), HasSubstr("暂存目录与安装目录不匹配"));
  EXPECT_EQ(ReadFile(target / "norvalet"), "old");
  EXPECT_EQ(ReadFile(root / "other/norvalet"), "new");
  // The refusal leaves no swap lock behind either.
  EXPECT_FALSE(fs::exists(SwapLockPath(target)));
}

}  // namespace
}  // namespace norvalet::update

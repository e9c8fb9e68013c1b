#include "core/session/account_sync_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/clock.h"
#include "core/transport/rest_client.h"
#include "testing/support/temp_dir.h"

namespace norvalet::session {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// 2027-01-15T08:00:00Z
const Clock::TimePoint kAt = FromUnixMillis(1'800'000'000'000) + 0s;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(SyncDiagnostics, TimesAreRfc3339WithoutTrailingZeros) {
  const struct {
    std::chrono::nanoseconds past;
    const char* want;
  } cases[] = {
      {0ns, "2027-01-15T08:00:00Z"},
      {500ms, "2027-01-15T08:00:00.5Z"},
      {123456789ns, "2027-01-15T08:00:00.123456789Z"},
      {1000ns, "2027-01-15T08:00:00.000001Z"},
      {120ms, "2027-01-15T08:00:00.12Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Rfc3339Nano(kAt + std::chrono::duration_cast<Clock::Duration>(c.past)), c.want);
  }
}

TEST(SyncDiagnostics, EveryRecordHasItsKeysInByteOrder) {
  testsupport::TempDir root;
  const struct {
    const char* event;
    Json fields;
    const char* line;
  } cases[] = {
      {"start", Json::object(), R"({"at":"2027-01-15T08:00:00.5Z","event":"start"})"},
      {"pull_batch",
       {{"count", 3}, {"since", 0}, {"next", 10}},
       R"({"at":"2027-01-15T08:00:00.5Z","count":3,"event":"pull_batch","next":10,"since":0})"},
      {"pull_error",
       {{"since", 4},
        {"limit", 500},
        {"errorKind", "http"},
        {"httpStatus", 503},
        {"errorCode", "busy"}},
       R"({"at":"2027-01-15T08:00:00.5Z","errorCode":"busy","errorKind":"http","event":"pull_error","httpStatus":503,"limit":500,"since":4})"},
      {"decode_error",
       {{"domain", 2}, {"rev", 7}, {"errorKind", "internal"}, {"errorCode", ""}},
       R"({"at":"2027-01-15T08:00:00.5Z","domain":2,"errorCode":"","errorKind":"internal","event":"decode_error","rev":7})"},
      {"done",
       {{"applied", 12}, {"pushError", false}},
       R"({"applied":12,"at":"2027-01-15T08:00:00.5Z","event":"done","pushError":false})"},
  };
  std::string want;
  for (const auto& c : cases) {
    WriteSyncDiagnostic(root.path(), kAt + 500ms, c.event, c.fields);
    want += c.line;
    want += '\n';
  }
  const fs::path file = SyncDiagnosticsPath(root.path());
  EXPECT_EQ(file, root.path() / "Diagnostics" / "account-sync.jsonl");
  EXPECT_EQ(ReadAll(file), want);

  struct stat st{};
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SyncDiagnostics, AFileOfHalfAMebibyteStartsOver) {
  const std::string line = R"({"at":"2027-01-15T08:00:00Z","event":"start"})"
                           "\n";
  const struct {
    int64_t size;
    bool emptied;
  } cases[] = {{kSyncDiagnosticsLimit - 1, false}, {kSyncDiagnosticsLimit, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    testsupport::TempDir root;
    const fs::path file = SyncDiagnosticsPath(root.path());
    fs::create_directories(file.parent_path());
    const std::string filler(static_cast<size_t>(c.size), 'x');
    std::ofstream(file, std::ios::binary) << filler;
    WriteSyncDiagnostic(root.path(), kAt, "start", Json::object());
    EXPECT_EQ(ReadAll(file), c.emptied ? line : filler + line);
  }
}

TEST(SyncDiagnostics, AFolderThatCannotBeMadeDropsTheRecord) {
  testsupport::TempDir root;
  // A file where the folder should be.
  std::ofstream(root.path() / "Diagnostics") << "";
  WriteSyncDiagnostic(root.path(), kAt, "start", Json::object());
  EXPECT_TRUE(fs::is_regular_file(root.path() / "Diagnostics"));
}

TEST(SyncErrorClassification, ReadsTheServerFailureAnywhereInTheChain) {
  const Error http = transport::HTTPError(409, ToBytes(AsBytes(
      std::string_view(R"({"error":{"code":"rev_stale","message":"old"}})"))));
  const struct {
    const char* name;
    Error err;
    const char* kind;
    int status;
    const char* code;
  } cases[] = {
      {"plain", Error("boom"), "internal", 0, ""},
      {"http", http, "http", 409, "rev_stale"},
      {"wrapped", Wrap("推送", http), "http", 409, "rev_stale"},
      {"transport", transport::TransportError(Error("refused")), "transport", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SyncErrorKind(c.err), c.kind);
    EXPECT_EQ(SyncHTTPStatus(c.err), c.status);
    EXPECT_EQ(SyncErrorCode(c.err), c.code);
  }
}

}  // namespace
}  // namespace norvalet::session

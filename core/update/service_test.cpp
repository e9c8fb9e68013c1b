#include "core/update/service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "core/base/log.h"
#include "core/transport/scripted_server_test_util.h"
#include "core/update/errors.h"
#include "core/update/update_test_util.h"
#include "testing/server/test_server.h"
#include "testing/support/temp_dir.h"
#include "testing/support/wait.h"

namespace norvalet::update {
namespace {

namespace fs = std::filesystem;
using testing::ManifestFor;
using testing::OJson;
using testing::ReadFile;
using testing::Signer;
using testserver::Fault;
using testserver::TestServer;
using testserver::UpdateFileBehavior;
using testsupport::TempDir;
using ::testing::HasSubstr;

using testing::kPackageFile;

std::string Package(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + 7) % 251);
  return s;
}

struct Report {
  std::string state;
  int64_t received, total;
};

class Reports {
 public:
  Progress Callback() {
    return [this](std::string_view state, int64_t r, int64_t t) {
      std::lock_guard lock(mu_);
      list_.push_back({std::string(state), r, t});
    };
  }
  std::vector<Report> Take() {
    std::lock_guard lock(mu_);
    return list_;
  }
  int Count(std::string_view state) {
    int n = 0;
    for (const Report& r : Take()) n += r.state == state;
    return n;
  }

 private:
  std::mutex mu_;
  std::vector<Report> list_;
};

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto* s : {&first_, &second_}) {
      auto server = TestServer::Start();
      ASSERT_TRUE(server.has_value()) << server.error().Text();
      *s = std::move(*server);
    }
  }

  // Publishes the package on both servers under a manifest of this build.
  void Publish(const std::string& package, int64_t build = 20, OJson manifest = {}) {
    if (manifest.is_null()) manifest = ManifestFor(package, kPackageFile, build);
    for (auto* s : {first_.get(), second_.get()}) {
      s->SetUpdateManifest("linux", signer_.Envelope(manifest));
      s->PutUpdateFile(kPackageFile, package);
    }
  }

  std::unique_ptr<Service> Make(std::vector<TestServer*> servers, Clock* clock = nullptr) {
    Config cfg;
    cfg.platform = "linux";
    cfg.base_url = servers[0]->BaseUrl();
    for (auto* s : servers) cfg.endpoints.push_back(s->BaseUrl());
    cfg.dir = dir_ / "updates";
    cfg.keys = signer_.Table();
    cfg.clock = clock;
    cfg.resume_wait = std::chrono::milliseconds(1);
    cfg.busy_retry_interval = std::chrono::milliseconds(1);
    cfg.stall_timeout = std::chrono::milliseconds(500);
    auto s = Service::New(std::move(cfg));
    EXPECT_TRUE(s.has_value());
    return std::move(*s);
  }
  std::unique_ptr<Service> MakeBoth() { return Make({first_.get(), second_.get()}); }

  static std::vector<testserver::LoggedRequest> FileRequests(const TestServer& s) {
    std::vector<testserver::LoggedRequest> out;
    for (auto& r : s.Requests()) {
      if (r.path.starts_with("/updates/files/")) out.push_back(r);
    }
    return out;
  }

  fs::path Part() const { return dir_ / "updates" / (std::string(kPackageFile) + ".part"); }

  Signer signer_;
  TempDir dir_;
  std::unique_ptr<TestServer> first_, second_;
};

TEST_F(ServiceTest, NewRefusesBadSettings) {
  struct Case {
    std::string platform, url, dir, error;
  };
  for (const Case& c : std::vector<Case>{{"Windows", "https://a", "/d", "不支持的平台 \"Windows\""},
                                         {"linux", "", "/d", "服务器地址不合法: \"\""},
                                         {"linux", "a b", "/d", "服务器地址不合法: \"a b\""},
                                         {"linux", "https://a", "", "缺少更新目录"}}) {
    Config cfg;
    cfg.platform = c.platform;
    cfg.base_url = c.url;
    cfg.dir = c.dir;
    auto s = Service::New(cfg);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().Text(), c.error);
  }
}

TEST_F(ServiceTest, ManifestStatusesAndFallback) {
  auto service = MakeBoth();
  // Nothing published: not available, no error.
  auto none = service->Check(Context::Background(), 19);
  ASSERT_TRUE(none.has_value()) << none.error().Text();
  EXPECT_FALSE(none->available);

  Publish(Package(1000));
  first_->ClearLogs();
  second_->ClearLogs();
  const int forbidden = first_->AddFault(Fault::Status("/updates/linux.json", 403));
  auto refused = service->Check(Context::Background(), 19);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Is(kErrNetwork));
  EXPECT_EQ(refused.error().Text(), "网络错误: 清单返回 HTTP 403");
  EXPECT_TRUE(second_->Requests().empty()) << "a 403 is the server's answer, not an outage";
  first_->RemoveFault(forbidden);

  first_->AddFault(Fault::Status("/updates/linux.json", 502));
  auto fallback = service->Check(Context::Background(), 19);
  ASSERT_TRUE(fallback.has_value()) << fallback.error().Text();
  EXPECT_TRUE(fallback->available);
  EXPECT_EQ(fallback->build, 20);
  EXPECT_EQ(fallback->size, 1000);
  EXPECT_EQ(fallback->published_at, "2024-05-01T12:00:00Z");
  ASSERT_FALSE(second_->Requests().empty());
  EXPECT_EQ(second_->Requests().back().Header("Cache-Control"), "no-cache");

  // Not newer: nothing available, the checked manifest stays for a download.
  auto same = service->Check(Context::Background(), 20);
  ASSERT_TRUE(same.has_value());
  EXPECT_FALSE(same->available);
  EXPECT_FALSE(same->mandatory);
  EXPECT_TRUE(service->Download(Context::Background(), {}).has_value());
}

TEST_F(ServiceTest, DownloadBeforeCheckAndUntrustedManifest) {
  auto service = MakeBoth();
  auto early = service->Download(Context::Background(), {});
  ASSERT_FALSE(early.has_value());
  EXPECT_TRUE(early.error().Is(kErrNotChecked));

  const Signer stranger("strngr");
  first_->SetUpdateManifest("linux", stranger.Envelope(ManifestFor("x")));
  auto bad = service->Check(Context::Background(), 19);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Is(kErrInvalidUpdate));
}

TEST_F(ServiceTest, PartialFilesOfEverySize) {
  const std::string package = Package(300 * 1024);
  struct Case {
    std::string name;
    std::optional<size_t> partial;  // bytes of a stale .part of another content
    bool good_prefix;
    std::optional<std::string> range;  // the Range header of the request, nullopt: no request
  };
  const std::vector<Case> cases = {
      {"none", std::nullopt, true, ""},
      {"shorter", 1000, true, "bytes=1000-"},
      {"equal", package.size(), true, std::nullopt},
      {"longer", package.size() + 10, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir fresh;
    dir_ = std::move(fresh);
    Publish(package);
    first_->ClearLogs();
    auto service = Make({first_.get()});
    ASSERT_TRUE(service->Check(Context::Background(), 19).has_value());
    if (c.partial) {
      fs::create_directories(dir_ / "updates");
      std::string bytes = *c.partial <= package.size() ? package.substr(0, *c.partial)
                                                        : package + std::string(10, 'x');
      testing::WriteFile(Part(), bytes, 0600);
    }
    Reports reports;
    auto path = service->Download(Context::Background(), reports.Callback());
    ASSERT_TRUE(path.has_value()) << path.error().Text();
    EXPECT_EQ(ReadFile(*path), package);
    EXPECT_FALSE(fs::exists(Part()));
    auto files = FileRequests(*first_);
    if (!c.range) {
      EXPECT_TRUE(files.empty());
    } else {
      ASSERT_EQ(files.size(), 1u);
      EXPECT_EQ(files[0].Header("Range").value_or(""), *c.range);
    }
    auto list = reports.Take();
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.back().state, "verifying");
    EXPECT_EQ(list.back().received, static_cast<int64_t>(package.size()));
    if (c.range) {
      EXPECT_EQ(list[list.size() - 2].state, "downloading");
      EXPECT_EQ(list[list.size() - 2].received, static_cast<int64_t>(package.size()));
    }
  }
}

TEST_F(ServiceTest, RangeAnswersTheClientMustNotTrust) {
  const std::string package = Package(200 * 1024);
  struct Case {
    std::string name;
    UpdateFileBehavior::Range range;
    int requests;  // package requests until done
  };
  // A server that ignores the range restarts the file; one that shows another start makes us
  // drop the partial file and start again, which costs one resume.
  for (const Case& c : std::vector<Case>{{"ignored", UpdateFileBehavior::Range::kIgnore, 1},
                                         {"wrong start", UpdateFileBehavior::Range::kWrongStart,
                                          2}}) {
    SCOPED_TRACE(c.name);
    TempDir fresh;
    dir_ = std::move(fresh);
    Publish(package);
    first_->ClearLogs();
    UpdateFileBehavior b;
    b.range = c.range;
    b.times = 1;
    first_->SetUpdateFileBehavior(b);
    auto service = Make({first_.get()});
    ASSERT_TRUE(service->Check(Context::Background(), 19).has_value());
    testing::WriteFile(Part(), package.substr(0, 5000), 0600);
    auto path = service->Download(Context::Background(), {});
    ASSERT_TRUE(path.has_value()) << path.error().Text();
    EXPECT_EQ(ReadFile(*path), package);
    auto files = FileRequests(*first_);
    ASSERT_EQ(files.size(), static_cast<size_t>(c.requests));
    if (c.requests == 2) {
      EXPECT_FALSE(files[1].Header("Range").has_value());
    }
  }
}

TEST_F(ServiceTest, RefusedRangeAndHashMismatch) {
  const std::string package = Package(64 * 1024);
  Publish(package);
  auto service = Make({first_.get()});
  ASSERT_TRUE(service->Check(Context::Background(), 19).has_value());
  // 416 once: the partial file goes, the retry starts from the first byte.
  first_->AddFault([] {
    Fault f = Fault::Status("/updates/files/*", 416);
    f.times = 1;
    return f;
  }());
  testing::WriteFile(Part(), package.substr(0, 100), 0600);
  auto path = service->Download(Context::Background(), {});
  ASSERT_TRUE(path.has_value()) << path.error().Text();

  // Same size, other bytes: the download is discarded as invalid.
  TempDir fresh;
  dir_ = std::move(fresh);
  OJson m = ManifestFor(package, kPackageFile, 30);
  m["sha256"] = testing::Sha256Hex("something else");
  Publish(package, 30, m);
  auto other = Make({first_.get()});
  ASSERT_TRUE(other->Check(Context::Background(), 19).has_value());
  auto bad = other->Download(Context::Background(), {});
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Is(kErrInvalidUpdate));
  EXPECT_THAT(bad.error().Text(), ::testing::EndsWith("安装包哈希不符，已丢弃"));
  EXPECT_FALSE(fs::exists(Part()));
}

TEST_F(ServiceTest, ABodyLongerThanDeclaredStopsAtOnce) {
  const std::string package = Package(100 * 1024);
  OJson m = ManifestFor(package.substr(0, 1000), kPackageFile);
  Publish(package, 20, m);
  auto service = Make({first_.get()});
  ASSERT_TRUE(service->Check(Context::Background(), 19).has_value());
  auto got = service->Download(Context::Background(), {});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "更新包校验失败：安装包比清单声明的大");
  EXPECT_FALSE(fs::exists(Part()));
  EXPECT_EQ(FileRequests(*first_).size(), 1u);
}

TEST_F(ServiceTest, BusyFirstEndpointMovesOnAndBusyLastWaitsThenGivesUp) {
  const std::string package = Package(10 * 1024);
  Publish(package);
  first_->AddFault(Fault::Status("/updates/files/*", 503));
  auto both = MakeBoth();
  ASSERT_TRUE(both->Check(Context::Background(), 19).has_value());
  auto moved = both->Download(Context::Background(), {});
  ASSERT_TRUE(moved.has_value()) << moved.error().Text();
  EXPECT_EQ(FileRequests(*second_).size(), 1u);

  TempDir fresh;
  dir_ = std::move(fresh);
  FakeClock clock;
  auto service = Make({first_.get()}, &clock);
  ASSERT_TRUE(service->Check(Context::Background(), 19).has_value());
  Reports reports;
  auto done = std::async(std::launch::async, [&] {
    return service->Download(Context::Background(), reports.Callback());
  });
  // 30 minutes at one try every 20 seconds: each wait is let go once it has begun, by one step.
  // The watchdogs of each attempt sleep on the same clock; only the busy waits (1 ms here) are
  // counted, and one that has begun is the only sleeper, since it holds up the next attempt.
  auto busy_waits = [&] {
    size_t n = 0;
    for (auto d : clock.SleepLog()) n += d == std::chrono::milliseconds(1);
    return n;
  };
  size_t advanced = 0;
  while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    if (busy_waits() > advanced && clock.AwaitSleepers(1, std::chrono::milliseconds(50))) {
      ++advanced;
      clock.Advance(std::chrono::seconds(20));
    }
  }
  auto got = done.get();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(kErrNetwork));
  EXPECT_EQ(got.error().Text(), "网络错误: 下载排队超时");
  // Waits until more than 30 minutes have passed since the first busy answer.
  EXPECT_EQ(reports.Count("waiting"), 91);
}

TEST_F(ServiceTest, SixFailedAttemptsEndInANetworkErrorWhateverArrived) {
  constexpr size_t kChunk = 64 * 1024;
  const std::string package = Package(8 * kChunk);
  Publish(package);
  // Every reply breaks a little after one read buffer: a buffer's worth arrives each time, yet
  // the count goes on.
  UpdateFileBehavior b;
  b.cut_after = kChunk + 100;
  first_->SetUpdateFileBehavior(b);
  auto service = Make({first_.get()});
  ASSERT_TRUE(service->Check(Context::Background(), 19).has_value());
  auto got = service->Download(Context::Background(), {});
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(kErrNetwork));
  EXPECT_THAT(got.error().Text(), ::testing::StartsWith("网络错误: "));
  auto files = FileRequests(*first_);
  ASSERT_EQ(files.size(), 6u);
  const uint64_t kept = fs::file_size(Part());
  EXPECT_GE(kept, 6 * kChunk) << "every attempt added bytes";
  EXPECT_LT(kept, package.size());
  EXPECT_NE(files[5].Header("Range").value_or(""), "");
}

TEST_F(ServiceTest, AStallMovesToTheNextEndpointFromTheBytesOnDisk) {
  const std::string package = Package(256 * 1024);
  Publish(package);
  UpdateFileBehavior b;
  b.cut_after = 128 * 1024;
  b.stall_after_cut = true;
  first_->SetUpdateFileBehavior(b);
  auto service = MakeBoth();
  ASSERT_TRUE(service->Check(Context::Background(), 19).has_value());
  auto path = service->Download(Context::Background(), {});
  ASSERT_TRUE(path.has_value()) << path.error().Text();
  EXPECT_EQ(ReadFile(*path), package);
  auto files = FileRequests(*second_);
  first_->ReleaseStalled();
  ASSERT_EQ(files.size(), 1u);
  // Whatever of the first half reached the disk is asked for no more.
  const std::string range = files[0].Header("Range").value_or("");
  ASSERT_TRUE(range.starts_with("bytes=") && range.ends_with("-")) << range;
  const int64_t start = std::stoll(range.substr(6));
  EXPECT_GT(start, 0);
  EXPECT_LE(start, 128 * 1024);
}

TEST_F(ServiceTest, ACutEveryFewKiBResumesFromTheLastByteWritten) {
  constexpr int64_t kCut = 40 * 1024;
  const std::string package = Package(200 * 1024);
  Publish(package);
  UpdateFileBehavior b;
  b.cut_after = kCut;
  first_->SetUpdateFileBehavior(b);
  auto service = Make({first_.get()});
  ASSERT_TRUE(service->Check(Context::Background(), 19).has_value());
  auto path = service->Download(Context::Background(), {});
  ASSERT_TRUE(path.has_value()) << path.error().Text();
  EXPECT_TRUE(ReadFile(*path) == package);
  // Every byte of every cut reply was kept: each request starts where the one before ended,
  // and the fifth reply's 40 KiB are the end of the package.
  auto files = FileRequests(*first_);
  ASSERT_EQ(files.size(), 5u);
  EXPECT_FALSE(files[0].Header("Range").has_value());
  for (size_t i = 1; i < files.size(); ++i) {
    EXPECT_EQ(files[i].Header("Range").value_or(""), fmt::format("bytes={}-", i * kCut));
  }
}

TEST_F(ServiceTest, ASlowTrickleIsNotAStall) {
  // 1 KiB every 0.9 s on the service's clock: 36 s for the package, beyond the 30 s stall
  // limit, with never more than 0.9 s between bytes.
  constexpr size_t kPiece = 1024;
  constexpr int kPieces = 40;
  const std::string package = Package(kPiece * kPieces);
  const std::string envelope = signer_.Envelope(ManifestFor(package, kPackageFile));
  transport::testing::ScriptedServer origin(
      [&](const transport::testing::ScriptedRequest& req, transport::testing::ReplyWriter& out) {
        if (req.target == "/updates/linux.json") {
          out.Write(transport::testing::ReplyHead(200, envelope.size()) + envelope);
          return;
        }
        out.Write(transport::testing::ReplyHead(200, package.size()) + package.substr(0, kPiece));
        for (int i = 1; i < kPieces; ++i) {
          if (!out.AwaitStep()) return;
          out.Write(package.substr(i * kPiece, kPiece));
        }
      });
  FakeClock clock;
  Config cfg;
  cfg.platform = "linux";
  cfg.base_url = origin.BaseUrl();
  cfg.dir = dir_ / "updates";
  cfg.keys = signer_.Table();
  cfg.clock = &clock;
  cfg.stall_timeout = std::chrono::seconds(30);
  auto service = std::move(*Service::New(cfg));
  ASSERT_TRUE(service->Check(Context::Background(), 19).has_value());

  Reports reports;
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto done = std::async(std::launch::async,
                         [&, c = ctx] { return service->Download(c, reports.Callback()); });
  // A failed assertion must not leave the download waiting for pieces that never come.
  struct CancelOnExit {
    CancelFunc cancel;
    ~CancelOnExit() { cancel(); }
  } on_exit{cancel};
  for (int i = 0; i + 1 < kPieces; ++i) {
    // Written means read: the watchdog restarts on each read with data, before the write.
    const auto want = static_cast<uintmax_t>((i + 1) * kPiece);
    ASSERT_TRUE(testsupport::Eventually([&] {
      std::error_code ec;
      return fs::file_size(Part(), ec) == want;
    })) << "piece " << i << " was not written";
    clock.Advance(std::chrono::milliseconds(900));
    origin.Step();
  }
  // The last piece completes the package, which then replaces the partial file at once: the
  // download's end is what shows that it arrived.
  auto path = done.get();
  ASSERT_TRUE(path.has_value()) << path.error().Text();
  EXPECT_TRUE(ReadFile(*path) == package);
  int file_requests = 0;
  for (const auto& r : origin.Requests()) file_requests += r.target.starts_with("/updates/files/");
  EXPECT_EQ(file_requests, 1);
  // Progress follows the bytes on a slow link: every piece shows in a report.
  const std::vector<Report> list = reports.Take();
  for (int i = 0; i < kPieces; ++i) {
    EXPECT_TRUE(std::any_of(list.begin(), list.end(), [&](const Report& r) {
      return r.state == "downloading" && r.received > i * static_cast<int64_t>(kPiece) &&
             r.received <= (i + 1) * static_cast<int64_t>(kPiece);
    })) << "piece " << i;
  }
  EXPECT_EQ(list.back().received, static_cast<int64_t>(package.size()));
}

TEST_F(ServiceTest, APartialFileThatIsNotOneOfOursIsRemovedAndTheDownloadStartsAfresh) {
  const std::string package = Package(64 * 1024);
  Publish(package);
  struct Case {
    std::string name;
    std::function<void(const fs::path& part, const fs::path& victim)> plant;
  };
  const std::vector<Case> cases = {
      {"link to a file",
       [](const fs::path& part, const fs::path& victim) { fs::create_symlink(victim, part); }},
      {"dangling link",
       [](const fs::path& part, const fs::path& victim) {
         fs::create_symlink(victim.string() + ".none", part);
       }},
      {"folder",
       [](const fs::path& part, const fs::path&) {
         fs::create_directories(part);
         testing::WriteFile(part / "inside", "x");
       }},
      {"pipe",
       [](const fs::path& part, const fs::path&) { ASSERT_EQ(::mkfifo(part.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir fresh;
    dir_ = std::move(fresh);
    first_->ClearLogs();
    fs::create_directories(dir_ / "updates");
    // Half of the package, so that a download trusting the link would resume from it.
    const fs::path victim = dir_ / "victim";
    const std::string half = package.substr(0, package.size() / 2);
    testing::WriteFile(victim, half);
    c.plant(Part(), victim);

    std::vector<std::string> logged;
    std::mutex log_mu;
    log::SetSink([&](std::string_view line) {
      std::lock_guard lock(log_mu);
      logged.emplace_back(line);
    });
    auto service = Make({first_.get()});
    ASSERT_TRUE(service->Check(Context::Background(), 19).has_value());
    auto path = service->Download(Context::Background(), {});
    log::SetSink({});
    ASSERT_TRUE(path.has_value()) << path.error().Text();
    EXPECT_TRUE(ReadFile(*path) == package);
    EXPECT_TRUE(ReadFile(victim) == half) << "never written through";
    EXPECT_FALSE(fs::exists(fs::symlink_status(Part())));
    auto files = FileRequests(*first_);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_FALSE(files[0].Header("Range").has_value());
    std::lock_guard lock(log_mu);
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const std::string& l) {
      return l.find("不是本用户的普通文件") != std::string::npos;
    }));
  }
}

TEST_F(ServiceTest, ConcurrentDownloadsShareOneTransfer) {
  const std::string package = Package(50 * 1024);
  Publish(package);
  const int stall = first_->AddFault(Fault::Stall("/updates/files/*"));
  auto service = Make({first_.get()});
  ASSERT_TRUE(service->Check(Context::Background(), 19).has_value());
  auto a = std::async(std::launch::async,
                      [&] { return service->Download(Context::Background(), {}); });
  ASSERT_TRUE(first_->AwaitRequests([](const auto& log) {
    for (auto& r : log) {
      if (r.path.starts_with("/updates/files/")) return true;
    }
    return false;
  }));
  auto b = std::async(std::launch::async,
                      [&] { return service->Download(Context::Background(), {}); });
  first_->RemoveFault(stall);
  first_->ReleaseStalled();
  auto pa = a.get();
  auto pb = b.get();
  ASSERT_TRUE(pa.has_value()) << pa.error().Text();
  ASSERT_TRUE(pb.has_value()) << pb.error().Text();
  EXPECT_EQ(*pa, *pb);
  EXPECT_EQ(FileRequests(*first_).size(), 1u);
}

TEST_F(ServiceTest, ANewerManifestKeepsTheDownloadOnlyForTheSamePackage) {
  const std::string package = Package(20 * 1024);
  Publish(package, 20);
  auto service = Make({first_.get()});
  ASSERT_TRUE(service->Check(Context::Background(), 19).has_value());
  ASSERT_TRUE(service->Download(Context::Background(), {}).has_value());

  Publish(package, 21);
  first_->ClearLogs();
  ASSERT_TRUE(service->Check(Context::Background(), 19).has_value());
  ASSERT_TRUE(service->Download(Context::Background(), {}).has_value());
  EXPECT_TRUE(FileRequests(*first_).empty());

  const std::string next = Package(21 * 1024);
  Publish(next, 22);
  ASSERT_TRUE(service->Check(Context::Background(), 19).has_value());
  auto path = service->Download(Context::Background(), {});
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(ReadFile(*path), next);
  EXPECT_EQ(FileRequests(*first_).size(), 1u);
}

TEST_F(ServiceTest, PruneDownloadsByAge) {
  const fs::path d = dir_ / "updates";
  auto service = Make({first_.get()});
  struct Item {
    std::string name;
    int age_days;
    bool kept;
  };
  const std::vector<Item> items = {{"old.zip", 0, false},     {"young.zip.part", 6, true},
                                   {"stale.zip.part", 8, false}, {"updater.log", 30, true}};
  for (const Item& i : items) {
    testing::WriteFile(d / i.name, "x");
    const auto t = std::chrono::system_clock::now() - std::chrono::hours(24 * i.age_days);
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch());
    struct timespec times[2] = {{secs.count(), 0}, {secs.count(), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (d / i.name).c_str(), times, 0), 0);
  }
  fs::create_directories(d / "helper");
  service->PruneDownloads();
  for (const Item& i : items) EXPECT_EQ(fs::exists(d / i.name), i.kept) << i.name;
  EXPECT_TRUE(fs::exists(d / "helper"));
}

}  // namespace
}  // namespace norvalet::update

// The moments feed on loopback: "moment.refresh" of a viewer with 1,000 stored posts beside
// verifying and opening the same 30 posts in memory, and "moment.publish" of nine 2 MiB images
// beside the nine uploads alone. The two methods go through the moment handlers on an RPC server
// served over a pair of pipes, the way the core serves its standard input and output.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bench/common/must.h"
#include "bench/common/ratios.h"
#include "bench/session/pipe_rpc.h"
#include "core/base/codec.h"
#include "core/base/log.h"
#include "core/e2ee/moments.h"
#include "core/rpc/handlers_moments.h"
#include "core/session/attachments.h"
#include "core/session/moment_body.h"
#include "core/session/moments.h"
#include "core/session/moments_test_util.h"
#include "core/session/session_test_util.h"
#include "core/transport/routes.h"

namespace norvalet::session {
namespace {

using bench::Must;
using testing::Device;
using testing::SessionEnv;

// The first two constants are repeated as plain text in the benchmark names and ratio titles in
// Run, so a changed value has to be changed there as well.
constexpr int kStoredPosts = 1000;
constexpr int kPage = 30;
constexpr int kImages = 9;
constexpr size_t kImageBytes = 2 << 20;

// The state shared by all four benchmarks. TheFeed builds it once and never frees it, so no
// destructor stops the server or removes dir; Run does both at its end.
struct Feed {
  std::unique_ptr<SessionEnv> env;
  std::unique_ptr<Device> alice;  // the author
  std::unique_ptr<Device> bob;    // the viewer
  // The key of alice's current epoch. Each stored post is sealed with it, bob is given it for the
  // refresh, and BM_OpenInMemory opens with it directly.
  Key32 mek{};
  std::vector<testserver::MomentItem> items;  // every published post, oldest first
  std::filesystem::path dir;
  std::vector<std::filesystem::path> images;
};

Feed& TheFeed() {
  // A function-local static, so the lambda runs on the first call only. Run makes that call before
  // any benchmark starts, which keeps the thousand publishes out of the figures.
  static Feed* feed = [] {
    auto* f = new Feed();
    f->env = std::make_unique<SessionEnv>();
    f->alice = f->env->NewAccount("alice");
    f->bob = f->env->NewAccount("bob");
    if (!testing::Befriend(*f->alice, *f->bob)) std::abort();
    const Context ctx = Context::Background();
    const store::MomentEpochKey epoch =
        Must(f->alice->client->moments().CurrentMomentsEpoch(ctx), "alice's epoch");
    f->mek = epoch.mek;
    // The epoch id 1 given here is the one written into each publish request and each of bob's
    // stored posts below.
    if (!testing::GiveMomentKey(*f->bob, f->alice->user(), 1, f->mek)) std::abort();
    // Alice's posts go to the server as her device publishes them; Bob has all of them stored.
    // They are recent, so none has expired at the server.
    const int64_t first_at = f->alice->client->clock().NowUnixMillis() - kStoredPosts;
    // The posts lie one millisecond apart: the first is dated 1,000 ms before the clock reading
    // and the last, i = 999, 1 ms before it. The times are therefore distinct and rise with the
    // index.
    for (int i = 0; i < kStoredPosts; ++i) {
      testing::MomentSeal seal;
      seal.post_id = testing::RandomID();
      seal.mek = f->mek;
      seal.created_at = first_at + i;
      seal.body = fmt::format(R"({{"text":"第 {} 条动态"}})", i);
      testserver::MomentItem item = testing::SealMomentItem(*f->alice->id(), seal);
      transport::PublishMomentRequest req;
      req.post_id = item.post_id;
      req.epoch_id = 1;
      // The request carries base64 text, while the item keeps the raw bytes that BM_OpenInMemory
      // verifies and opens later.
      req.hdr = Base64Encode(item.hdr);
      req.ct = Base64Encode(item.ct);
      req.sig = Base64Encode(item.sig);
      req.audience = {HexEncode(f->bob->user())};
      // In milliseconds, like created_at: 15,552,000,000 / 86,400,000 is 180 days after the post's
      // own time.
      req.expires_at = seal.created_at + 15'552'000'000;
      Must(transport::PublishMoment(*f->alice->api, ctx, req), "publish");
      // Bob's copy is written straight into his store under the same post id, without a refresh.
      // It is marked as verified here, with no signature check run.
      store::MomentPost post;
      post.post_id = seal.post_id;
      post.author_user_id = f->alice->user();
      post.epoch_id = 1;
      post.created_at = seal.created_at;
      post.text = fmt::format("第 {} 条动态", i);
      const std::string body = seal.body;
      post.payload.assign(body.begin(), body.end());
      post.sig_verified = true;
      Must(f->bob->client->Store().moments().SaveMomentPostWithAttachments(ctx, post, {}),
           "bob's copy");
      // Moved only now, because the request above still reads the item's fields.
      f->items.push_back(std::move(item));
    }
    char templ[] = "/tmp/norvalet-moments-bench-XXXXXX";
    f->dir = ::mkdtemp(templ);
    std::string bytes(kImageBytes, '\0');
    // Only the low byte is kept. Since 131 is odd, 256 neighbouring bytes in a block are all
    // different, and i >> 12 adds one more for each 4,096-byte block: byte 0 is 0, byte 1 is 131,
    // byte 4,096 is 1.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 12));
    for (int i = 0; i < kImages; ++i) {
      f->images.push_back(f->dir / fmt::format("image-{}.png", i));
      // The stream is a temporary, so the file is flushed and closed at the end of this statement,
      // before an upload can read it.
      std::ofstream(f->images.back(), std::ios::binary) << bytes;
    }
    return f;
  }();
  return *feed;
}

// A device's moment handlers on a server of their own, one request at a time over pipes.
class MomentsLink {
 public:
  explicit MomentsLink(Device& d) : pipe_(d, rpc::RegisterMomentHandlers) {}

  // The answer's result, or nothing when the call failed.
  std::optional<nlohmann::json> Call(std::string_view method, const nlohmann::json& params) {
    // Ids start at 1 and grow with each call. dump() without an indent writes no raw line break,
    // even for one inside a string, so the added "\n" is the only one and ends the request.
    const nlohmann::json req = {{"t", "req"}, {"id", ++id_}, {"m", method}, {"p", params}};
    const std::optional<std::string> line = pipe_.RoundTrip(req.dump() + "\n");
    if (!line) return std::nullopt;
    // With exceptions off, malformed text gives a discarded value, which is not an object and so
    // takes the same failure path as an answer whose "ok" is false.
    const nlohmann::json res = nlohmann::json::parse(*line, nullptr, false);
    if (!res.is_object() || !res.value("ok", false)) {
      std::fprintf(stderr, "%s: %s\n", std::string(method).c_str(), line->c_str());
      return std::nullopt;
    }
    // A success without "p" gives an empty object, which callers can tell from the nullopt of a
    // failure.
    return res.value("p", nlohmann::json::object());
  }

 private:
  bench::PipeRpc pipe_;
  uint64_t id_ = 0;
};

// One link for each device, keyed by its address and made on first use, so the first timed
// iteration pays for building it. The map is destroyed at process exit; the devices, held by the
// never-freed Feed, outlive the links.
MomentsLink& Link(Device& d) {
  static std::map<Device*, std::unique_ptr<MomentsLink>> links;
  auto& link = links[&d];
  if (!link) link = std::make_unique<MomentsLink>(d);
  return *link;
}

void BM_Refresh(benchmark::State& state) {
  Feed& f = TheFeed();
  double requests = 0;
  for (auto _ : state) {
    // Emptied before each call, so that the request count read below belongs to this refresh
    // alone.
    f.env->server().ClearLogs();
    const auto counts = Link(*f.bob).Call("moment.refresh", {{"limit", kPage}});
    // An answer without "added" reads as 0 and fails here too.
    if (!counts || counts->value("added", 0) != kPage) {
      state.SkipWithError("the refresh did not store the page");
      break;
    }
    state.PauseTiming();
    requests += static_cast<double>(f.env->server().Requests().size());
    state.ResumeTiming();
  }
  state.counters["requests"] = requests / static_cast<double>(state.iterations());
}

// The floor: the newest 30 posts verified and opened in memory, keys at hand.
void BM_OpenInMemory(benchmark::State& state) {
  Feed& f = TheFeed();
  const Key32 author_key = f.alice->id()->IKSigPublic();
  // Items are stored oldest first, so the tail, indexes 970 to 999, is the newest page. It is
  // copied before the loop and costs no measured time.
  const std::vector<testserver::MomentItem> page(f.items.end() - kPage, f.items.end());
  for (auto _ : state) {
    for (const testserver::MomentItem& item : page) {
      auto header = e2ee::ParsePostHeader(item.hdr);
      // The header is parsed first because OpenPost needs its post id and author, and the
      // signature is checked before anything is decrypted.
      if (!header || !e2ee::VerifyPost(author_key, item.hdr, item.ct, item.sig)) {
        return state.SkipWithError("a post did not verify");
      }
      auto plain = e2ee::OpenPost(item.hdr, item.ct, f.mek, header->PostID, header->AuthorUID);
      if (!plain) return state.SkipWithError("a post did not open");
      auto body = ParseMomentPostBody(*plain);
      benchmark::DoNotOptimize(body);
    }
  }
}

// Each iteration publishes another post with all nine images, 18 MiB in total. The parameters are
// built once, outside the timing.
void BM_Publish(benchmark::State& state) {
  Feed& f = TheFeed();
  nlohmann::json paths = nlohmann::json::array();
  for (const std::filesystem::path& path : f.images) paths.push_back(path.string());
  const nlohmann::json params = {{"imagePaths", paths}, {"audience", {HexEncode(f.bob->user())}}};
  for (auto _ : state) {
    const auto post = Link(*f.alice).Call("moment.publish", params);
    if (!post || !post->contains("postId")) {
      state.SkipWithError("the publish failed");
      break;
    }
  }
}

void BM_NineUploads(benchmark::State& state) {
  Feed& f = TheFeed();
  for (auto _ : state) {
    std::vector<std::filesystem::path> copies;
    for (const std::filesystem::path& path : f.images) {
      copies.push_back(Must(f.alice->client->attachments().UploadOne(Context::Background(), path, 4,
                                                                     false, false),
                            "upload")
                           .local_path);
    }
    // Deleting the local files that the uploads left is not part of an upload, so the clock is
    // stopped for it.
    state.PauseTiming();
    RemoveAll(copies);
    state.ResumeTiming();
  }
}

int Run(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Sends without a connection, and every post's skipped-check line, would bury the figures.
  log::SetSink([](std::string_view line) {
    if (line.find("长连接未建立，消息留在发件箱") != std::string_view::npos) return;
    // A string_view need not end in a zero byte, hence the explicit length.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  });
  (void)TheFeed();

  // Iterations and UseRealTime add "/iterations:20/real_time" to the reported name, and the
  // lookups below must spell out the full result. Wall time is used because the calling thread's
  // CPU time would leave out its waiting for the answer. By default benchmarks run in the order
  // registered, so the refresh is measured before moment.publish adds posts of its own.
  benchmark::RegisterBenchmark("moment.refresh/stored:1000/page:30", BM_Refresh)
      ->Iterations(20)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  // The iteration count is left to the library here, so the reported name gains only "/real_time".
  benchmark::RegisterBenchmark("open_in_memory/posts:30", BM_OpenInMemory)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("moment.publish/images:9x2MiB", BM_Publish)
      ->Iterations(5)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("uploads_alone/images:9x2MiB", BM_NineUploads)
      ->Iterations(5)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);

  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  bench::PrintRatios({
      {"\"moment.refresh\" of 30 over 1,000 stored (/ opening the 30 in memory)",
       reporter.Seconds("moment.refresh/stored:1000/page:30/iterations:20/real_time"),
       reporter.Seconds("open_in_memory/posts:30/real_time"), false, "report"},
      {"\"moment.publish\" of nine 2 MiB images (/ the nine uploads alone)",
       reporter.Seconds("moment.publish/images:9x2MiB/iterations:5/real_time"),
       reporter.Seconds("uploads_alone/images:9x2MiB/iterations:5/real_time"), false, "<= 1.2"},
  });

  // The sink is reset last, so lines logged while the server stops still pass through the filter.
  Feed& f = TheFeed();
  f.env->server().Stop();
  std::filesystem::remove_all(f.dir);
  log::SetSink({});
  return 0;
}

}  // namespace
}  // namespace norvalet::session

int main(int argc, char** argv) { return norvalet::session::Run(argc, argv); }

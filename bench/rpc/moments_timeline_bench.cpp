// "moment.timeline" of a full page (100 posts, each with nine images, 20 comments and 20 likes)
// over the pipes of a real norvalet-core, beside the store reads of the same records in this
// process and beside building the records from them here. The end of the run prints each
// figure as a ratio to the store reads.
//
// The account is registered by the core; its database is then filled from this process through
// the same key store and database the core restores, while the core is stopped.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/common/must.h"
#include "bench/common/ratios.h"
#include "core/base/codec.h"
#include "core/cmd/core_test_util.h"
#include "core/cmd/e2e_cores.h"
#include "core/keystore/keystore.h"
#include "core/keystore/protector.h"
#include "core/paths/paths.h"
#include "core/rpc/handlers_moments.h"
#include "core/session/account.h"
#include "core/session/client.h"
#include "core/session/moments.h"
#include "core/session/session_test_util.h"
#include "core/store/store.h"
#include "testing/support/tree_paths.h"

namespace norvalet::cmd::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using bench::Must;

// With the three counts below, a full page holds 100 × (9 + 20 + 20) = 4,900 rows besides the
// posts, which BM_StoreReads checks.
constexpr int kPosts = 100;
constexpr int kImages = 9;
constexpr int kComments = 20;
constexpr int kLikes = 20;

ChildOptions TimelineCoreOptions(const fs::path& dir, const std::string& url, const fs::path& ca) {
  return e2e::CoreOptions(NORVALET_CORE_PROGRAM, dir, url, ca);
}

// Ends the whole program on a failure or after 60 seconds without an answer, so callers use the
// result unchecked. A success without a payload gives an empty object.
Json MustCall(RpcPeer& peer, std::string_view method, const Json& params = Json::object()) {
  auto res = peer.Call(method, params, 60s);
  if (!res || (*res)["ok"] != true) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(method.size()), method.data(),
                 res ? res->dump().c_str() : "no answer");
    std::exit(1);
  }
  return res->value("p", Json::object());
}

// The key store as the core opens it when no Secret Service is reachable.
std::unique_ptr<keystore::KeyStore> CoreKeys(const paths::Environment& env) {
  // The folders must be the ones the core itself uses in this environment, or the keys it wrote
  // would not be found and its account could not be restored.
  const fs::path key_dir = Must(paths::Sub(env, "keys"), "key folder");
  // A failure to find the config folder does not end the run here: the Result is handed on as it
  // is, and the subfolder is added only to a good path.
  Result<fs::path> file_dir = paths::ConfigDir(env);
  if (file_dir) *file_dir /= "keystore";
  auto protector = std::make_unique<keystore::MasterKeyProtector>(
      key_dir, nullptr, std::make_unique<keystore::FileKeyHolder>(std::move(file_dir)));
  return Must(keystore::NewWithProtector(key_dir, std::move(protector)), "key store");
}

// Builds a distinct id for each pair of tag and number: the tag goes big-endian into bytes 0 to 3,
// the number into bytes 4 to 7. Numbered(2, 13) starts 00 00 00 02 00 00 00 0d and ends in 01.
// FillTimeline uses tag 1 for posts, 2 for blobs, 3 for comments and 4 for users.
ID16 Numbered(uint32_t tag, uint32_t n) {
  ID16 id{};
  for (int i = 0; i < 4; ++i) {
    id[i] = static_cast<uint8_t>(tag >> (24 - 8 * i));
    id[4 + i] = static_cast<uint8_t>(n >> (24 - 8 * i));
  }
  id[15] = 1;
  return id;
}

// Writes straight to the store, so the fields a received post would bring, such as sig_verified,
// are set by hand. The ids depend on the loop counters alone, which makes the content the same in
// each run apart from the author.
void FillTimeline(const Context& ctx, store::Store& st, const ID16& author) {
  for (uint32_t p = 0; p < kPosts; ++p) {
    store::MomentPost post;
    post.post_id = Numbered(1, p);
    post.author_user_id = author;
    post.epoch_id = 1;
    // One step later for each post, so no two share a time and their order is definite.
    post.created_at = 1'800'000'000'000 + p;
    post.text = "第 " + std::to_string(p) + " 条动态，带九张图";
    // The payload repeats the text and the image ids of the rows saved beside it; the two must
    // name the same blobs.
    Json body{{"text", *post.text}, {"images", Json::array()}};
    std::vector<store::MomentAttachment> media;
    for (uint32_t i = 0; i < kImages; ++i) {
      store::MomentAttachment a;
      // Numbers the images across the whole timeline: image 3 of post 2 is 2 × 9 + 3 = 21. With i
      // alone, the posts would share blob ids.
      a.blob_id = Numbered(2, p * kImages + i);
      a.post_id = post.post_id;
      a.idx = i;
      a.w = 1080;
      a.h = 1440;
      media.push_back(a);
      body["images"].push_back(Json{{"blobId", HexEncode(a.blob_id)}, {"mime", "image/jpeg"}});
    }
    post.payload = ToBytes(AsBytes(body.dump()));
    post.sig_verified = true;
    post.fetched_at = post.created_at;
    Must(st.moments().SaveMomentPostWithAttachments(ctx, post, media), "save post");
    for (uint32_t c = 0; c < kComments; ++c) {
      store::MomentComment comment;
      // Unique across posts in the same way, while the commenters are the same 20 users under each
      // post, and the likes below come from those users too.
      comment.comment_id = Numbered(3, p * kComments + c);
      comment.post_id = post.post_id;
      comment.commenter_user_id = Numbered(4, c);
      comment.created_at = post.created_at + c + 1;
      comment.text = "评论 " + std::to_string(c);
      comment.sig_verified = true;
      Must(st.moments().UpsertMomentComment(ctx, comment), "save comment");
    }
    for (uint32_t l = 0; l < kLikes; ++l) {
      Must(st.moments().SetMomentLike(
               ctx, store::MomentLike{post.post_id, Numbered(4, l), post.created_at + l + 1}),
           "save like");
    }
  }
}

std::unique_ptr<Child> MustStartCore(const ChildOptions& o) {
  auto child = Child::Start(o);
  if (!child) {
    std::fprintf(stderr, "core start: %s\n", child.error().c_str());
    std::exit(1);
  }
  return std::move(*child);
}

// The client is built on the store and the keys, and the peer on the core, so each must be
// released before what it stands on. After set-up core and peer are empty; CorePeer fills them.
struct Fixture {
  std::unique_ptr<session::testing::SessionEnv> env;
  fs::path dir;
  std::string url;
  fs::path ca;
  std::unique_ptr<keystore::KeyStore> keys;
  std::unique_ptr<store::Store> store;
  std::unique_ptr<session::Client> client;
  std::unique_ptr<Child> core;
  std::unique_ptr<RpcPeer> peer;
};

// Built once, on the first call, and kept behind a static pointer until the process ends. The
// order inside matters: the core creates the account, the core stops, and then this process opens
// the same database.
Fixture& Fix() {
  static Fixture* f = [] {
    auto* fx = new Fixture;
    fx->env = std::make_unique<session::testing::SessionEnv>();
    fx->dir = fx->env->root() / "core";
    fx->ca = fx->env->root() / "ca.pem";
    std::ofstream(fx->ca) << fx->env->server().CaCertPem();
    fx->url = fx->env->server().BaseUrl();
    const Context ctx = session::testing::TestContext(600s);

    // Registered by the core itself, which is then stopped.
    fx->core = MustStartCore(TimelineCoreOptions(fx->dir, fx->url, fx->ca));
    fx->peer = std::make_unique<RpcPeer>(*fx->core);
    MustCall(*fx->peer, "client.configure", Json{{"build", "1"}});
    MustCall(*fx->peer, "session.restore");
    const Json id =
        MustCall(*fx->peer, "session.register",
                 Json{{"inviteCode", "bench"}, {"username", "t"}, {"serverUrl", fx->url}});
    // The peer goes first because it works on the child's pipes. Closing the input tells the core
    // to end, and the wait keeps the database from being opened here while the core still runs.
    fx->peer.reset();
    fx->core->CloseStdin();
    (void)fx->core->Wait(30s);  // the database is opened below whatever the exit code
    fx->core.reset();

    // Derived from the same folder as the core's options, so the keys and the database below are
    // the ones the core has just written.
    const paths::Environment env = e2e::CoreEnv(fx->dir);
    fx->keys = CoreKeys(env);
    fx->store =
        Must(store::Store::New(Must(paths::Join(env, "norvalet.db"), "db path").string()), "store");
    fx->client = session::Client::New(*fx->store, *fx->keys, nullptr);
    // Must ends the run on an error; a plain false means that no account was found, which is just
    // as fatal, as the timeline belongs to that account.
    if (!Must(fx->client->account().Restore(ctx), "restore")) {
      std::fprintf(stderr, "the core's account did not restore\n");
      std::exit(1);
    }
    FillTimeline(ctx, *fx->store, Must(HexDecodeFixed<16>(id.value("userId", "")), "user id"));
    return fx;
  }();
  return *f;
}

// The core over the filled database, started once the in-process reads are done.
RpcPeer& CorePeer() {
  Fixture& f = Fix();
  // An empty peer means the core has not been restarted yet. The first call gives up this
  // process's client and locks its store, so the in-process benchmarks have to be finished by
  // then.
  if (!f.peer) {
    f.client.reset();
    Must(f.store->Lock(), "lock");
    f.core = MustStartCore(TimelineCoreOptions(f.dir, f.url, f.ca));
    f.peer = std::make_unique<RpcPeer>(*f.core);
    MustCall(*f.peer, "client.configure", Json{{"build", "1"}});
    // Proves that the restarted core found the account in the filled database before anything is
    // timed.
    if (MustCall(*f.peer, "session.restore")["registered"] != true) {
      std::fprintf(stderr, "the core did not restore\n");
      std::exit(1);
    }
    // The first read after the restart opens the reader pool; it is not what is measured.
    MustCall(*f.peer, "moment.timeline", Json{{"limit", kPosts}});
  }
  return *f.peer;
}

void BM_StoreReads(benchmark::State& state) {
  Fixture& f = Fix();
  const Context ctx = session::testing::TestContext(600s);
  for (auto _ : state) {
    // One query for the page and three for each post, 301 in all for 100 posts. This is the floor
    // the other two benchmarks are divided by.
    auto posts = Must(f.store->moments().MomentTimeline(ctx, std::nullopt, kPosts), "timeline");
    size_t rows = 0;
    for (const store::MomentPost& p : posts) {
      rows += Must(f.store->moments().MomentAttachments(ctx, p.post_id), "media").size();
      rows += Must(f.store->moments().MomentComments(ctx, p.post_id), "comments").size();
      rows += Must(f.store->moments().MomentLikes(ctx, p.post_id), "likes").size();
    }
    // A partly filled timeline would make the floor too low and the ratios too high, so the count
    // must be exactly 4,900.
    if (posts.size() != kPosts || rows != kPosts * (kImages + kComments + kLikes)) {
      state.SkipWithError("the timeline is not full");
      return;
    }
    benchmark::DoNotOptimize(rows);
  }
}

void BM_RecordsInProcess(benchmark::State& state) {
  Fixture& f = Fix();
  const Context ctx = session::testing::TestContext(600s);
  for (auto _ : state) {
    auto posts = Must(f.store->moments().MomentTimeline(ctx, std::nullopt, kPosts), "timeline");
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const store::MomentPost& p : posts) {
      list.push_back(Must(rpc::MomentPostRecord(ctx, *f.store, p), "record"));
    }
    // Turning the records into text is part of the measured time, as the core has to do it for its
    // answer too.
    std::string text = nlohmann::ordered_json{{"posts", std::move(list)}}.dump();
    benchmark::DoNotOptimize(text);
    state.counters["answer_kib"] = static_cast<double>(text.size()) / 1024;
  }
}

void BM_TimelineOverPipes(benchmark::State& state) {
  // Fetched before the loop, so stopping the in-process client and starting the core stay out of
  // the timing.
  RpcPeer& peer = CorePeer();
  for (auto _ : state) {
    const Json got = MustCall(peer, "moment.timeline", Json{{"limit", kPosts}});
    // Checks the page length and the first post's images, so that a short answer is not reported
    // as a fast one.
    if (got["posts"].size() != kPosts || got["posts"][0]["images"].size() != kImages) {
      state.SkipWithError("the timeline answer is not full");
      return;
    }
  }
}

// Benchmarks run in the order of registration, so the two that read in this process must stay
// ahead of the one that calls CorePeer.
BENCHMARK(BM_StoreReads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RecordsInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall time is needed here because the work is done in another process, whose CPU time would not
// count. MinTime(3) adds "min_time:3.000" to the name that main looks up.
BENCHMARK(BM_TimelineOverPipes)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace
}  // namespace norvalet::cmd::testing

int main(int argc, char** argv) {
  using norvalet::bench::RatioReporter;
  using norvalet::bench::RatioRow;
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto floor = reporter.Seconds("BM_StoreReads/real_time");
  // The store reads are the divisor in both rows: reads of 10 ms and an answer over the pipes of
  // 35 ms give 3.5, within the 4x named there.
  norvalet::bench::PrintRatios({
      {"records built in process / store reads", reporter.Seconds("BM_RecordsInProcess/real_time"),
       floor, false, "under 3x: the records cost no more than twice the reads"},
      {"moment.timeline over the pipes / store reads",
       reporter.Seconds("BM_TimelineOverPipes/min_time:3.000/real_time"), floor, false,
       "under 4x: the link adds less than the records"},
  });
  benchmark::Shutdown();
  return 0;
}

/*
 * Runs feed refreshes of bob's device against a test server that serves posts sealed by alice,
 * then checks the counts, the stored rows, the requests made and the change notices. A test first
 * decides which epoch keys bob holds, then serves items and refreshes, because a post opens only
 * when its key is already stored. The seals and the stored keys share one key value, so what
 * varies between cases is the epoch, the signature or the body.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/base/codec.h"
#include "core/session/client.h"
#include "core/session/moments.h"
#include "core/session/moments_test_util.h"
#include "core/session/session_test_util.h"
#include "core/session/test_seams.h"
#include "testing/support/wait.h"

namespace norvalet::session {
namespace {

using testing::MomentSeal;
using testing::RandomID;
using testing::SealMomentItem;
using testing::TestContext;

// An image descriptor as a post body carries it.
nlohmann::json FeedImage(const std::string& blob_id) {
  // The blob ID goes in unchecked, so a test can pass text that is not hex and see how the refresh
  // treats it.
  return {{"blobId", blob_id},
          {"key", Base64Encode(testing::MomentKeyOf(1))},
          {"noncePrefix", "AAAAAA=="},
          {"sha256", Base64Encode(testing::MomentKeyOf(2))},
          {"size", 10},
          {"chunkSize", 1048576},
          {"chunks", 1},
          {"mime", "image/png"},
          {"w", 4},
          {"h", 3}};
}

// Each image gets its own random blob ID. Ten of them is one more than kMaxMomentImages allows.
std::string ImagesBody(size_t n) {
  nlohmann::json images = nlohmann::json::array();
  for (size_t i = 0; i < n; ++i) images.push_back(FeedImage(HexEncode(RandomID())));
  return nlohmann::json{{"images", images}}.dump();
}

class MomentsFeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alice_ = env_.NewAccount("alice");
    bob_ = env_.NewAccount("bob");
    mek_ = testing::MomentKeyOf(0x40);
  }
  // Serves the post sealed as described to bob and answers the seal's post ID.
  ID16 Serve(MomentSeal seal, std::optional<int64_t> item_epoch = {}) {
    // Zero fields count as not chosen and are filled in, so a test names only what it cares about.
    // The key must be the one BobHasKey stores, or the post would not open.
    if (seal.post_id == ID16{}) seal.post_id = RandomID();
    if (seal.mek == Key32{}) seal.mek = mek_;
    testserver::MomentItem item = SealMomentItem(*alice_->id(), seal);
    // Changed after sealing, so the signed header keeps the seal's epoch and only the outer field
    // disagrees.
    if (item_epoch) item.epoch_id = *item_epoch;
    env_.server().ServeMomentItem(bob_->user(), std::move(item));
    return seal.post_id;
  }
  // Stores mek_ under alice's ID for this epoch alone; a post of another epoch still counts as
  // missing its key.
  bool BobHasKey(uint32_t epoch) {
    return testing::GiveMomentKey(*bob_, alice_->user(), epoch, mek_);
  }
  Result<MomentRefreshCounts> Refresh(int64_t before = 0, int limit = 0) {
    return bob_->client->moments().RefreshMoments(TestContext(), before, limit);
  }
  // A failed read and a missing post both give nullopt.
  std::optional<store::MomentPost> Stored(const ID16& post_id) {
    auto post = bob_->client->Store().moments().MomentPost(TestContext(), post_id);
    return post ? *post : std::nullopt;
  }

  // Declared before the devices, so it is destroyed after them.
  testing::SessionEnv env_;
  std::unique_ptr<testing::Device> alice_;
  std::unique_ptr<testing::Device> bob_;
  Key32 mek_{};
};

TEST_F(MomentsFeedTest, ItemsThatFailACheckAreCountedAndNotStored) {
  struct Case {
    std::string name;
    std::function<MomentSeal()> seal;
    bool key_stored;
    bool forge;  // the signature of another body
    MomentRefreshCounts want;
    size_t key_requests = 0;
  };
  // The second and fourth cases both lack the key. The signature is verified before the key is
  // looked up, so the forged post is rejected and only the well-signed one asks for a key. They
  // use epochs 5 and 6 because bob keeps the keys that other cases gave him.
  const std::vector<Case> cases = {
      {"the header names another post",
       [] { return MomentSeal{.header_post_id = RandomID()}; },
       true,
       false,
       {.rejected = 1}},
      {"a bad signature without the key",
       [] { return MomentSeal{.epoch = 5}; },
       false,
       true,
       {.rejected = 1}},
      {"ten images",
       [] { return MomentSeal{.body = ImagesBody(10)}; },
       true,
       false,
       {.rejected = 1}},
      {"a good signature without the key",
       [] { return MomentSeal{.epoch = 6}; },
       false,
       false,
       {.missing_keys = 1},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_.server().ClearServedMoments();
    MomentSeal seal = c.seal();
    seal.post_id = RandomID();
    seal.mek = mek_;
    if (c.key_stored) {
      ASSERT_TRUE(BobHasKey(seal.epoch));
    }
    testserver::MomentItem item = SealMomentItem(*alice_->id(), seal);
    // One flipped bit spoils the signature while header and IDs still agree, so the item gets past
    // the mismatch check and fails at verification.
    if (c.forge) item.sig[0] ^= 1;
    env_.server().ServeMomentItem(bob_->user(), std::move(item));

    auto counts = Refresh();
    // A bad item is counted, but the refresh itself still succeeds.
    ASSERT_TRUE(counts.has_value()) << counts.error().Text();
    EXPECT_EQ(*counts, c.want);
    EXPECT_FALSE(Stored(seal.post_id).has_value());
    // Requests are not cleared between cases, so the case that leaves one pending comes last.
    EXPECT_EQ(MomentsSeam::PendingKeyRequests(*bob_->client).size(), c.key_requests);
  }
}

TEST_F(MomentsFeedTest, TheSignedHeadersEpochWinsOverTheItems) {
  ASSERT_TRUE(BobHasKey(3));
  const ID16 post = Serve({.epoch = 3}, /*item_epoch=*/99);
  // Without the key, the one asked for is the header's epoch too.
  Serve({.epoch = 6}, /*item_epoch=*/3);
  auto counts = Refresh();
  ASSERT_TRUE(counts.has_value()) << counts.error().Text();
  // Going by the outer epochs would give the same counts with the roles swapped: 99 has no key,
  // and 3 has one that opens the second post. The epoch asked for and the post stored below tell
  // the two apart.
  EXPECT_EQ(*counts, (MomentRefreshCounts{.added = 1, .missing_keys = 1}));
  const auto asked = MomentsSeam::PendingKeyRequests(*bob_->client);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].record.epoch_id, 6);
  auto stored = Stored(post);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->epoch_id, 3);
  EXPECT_EQ(stored->created_at, 1'700'000'000'000);
  EXPECT_TRUE(stored->sig_verified);
  EXPECT_EQ(stored->text, "hello");
}

TEST_F(MomentsFeedTest, BodiesKeepOnlyTheirOwnKeysAndGoodImagesKeepTheirPlace) {
  ASSERT_TRUE(BobHasKey(1));
  const std::string good0 = HexEncode(RandomID());
  const std::string good2 = HexEncode(RandomID());
  nlohmann::json body = {{"extra", 1},
                         {"place", "北京"},
                         {"text", "hi"},
                         {"images", {FeedImage(good0), FeedImage("nothex"), FeedImage(good2)}}};
  const ID16 post = Serve({.body = body.dump()});
  ASSERT_TRUE(Refresh().has_value());

  auto stored = Stored(post);
  ASSERT_TRUE(stored.has_value());
  // Parsing sorts the keys by name, so this shows which keys survived but not the order they were
  // written in.
  const auto kept = nlohmann::json::parse(stored->payload);
  std::vector<std::string> keys;
  for (const auto& [k, v] : kept.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"images", "place", "text"}));
  EXPECT_EQ(stored->payload.front(), '{');
  // Offset 1 is right after the opening brace, so "text" is the first key in the raw bytes.
  EXPECT_EQ(std::string(stored->payload.begin(), stored->payload.end()).find("\"text\""), 1u);

  auto rows = bob_->client->Store().moments().MomentAttachments(TestContext(), post);
  ASSERT_TRUE(rows.has_value());
  // The image with the invalid blob ID is skipped without failing the post.
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(HexEncode((*rows)[0].blob_id), good0);
  EXPECT_EQ((*rows)[0].idx, 0);
  EXPECT_EQ((*rows)[0].w, 4);
  EXPECT_EQ(HexEncode((*rows)[1].blob_id), good2);
  // The index is the image's position in the body, so the skipped one leaves a gap: 0, then 2.
  EXPECT_EQ((*rows)[1].idx, 2);
  EXPECT_EQ((*rows)[1].state, 0);
}

TEST_F(MomentsFeedTest, PagingSendsOnlyTheBoundsGiven) {
  struct Case {
    int64_t before;
    int limit;
    std::vector<std::string> keys;
  };
  // Zero and negative bounds both count as not given and stay out of the query.
  const std::vector<Case> cases = {
      {0, 0, {}}, {-5, -1, {}}, {1'700'000'000'001, 0, {"before"}}, {0, 30, {"limit"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    env_.server().ClearLogs();
    ASSERT_TRUE(Refresh(c.before, c.limit).has_value());
    auto got = env_.Sent("GET", "/v1/moments");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].QueryKeys(), c.keys);
  }
}

TEST_F(MomentsFeedTest, APostTheServerReportsDeletedIsRemovedWithOneNotice) {
  ASSERT_TRUE(BobHasKey(1));
  const ID16 post = Serve({});
  ASSERT_TRUE(Refresh().has_value());
  ASSERT_TRUE(Stored(post).has_value());
  env_.server().ClearServedMoments();
  // Discards the first refresh's notices, which include one for the same table.
  bob_->DrainChanges();

  auto counts = Refresh();
  ASSERT_TRUE(counts.has_value()) << counts.error().Text();
  EXPECT_EQ(*counts, MomentRefreshCounts{});
  EXPECT_FALSE(Stored(post).has_value());
  std::vector<TableChange> posts;
  for (const TableChange& c : bob_->DrainChanges()) {
    if (c.table == "momentPost") posts.push_back(c);
  }
  // The notice names the post and comes from pruning. With nothing added, the refresh posts no
  // general one of its own.
  EXPECT_EQ(posts, (std::vector<TableChange>{{"momentPost", HexEncode(post)}}));
}

TEST_F(MomentsFeedTest, RefreshesRunOneAfterTheOther) {
  ASSERT_TRUE(BobHasKey(1));
  Serve({});
  const int stall = env_.server().AddFault(testserver::Fault::Stall("/v1/moments"));
  std::atomic<bool> first_done = false;
  Result<MomentRefreshCounts> first;
  std::thread t([&] {
    first = Refresh();
    first_done = true;
  });
  // The gate is taken before the page is requested, so once this request is logged the first
  // refresh holds it.
  ASSERT_TRUE(env_.server().AwaitRequests([](const auto& log) {
    return std::any_of(log.begin(), log.end(),
                       [](const auto& r) { return r.method == "GET" && r.path == "/v1/moments"; });
  }));
  // The first holds the gate for its whole run, requests included; a second that gives up
  // while waiting gets its context's error and makes no request.
  EXPECT_FALSE(MomentsSeam::RefreshGateOf(*bob_->client).TryAcquire().has_value());
  auto [ctx, cancel] = WithTimeout(TestContext(), std::chrono::milliseconds(200));
  auto second = bob_->client->moments().RefreshMoments(ctx, 0, 0);
  cancel();
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().Is(kErrDeadlineExceeded)) << second.error().Text();
  EXPECT_EQ(env_.Sent("GET", "/v1/moments").size(), 1u);
  EXPECT_FALSE(first_done);

  // The fault goes first, so the later refresh is not stalled as well.
  env_.server().RemoveFault(stall);
  env_.server().ReleaseStalled();
  // The result is a plain variable written by the thread, so it is read only after the join.
  t.join();
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  EXPECT_EQ(first->added, 1);
  auto next = Refresh();
  ASSERT_TRUE(next.has_value());
  // A post that is already stored is saved and counted again.
  EXPECT_EQ(next->added, 1);
  EXPECT_EQ(env_.Sent("GET", "/v1/moments").size(), 2u);
}

}  // namespace
}  // namespace norvalet::session

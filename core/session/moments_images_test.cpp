/*
 * Drives FetchMomentImage end to end: Alice uploads files, a sealed post naming their descriptors
 * is served to Bob and stored by his refresh, and Bob's client then fetches the blobs. A stall
 * fault on blob GETs holds a download open at the server, so that a second caller can be lined up
 * while the first still runs. Outcomes are judged by the bytes on disk, the medium's row and the
 * number of GETs the server logged. Upload and Post have to come before a fetch, because the
 * descriptor is taken from the stored post body.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/base/codec.h"
#include "core/payload/json.h"
#include "core/session/attachments.h"
#include "core/session/client.h"
#include "core/session/moments.h"
#include "core/session/moments_test_util.h"
#include "core/session/session_test_util.h"

namespace norvalet::session {
namespace {

namespace fs = std::filesystem;
using testing::RandomID;
using testing::TestContext;

std::string MomentFileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Alice posts media uploaded from her device; Bob has the post stored and fetches its media.
class MomentImagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alice_ = env_.NewAccount("alice");
    bob_ = env_.NewAccount("bob");
    mek_ = testing::MomentKeyOf(0x51);
    // Post seals under this same mek_, so Bob must hold it before the refresh that Post runs.
    ASSERT_TRUE(testing::GiveMomentKey(*bob_, alice_->user(), 1, mek_));
  }
  // Uploads a file of that content from Alice and answers its descriptor.
  payload::Attachment Upload(const std::string& name, const std::string& content) {
    const fs::path path = env_.root() / name;
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before UploadOne reads it.
    std::ofstream(path, std::ios::binary) << content;
    auto up = alice_->client->attachments().UploadOne(TestContext(), path, 4, false, false);
    EXPECT_TRUE(up.has_value()) << up.error().Text();
    // EXPECT_TRUE does not leave the function, so a failed upload answers an empty descriptor
    // instead of reading a missing value.
    return up ? up->descriptor : payload::Attachment{};
  }
  // Serves and stores a post of that body for Bob.
  void Post(const nlohmann::json& body) {
    testing::MomentSeal seal{.post_id = RandomID(), .mek = mek_, .body = body.dump()};
    env_.server().ServeMomentItem(bob_->user(), testing::SealMomentItem(*alice_->id(), seal));
    auto counts = bob_->client->moments().RefreshMoments(TestContext(), 0, 0);
    ASSERT_TRUE(counts.has_value()) << counts.error().Text();
    ASSERT_EQ(counts->added, 1);
  }
  Result<fs::path> Fetch(const payload::Attachment& att, const Context& ctx = TestContext()) {
    return bob_->client->moments().FetchMomentImage(ctx, DecodeHexID(att.blob_id).value());
  }
  // FetchMomentImage inserts its registry entry before it downloads, so once this answers true the
  // caller that sent the GET already owns the entry.
  bool AwaitBlobGet(const payload::Attachment& att) {
    const std::string path = "/v1/blobs/" + att.blob_id;
    return env_.server().AwaitRequests(
        [&](const auto& log) {
          return std::any_of(log.begin(), log.end(),
                             [&](const auto& q) { return q.method == "GET" && q.path == path; });
        },
        std::chrono::seconds(30));
  }
  // The downloads asked for so far (logged as each request is read).
  size_t BlobGets(const payload::Attachment& att) {
    return env_.Sent("GET", "/v1/blobs/" + att.blob_id).size();
  }
  // Limited to GET so that uploads to the same paths are not held. The returned number is what
  // RemoveFault takes.
  int StallBlobGets() {
    testserver::Fault stall = testserver::Fault::Stall("/v1/blobs/*");
    stall.method = "GET";
    return env_.server().AddFault(stall);
  }
  // Looks under post_id_, which the test has to set first; a blob without a row answers a default
  // row.
  store::MomentAttachment Row(const payload::Attachment& att) {
    auto rows = bob_->client->Store().moments().MomentAttachments(TestContext(), post_id_);
    for (const auto& row : rows.value()) {
      if (HexEncode(row.blob_id) == att.blob_id) return row;
    }
    return {};
  }

  testing::SessionEnv env_;
  std::unique_ptr<testing::Device> alice_;
  std::unique_ptr<testing::Device> bob_;
  Key32 mek_{};
  ID16 post_id_{};
};

TEST_F(MomentImagesTest, TwoCallersShareOneDownload) {
  const payload::Attachment img = Upload("a.png", "first image");
  Post({{"images", {payload::ToJson(img)}}});
  const int stall = StallBlobGets();
  Result<fs::path> a, b;
  std::thread ta([&] { a = Fetch(img); });
  // Only now is it certain that the first thread owns the download and the second will be the
  // waiter.
  ASSERT_TRUE(AwaitBlobGet(img));
  std::thread tb([&] { b = Fetch(img); });
  // The second caller waits for the first one's download instead of making its own.
  EXPECT_FALSE(env_.server().AwaitRequests(
      [](const auto& log) {
        return std::count_if(log.begin(), log.end(), [](const auto& q) {
                 return q.method == "GET" && q.path.starts_with("/v1/blobs/");
               }) >= 2;
      },
      std::chrono::seconds(1)));
  // The fault goes before the release, so that no later GET is stalled again.
  env_.server().RemoveFault(stall);
  env_.server().ReleaseStalled();
  ta.join();
  tb.join();
  ASSERT_TRUE(a.has_value()) << a.error().Text();
  ASSERT_TRUE(b.has_value()) << b.error().Text();
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(MomentFileText(*a), "first image");
  EXPECT_EQ(BlobGets(img), 1u);
}

TEST_F(MomentImagesTest, AWaiterThatGivesUpLeavesTheDownloadRunning) {
  const payload::Attachment img = Upload("b.png", "patient image");
  Post({{"images", {payload::ToJson(img)}}});
  const int stall = StallBlobGets();
  Result<fs::path> a;
  std::thread ta([&] { a = Fetch(img); });
  ASSERT_TRUE(AwaitBlobGet(img));
  // The download is held at the server, so this caller waits for it until its own time is up.
  auto [ctx, cancel] = WithTimeout(TestContext(), std::chrono::milliseconds(200));
  // The 200 ms limit is on this caller's context alone; the first thread's download runs under its
  // own.
  auto gave_up = Fetch(img, ctx);
  cancel();
  ASSERT_FALSE(gave_up.has_value());
  EXPECT_TRUE(gave_up.error().Is(kErrDeadlineExceeded)) << gave_up.error().Text();

  env_.server().RemoveFault(stall);
  env_.server().ReleaseStalled();
  ta.join();
  ASSERT_TRUE(a.has_value()) << a.error().Text();
  auto rows = bob_->client->Store().moments().MomentTimeline(TestContext(), std::nullopt, 10);
  ASSERT_TRUE(rows.has_value() && rows->size() == 1);
  // Post makes up the ID and does not hand it out, so it is read back from the timeline.
  post_id_ = (*rows)[0].post_id;
  EXPECT_EQ(Row(img).local_path, a->string());
  EXPECT_EQ(Row(img).state, store::kMomentAttachmentLocal);
}

TEST_F(MomentImagesTest, ALostCopyIsFetchedAgainAndTheVideoFoundAfterTheImages) {
  const payload::Attachment img = Upload("c.png", "an image");
  const payload::Attachment video = Upload("v.mp4", "the video");
  const payload::Attachment poster = Upload("p.png", "its poster");
  Post({{"images", {payload::ToJson(img)}},
        {"video", payload::ToJson(video)},
        {"videoPoster", payload::ToJson(poster)}});

  auto got = Fetch(video);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(MomentFileText(*got), "the video");
  // Answered from the path on the medium's row, since the file is still there: the GET count stays
  // at 1.
  auto again = Fetch(video);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *got);
  EXPECT_EQ(BlobGets(video), 1u);

  // The row still names the deleted file, so the next fetch finds no regular file there and
  // downloads again.
  fs::remove(*got);
  auto refetched = Fetch(video);
  ASSERT_TRUE(refetched.has_value()) << refetched.error().Text();
  EXPECT_EQ(MomentFileText(*refetched), "the video");
  EXPECT_EQ(BlobGets(video), 2u);

  auto unknown = bob_->client->moments().FetchMomentImage(TestContext(), RandomID());
  ASSERT_FALSE(unknown.has_value());
  // An ID without a row fails in the first read, before any post is looked up, hence this prefix.
  EXPECT_TRUE(unknown.error().Text().starts_with("读取朋友圈图片: ")) << unknown.error().Text();
}

}  // namespace
}  // namespace norvalet::session

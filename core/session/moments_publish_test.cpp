/*
 * Publishes moments through one real client and checks three results: the requests the server got,
 * the rows in the local store and the files left in the device's blobs folder. The fixture makes
 * alice's account before each test; drafts go in through Publish, and env_ gives back the recorded
 * requests by method and path. A publish runs through draft checks, audience, key distribution,
 * image uploads, the post itself and the local copy. Tests that stop it early also check that no
 * request of a later stage went out.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/base/codec.h"
#include "core/e2ee/moments_header.h"
#include "core/session/client.h"
#include "core/session/groups.h"
#include "core/session/moments.h"
#include "core/session/moments_test_util.h"
#include "core/session/session_test_util.h"
#include "core/session/test_seams.h"

namespace norvalet::session {
namespace {

namespace fs = std::filesystem;
using testing::TestContext;

// Expected for two different drafts: a video beside an image, and a video without a poster. The
// tests compare error texts whole, so a change of wording must be made here too.
constexpr std::string_view kVideoAlone = "session: 视频必须独立发布并带封面";
constexpr std::string_view kNothingToPost = "session: 动态不能既没有正文也没有图片";

class MomentsPublishTest : public ::testing::Test {
 protected:
  void SetUp() override { alice_ = env_.NewAccount("alice"); }
  // A small file of its own name under the test root.
  fs::path File(const std::string& name) {
    // The name is part of the content, so files of different names differ in their bytes. Using a
    // name again overwrites the earlier file.
    const fs::path path = env_.root() / name;
    std::ofstream(path, std::ios::binary) << "content of " << name;
    return path;
  }
  std::vector<fs::path> Files(int n) {
    std::vector<fs::path> out;
    for (int i = 0; i < n; ++i) out.push_back(File("img" + std::to_string(i) + ".png"));
    return out;
  }
  Result<ID16> Publish(const MomentDraft& draft) {
    return alice_->client->moments().PublishMomentMediaTo(TestContext(), draft);
  }
  size_t Uploads() { return env_.Sent("POST", "/v1/blobs").size(); }
  // The local copies under the device's blobs folder.
  size_t LocalCopies() {
    // A missing folder sets ec and gives the end iterator, so the count is 0 rather than a
    // failure. Folders themselves are not counted.
    size_t n = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(alice_->dir / "blobs", ec), end; !ec && it != end;
         it.increment(ec)) {
      if (it->is_regular_file()) ++n;
    }
    return n;
  }
  // Gives the last post sent, or null JSON when there was none, because back() needs a non-empty
  // vector.
  nlohmann::json PublishedBody() {
    auto sent = env_.Sent("POST", "/v1/moments");
    return sent.empty() ? nlohmann::json() : nlohmann::json::parse(sent.back().body);
  }

  // Declared before alice_, so it is destroyed after the device that was made from it.
  testing::SessionEnv env_;
  std::unique_ptr<testing::Device> alice_;
};

TEST_F(MomentsPublishTest, TheDraftIsCheckedBeforeAnything) {
  struct Case {
    std::string name;
    MomentDraft draft;
    std::string want;
  };
  // The files named here are really written, so a refusal comes from the shape of the draft and
  // not from a missing path. Ten images is one above the limit, and a poster without its video
  // counts as neither text nor image.
  const std::vector<Case> cases = {
      {"video with an image",
       {.image_paths = {File("a.png")},
        .video_path = File("v.mp4"),
        .video_poster_path = File("p.png")},
       std::string(kVideoAlone)},
      {"video without poster",
       {.text = "t", .video_path = File("v.mp4")},
       std::string(kVideoAlone)},
      {"poster alone", {.video_poster_path = File("p.png")}, std::string(kNothingToPost)},
      {"ten images", {.image_paths = Files(10)}, "session: 一条动态最多 9 张图，给了 10 张"},
      {"nothing at all", {}, std::string(kNothingToPost)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Publish(c.draft);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.want);
  }
  EXPECT_EQ(Uploads(), 0u);
  EXPECT_TRUE(env_.Sent("POST", "/v1/moments").empty());
  // The outer optional says that the read worked, the inner one that a key exists. A refused draft
  // must not even start the author's first epoch.
  auto key = alice_->client->Store().moments().LatestMomentEpochKey(TestContext(), alice_->user());
  ASSERT_TRUE(key.has_value());
  EXPECT_FALSE(key->has_value());
}

TEST_F(MomentsPublishTest, TheAudienceIsDistinctContactsOtherThanTheAuthor) {
  const ID16 bob = testing::PinGhostContact(*alice_, "bob");
  const ID16 carol = testing::PinGhostContact(*alice_, "carol");
  const ID16 stranger = testing::RandomID();
  // The same ID in other letter case must count as a duplicate, so IDs are compared by value and
  // the result is in HexEncode's form.
  std::string bob_upper = HexEncode(bob);
  for (char& ch : bob_upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Upper case here shows that the error repeats the ID as the caller wrote it.
  std::string stranger_upper = HexEncode(stranger);
  for (char& ch : stranger_upper) {
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  }
  struct Case {
    std::string name;
    // No list and an empty list mean different things: nullopt stands for all contacts, an empty
    // vector for nobody.
    std::optional<std::vector<std::string>> audience;
    Result<std::vector<std::string>> want;
  };
  // The lists are compared in order. In the stranger case carol is valid, yet one unknown ID
  // refuses the whole list; the author's own ID is dropped without an error.
  const std::vector<Case> cases = {
      {"no list: every contact", std::nullopt,
       std::vector<std::string>{HexEncode(bob), HexEncode(carol)}},
      {"an empty list", std::vector<std::string>{}, std::vector<std::string>{}},
      {"the own ID only", std::vector<std::string>{HexEncode(alice_->user())},
       std::vector<std::string>{}},
      {"one contact twice", std::vector<std::string>{HexEncode(bob), bob_upper},
       std::vector<std::string>{HexEncode(bob)}},
      {"a stranger", std::vector<std::string>{HexEncode(carol), stranger_upper},
       Fail(Error("session: audience 用户 " + stranger_upper + " 不是本机联系人"))},
      {"not an ID", std::vector<std::string>{"xyz"},
       Fail(Error("session: audience 用户 ID 不合法: base: 十六进制编码无效"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = alice_->client->moments().MomentAudience(TestContext(), c.audience, alice_->user());
    // Stops on a mismatch, because the branches below read the value or the error of both results.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_EQ(got.error().Text(), c.want.error().Text());
    }
  }
}

TEST_F(MomentsPublishTest, AnAudienceOfMoreThanFiveHundredIsRefused) {
  std::vector<std::string> many;
  // All of them are pinned as contacts, so the refusal comes from the count and not from an
  // unknown ID.
  for (int i = 0; i < 501; ++i) {
    many.push_back(HexEncode(testing::PinGhostContact(*alice_, "u" + std::to_string(i))));
  }
  auto got = alice_->client->moments().MomentAudience(TestContext(), many, alice_->user());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "session: audience 最多 500 人");
  // Leaves exactly 500, the largest list accepted.
  many.pop_back();
  EXPECT_TRUE(
      alice_->client->moments().MomentAudience(TestContext(), many, alice_->user()).has_value());
}

TEST_F(MomentsPublishTest, ATextPostGoesOutSealedAndIsKeptAtOnce) {
  // Drops the changes made by the setup, so that the later drain shows those of the publish.
  alice_->DrainChanges();
  auto post = Publish({.text = "你好", .link = MomentLink{.url = "https://x.example"}});
  ASSERT_TRUE(post.has_value()) << post.error().Text();
  EXPECT_EQ(Uploads(), 0u);

  const nlohmann::json sent = PublishedBody();
  EXPECT_EQ(sent["postId"], HexEncode(*post));
  EXPECT_EQ(sent["epochId"], 1);
  // alice has no contacts yet; the post still goes out, with an empty array instead of a missing
  // field.
  EXPECT_EQ(sent["audience"], nlohmann::json::array());
  auto hdr = Base64Decode(sent["hdr"].get<std::string>());
  ASSERT_TRUE(hdr.has_value());
  auto header = e2ee::ParsePostHeader(*hdr);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->PostID, *post);
  EXPECT_EQ(header->AuthorUID, alice_->user());
  EXPECT_EQ(sent["expiresAt"].get<int64_t>(), header->CreatedAt + 15'552'000'000);

  auto stored = alice_->client->Store().moments().MomentPost(TestContext(), *post);
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_EQ((*stored)->text, "你好");
  // The author's own post counts as fetched at the moment it was created.
  EXPECT_EQ((*stored)->fetched_at, header->CreatedAt);
  // Compared byte for byte: text stands before link, and fields the draft left unset are not
  // written.
  EXPECT_EQ(std::string((*stored)->payload.begin(), (*stored)->payload.end()),
            R"({"text":"你好","link":{"url":"https://x.example"}})");
  std::vector<TableChange> posts;
  for (const TableChange& c : alice_->DrainChanges()) {
    if (c.table == "momentPost") posts.push_back(c);
  }
  EXPECT_EQ(posts, (std::vector<TableChange>{{"momentPost", ""}}));
}

TEST_F(MomentsPublishTest, NineImagesAreUploadedAndKeptWithTheirCopies) {
  auto post = Publish({.image_paths = Files(9)});
  ASSERT_TRUE(post.has_value()) << post.error().Text();
  // Nine is the most a post may have, and each image takes one upload.
  EXPECT_EQ(Uploads(), 9u);
  auto rows = alice_->client->Store().moments().MomentAttachments(TestContext(), *post);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 9u);
  for (size_t i = 0; i < rows->size(); ++i) {
    EXPECT_EQ((*rows)[i].idx, static_cast<int64_t>(i));
    EXPECT_EQ((*rows)[i].state, store::kMomentAttachmentLocal);
    ASSERT_TRUE((*rows)[i].local_path.has_value());
    EXPECT_TRUE(fs::is_regular_file(*(*rows)[i].local_path));
  }
}

TEST_F(MomentsPublishTest, AFailedImageRemovesTheCopiesBeforeIt) {
  std::vector<fs::path> paths = Files(2);
  paths.push_back(env_.root() / "missing.png");
  auto post = Publish({.image_paths = paths});
  ASSERT_FALSE(post.has_value());
  EXPECT_TRUE(post.error().Text().starts_with("上传第 3 张图: ")) << post.error().Text();
  // Images are handled in order, so two uploads were made before the third path failed. The error
  // counts from 1, hence "第 3".
  EXPECT_EQ(Uploads(), 2u);
  EXPECT_EQ(LocalCopies(), 0u);
  EXPECT_TRUE(env_.Sent("POST", "/v1/moments").empty());
}

TEST_F(MomentsPublishTest, AContactWithoutADeviceStopsThePublishBeforeAnyUpload) {
  auto bob = env_.NewAccount("bob");
  ASSERT_TRUE(testing::Befriend(*alice_, *bob));
  const ID16 ghost = testing::PinGhostContact(*alice_, "ghost");
  // The draft has an image so that zero uploads proves the order: keys are handed out first.
  auto post = Publish({.text = "t", .image_paths = Files(1)});
  ASSERT_FALSE(post.has_value());
  EXPECT_EQ(
      post.error().Text(),
      "session: 分发朋友圈纪元密钥: session: 1 个好友没收到朋友圈密钥: [" + HexEncode(ghost) + "]");
  EXPECT_EQ(Uploads(), 0u);
  // bob's grant for epoch 1 stands although the publish failed: one contact that can't be reached
  // doesn't hold back or undo the others.
  auto granted = alice_->client->Store().moments().HasMomentKeyGrant(TestContext(), alice_->user(),
                                                                     1, bob->user());
  ASSERT_TRUE(granted.has_value());
  EXPECT_TRUE(*granted);
}

TEST_F(MomentsPublishTest, APostOutWhoseLocalCopyFailsIsAnsweredCommitted) {
  // The trigger aborts the insert of the post row, so the failure falls after the server has taken
  // the post.
  ASSERT_TRUE(alice_->client->Store().Write(TestContext(), [](store::SqlConnection& conn) {
    return conn.ExecScript(
        "CREATE TRIGGER refuse_moment_post BEFORE INSERT ON momentPost "
        "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;");
  }));
  (void)MomentsSeam::WakeSignalOf(*alice_->client).TryTake();
  auto post = Publish({.image_paths = Files(1)});
  ASSERT_FALSE(post.has_value());
  // The detail carries the ID of the post that is already out, which tells the caller that this is
  // not a plain failure.
  const auto* committed = post.error().Detail<CommittedMessage>();
  ASSERT_NE(committed, nullptr) << post.error().Text();
  EXPECT_TRUE(post.error().Is(kErrCommittedMessage));
  EXPECT_EQ(PublishedBody()["postId"], HexEncode(committed->msg_id));
  // The signal was emptied before the publish, so the publish raised it; the update loop answers
  // it with a refresh.
  EXPECT_TRUE(MomentsSeam::WakeSignalOf(*alice_->client).TryTake());
  // No stored post refers to the image copy, so it must not stay behind.
  EXPECT_EQ(LocalCopies(), 0u);
}

}  // namespace
}  // namespace norvalet::session

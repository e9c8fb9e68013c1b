/*
 * Applies profile messages to bob's client and checks what becomes of them in his store row, in
 * the image file on disk and in the download requests the server logged. Alice seals and uploads
 * the images, and most tests build the message by hand and pass it straight to bob's Profiles,
 * then wait for the download task it started. Server faults make downloads fail or hang, and a
 * fake clock drives the waits between retries. The last test connects both clients and sends a
 * real announcement.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/clock.h"
#include "core/base/codec.h"
#include "core/e2ee/blob_file.h"
#include "core/session/attachments.h"
#include "core/session/connection.h"
#include "core/session/directory.h"
#include "core/session/image_test_pictures.h"
#include "core/session/profile_images.h"
#include "core/session/profiles.h"
#include "core/session/send.h"
#include "core/session/session_test_util.h"
#include "core/transport/blobs.h"
#include "testing/support/temp_dir.h"
#include "testing/support/wait.h"

namespace norvalet::session {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Device;
using testing::RandomID;
using testing::SessionEnv;
using testing::TestContext;
using testsupport::Eventually;

// One flat shade per picture, so tests tell images apart by their bytes. The default 512 by 512 is
// accepted; another width gives a picture that is not square, which one test uses to have it
// refused.
Bytes AvatarPng(uint8_t shade, int w = 512) {
  return testpictures::Png(
      w, 512,
      [shade](int, int) {
        return testpictures::Colour{shade, shade, shade, 255};
      },
      2);
}

// Downloads fail (or hang) while uploads go on.
testserver::Fault OnDownloads(testserver::Fault f) {
  // Without the method limit the fault would also hit Upload, which several tests call while the
  // fault is active.
  f.method = "GET";
  return f;
}

// A missing file reads as empty text and so does not match a real image.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A profile message as publishing writes it: the object as the text of "b".
payload::Payload ProfileMessage(std::string_view kind,
                                const std::optional<payload::Attachment>& desc, bool cleared,
                                int64_t changed_at, int64_t v = 1) {
  // Version and change time go into the text alone. When "b" is not empty, ProfileFields reads
  // them from there and not from the payload's own keys.
  nlohmann::ordered_json inner{{"v", v}};
  if (desc) {
    const Bytes encoded = desc->Encode().value();
    // The encoded descriptor is parsed again so that it nests as an object and not as a quoted
    // string.
    inner[std::string(kind)] = nlohmann::ordered_json::parse(encoded.begin(), encoded.end());
  }
  // Not an alternative to the descriptor: a message may carry both, which the receiver has to
  // ignore.
  if (cleared) inner[std::string(kind) + "Cleared"] = true;
  inner["changedAt"] = changed_at;
  payload::Payload body;
  body.t = "profile";
  body.b = inner.dump();
  return body;
}

class ProfileReceiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alice_ = env_.NewAccount("alice");
    // Bob's client alone runs on the fake clock, since the retry waits under test are his.
    bob_ = env_.NewAccount("bob", ClientOptions{.clock = &clock_});
  }

  Profiles& BobProfiles() { return bob_->client->profiles(); }

  // The image sealed and uploaded by alice, as a profile descriptor announces it.
  payload::Attachment Upload(const Bytes& image) {
    const testsupport::TempDir dir;
    testpictures::WriteBytes(dir / "plain", image);
    auto sealed = e2ee::SealFile(dir / "plain", dir / "sealed", e2ee::kBlobChunkSize,
                                 alice_->client->random());
    EXPECT_TRUE(sealed.has_value());
    EXPECT_TRUE(
        UploadSealed(*alice_->api, ctx_, dir / "sealed", *sealed, transport::BlobKindProfile));
    payload::Attachment desc;
    desc.blob_id = HexEncode(sealed->BlobID);
    desc.key = Base64Encode(sealed->Key.view());
    desc.nonce_prefix = Base64Encode(sealed->NoncePrefix);
    desc.sha256 = Base64Encode(sealed->SHA256);
    // The plain size, not the sealed one: OpenProfile compares it with the opened bytes and
    // derives the expected sealed size from it and the chunk count.
    desc.size = static_cast<int64_t>(image.size());
    desc.chunk_size = e2ee::kBlobChunkSize;
    desc.chunks = sealed->Chunks;
    return desc;
  }

  // Applies the message as the receive path does and waits for the fetch it started.
  void Apply(const payload::Payload& body, const ID16& sender) {
    // ApplyProfile stages the change and returns before the download is done. A failed download is
    // merely logged by its task, so this succeeds even then, and tests must look at the row for
    // the outcome.
    ASSERT_TRUE(BobProfiles().ApplyProfile(ctx_, body, sender));
    bob_->client->connection().pump_wg().Wait();
  }

  // Nothing means that no row exists; a store error throws from value().
  std::optional<store::ProfileAsset> Row(const ID16& user, std::string_view kind = "avatar") {
    return bob_->store->profile_assets().ProfileAsset(ctx_, user, kind).value();
  }
  // The path is computed from kind and user, whether or not a file is there.
  fs::path PathOf(const ID16& user, std::string_view kind = "avatar") {
    return BobProfiles().AssetPath(kind, user).value();
  }
  // Counts requests, so downloads that failed are included.
  size_t Downloads(const payload::Attachment& desc) {
    return env_.Sent("GET", "/v1/blobs/" + desc.blob_id).size();
  }
  // Descriptors hold the blob id as hex, rows as 16 raw bytes.
  static Bytes BlobOf(const payload::Attachment& desc) {
    const ID16 id = HexDecodeFixed<16>(desc.blob_id).value();
    return Bytes(id.begin(), id.end());
  }

  // Must outlive bob's client, which is given its address, so it stands before the devices.
  FakeClock clock_{DefaultClock().Now()};
  SessionEnv env_;
  Context ctx_ = TestContext(std::chrono::seconds(120));
  std::unique_ptr<Device> alice_;
  std::unique_ptr<Device> bob_;
};

TEST_F(ProfileReceiveTest, MessagesThatChangeNothing) {
  const payload::Attachment desc = Upload(AvatarPng(10));
  // With t = 1000, the message at 1005 is newer than the committed change but older than the one
  // staged at 1010. It must lose to the staged one, or an older image would replace a newer
  // announcement.
  const int64_t t = 1000;
  struct Case {
    const char* name;
    int64_t committed;  // 0: no row before
    int64_t staged;     // 0: nothing staged
    payload::Payload msg;
  };
  // An image together with its removal has no clear meaning, so neither half is applied.
  payload::Payload both = ProfileMessage("avatar", desc, true, t + 5);
  const Case cases[] = {
      {"both flags", 0, 0, both},
      {"v 2", 0, 0, ProfileMessage("avatar", desc, false, t + 5, 2)},
      {"no change time", 0, 0, ProfileMessage("avatar", desc, false, 0)},
      {"equal change time", t, 0, ProfileMessage("avatar", desc, false, t)},
      {"between committed and staged", t, t + 10, ProfileMessage("avatar", desc, false, t + 5)},
      {"b not an object", 0, 0, payload::Payload{.t = "profile", .b = "[1]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sender for each case, so that a row left by one case cannot decide the next.
    const ID16 sender = RandomID();
    if (c.committed != 0) {
      // Committed without a blob, so the check below that blob_id is still empty shows that no
      // image was committed.
      store::ProfileAsset row{.user_id = sender, .kind = "avatar", .changed_at = c.committed};
      ASSERT_TRUE(bob_->store->profile_assets().CommitProfileAsset(ctx_, row, false, nullptr));
    }
    if (c.staged != 0) {
      store::ProfileAsset staged{.user_id = sender,
                                 .kind = "avatar",
                                 .blob_id = Bytes(16, 7),
                                 .descriptor = ToBytes("{}"),
                                 .changed_at = c.staged};
      ASSERT_TRUE(bob_->store->profile_assets().StageProfileAsset(ctx_, staged).value());
    }
    Apply(c.msg, sender);
    const std::optional<store::ProfileAsset> row = Row(sender);
    // A dropped message must not leave a row behind where there was none.
    EXPECT_EQ(row.has_value(), c.committed != 0);
    if (row) {
      EXPECT_EQ(row->changed_at, c.committed);
      EXPECT_EQ(row->pending_changed_at, c.staged);
      EXPECT_TRUE(row->blob_id.empty());
    }
  }
  // One count for the whole table, since the cases that carry a descriptor share this one.
  EXPECT_EQ(Downloads(desc), 0u);
}

TEST_F(ProfileReceiveTest, AnImageIsFetchedKeptFromTheFileAndCleared) {
  const Bytes image = AvatarPng(20);
  const payload::Attachment desc = Upload(image);
  const ID16 sender = alice_->user();

  // New: downloaded, checked and committed, the file holding the image.
  Apply(ProfileMessage("avatar", desc, false, 100), sender);
  auto row = Row(sender);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->blob_id, BlobOf(desc));
  EXPECT_EQ(row->changed_at, 100);
  EXPECT_EQ(row->pending_changed_at, 0);
  // The bytes on disk equal those alice uploaded: a received image is checked but not encoded
  // again.
  EXPECT_EQ(ReadText(PathOf(sender)), std::string(image.begin(), image.end()));
  EXPECT_EQ(Downloads(desc), 1u);

  // The same blob and descriptor again, later: committed from the file on disk.
  Apply(ProfileMessage("avatar", desc, false, 200), sender);
  // 200 is newer than 100, so the message counts, but blob and descriptor match the row and the
  // file still decodes. The change time moves on and the download count stays at 1.
  EXPECT_EQ(Row(sender)->changed_at, 200);
  EXPECT_EQ(Downloads(desc), 1u);

  // The message's own keys serve as well when "b" is empty; a removal clears the file.
  payload::Payload cleared{.t = "profile", .v = 1, .avatar_cleared = true, .changed_at = 300};
  Apply(cleared, sender);
  row = Row(sender);
  EXPECT_TRUE(row->blob_id.empty());
  // The row stays with its time of 300, so a late message from, say, 250 cannot bring the image
  // back.
  EXPECT_EQ(row->changed_at, 300);
  EXPECT_FALSE(fs::exists(PathOf(sender)));
  EXPECT_FALSE(BobProfiles().ProfileAssetPath(ctx_, "avatar", sender).value());
}

TEST_F(ProfileReceiveTest, ARefusedImageDropsTheStagedChangeAndKeepsTheOld) {
  const Bytes old_image = AvatarPng(30);
  const ID16 sender = RandomID();
  Apply(ProfileMessage("avatar", Upload(old_image), false, 100), sender);
  // One pixel short of square. It downloads and opens like a good image and is refused at the
  // final picture check, the point where the staged change is dropped.
  const payload::Attachment narrow = Upload(AvatarPng(40, 511));
  Apply(ProfileMessage("avatar", narrow, false, 200), sender);
  const auto row = Row(sender);
  EXPECT_EQ(row->changed_at, 100);
  // Nothing stays staged, so a later refresh does not download the refused image again.
  EXPECT_EQ(row->pending_changed_at, 0);
  EXPECT_TRUE(row->pending_blob_id.empty());
  EXPECT_EQ(ReadText(PathOf(sender)), std::string(old_image.begin(), old_image.end()));
  EXPECT_EQ(Downloads(narrow), 1u);
}

TEST_F(ProfileReceiveTest, AFailedTransferWaitsForTheNextRefresh) {
  const payload::Attachment first = Upload(AvatarPng(50));
  const ID16 sender = RandomID();
  Apply(ProfileMessage("avatar", first, false, 100), sender);
  const Bytes image = AvatarPng(60);
  const payload::Attachment second = Upload(image);
  // A 503 ends the fetch before there is an image to judge, and that path leaves the staged change
  // in place.
  const int fault =
      env_.server().AddFault(OnDownloads(testserver::Fault::Status("/v1/blobs/*", 503)));
  Apply(ProfileMessage("avatar", second, false, 200), sender);
  EXPECT_EQ(Row(sender)->pending_changed_at, 200);
  EXPECT_EQ(Row(sender)->changed_at, 100);

  env_.server().RemoveFault(fault);
  // This fetches on the calling thread, so the row can be read right after it without waiting for
  // the task group.
  ASSERT_TRUE(BobProfiles().RefreshProfileAssets(ctx_));
  const auto row = Row(sender);
  EXPECT_EQ(row->blob_id, BlobOf(second));
  EXPECT_EQ(row->changed_at, 200);
  EXPECT_EQ(ReadText(PathOf(sender)), std::string(image.begin(), image.end()));
  // Still one: the refresh took the staged change and did not fetch the committed image it
  // replaces.
  EXPECT_EQ(Downloads(first), 1u);

  // A file removed by hand is fetched again; one in place is left alone.
  fs::remove(PathOf(sender));
  // With nothing staged, the refresh looks for the file at its computed path. Missing, it is
  // fetched from the committed descriptor; the next call finds it and makes no request.
  ASSERT_TRUE(BobProfiles().RefreshProfileAssets(ctx_));
  EXPECT_TRUE(fs::exists(PathOf(sender)));
  ASSERT_TRUE(BobProfiles().RefreshProfileAssets(ctx_));
  EXPECT_EQ(Downloads(second), 3u);  // the failed one, the refresh, the file removed by hand
}

TEST_F(ProfileReceiveTest, TheBackgroundRefreshRetriesAfter30And120Seconds) {
  const ID16 sender = RandomID();
  const Bytes image = AvatarPng(70);
  const int fault =
      env_.server().AddFault(OnDownloads(testserver::Fault::Status("/v1/blobs/*", 503)));
  Apply(ProfileMessage("avatar", Upload(image), false, 100), sender);
  // The retries need something to fetch: the failed download has left the change staged.
  ASSERT_EQ(Row(sender)->pending_changed_at, 100);

  auto slept = [&](size_t n) {
    // Both conditions are needed. The log tells which wait this is, and the sleeper count shows
    // that the task is in it; advancing the clock earlier could miss the sleep.
    return Eventually([&] { return clock_.SleepLog().size() == n && clock_.Sleepers() == 1; });
  };
  BobProfiles().StartProfileAssetSync(ctx_);
  ASSERT_TRUE(slept(1));
  clock_.Advance(30s);
  ASSERT_TRUE(slept(2));
  // Lifted while the task is in its second wait, so the first two attempts fail and the third,
  // after the 120 seconds, gets the image.
  env_.server().RemoveFault(fault);
  clock_.Advance(120s);
  bob_->client->connection().pump_wg().Wait();
  EXPECT_EQ(clock_.SleepLog(), (std::vector<Clock::Duration>{30s, 120s}));
  EXPECT_EQ(Row(sender)->changed_at, 100);
  EXPECT_EQ(ReadText(PathOf(sender)), std::string(image.begin(), image.end()));

  // A disconnect during the wait ends the task there.
  const ID16 other = RandomID();
  env_.server().AddFault(OnDownloads(testserver::Fault::Status("/v1/blobs/*", 503)));
  Apply(ProfileMessage("avatar", Upload(AvatarPng(80)), false, 100), other);
  // A context of its own, so that cancelling it leaves ctx_ usable for the rest of the test.
  auto [conn_ctx, cancel] = WithCancel(ctx_);
  BobProfiles().StartProfileAssetSync(conn_ctx);
  // The log still holds the two earlier waits, so the first wait of this task is entry 3.
  ASSERT_TRUE(slept(3));
  cancel();
  // The clock is not advanced here, so the task can leave its sleep through the cancel alone. The
  // log staying at 3 shows that no further retry followed.
  EXPECT_TRUE(bob_->client->connection().pump_wg().WaitFor(30s));
  EXPECT_EQ(clock_.SleepLog().size(), 3u);
}

TEST_F(ProfileReceiveTest, ASecondRefreshAnswersAtOnceWhileOneRuns) {
  const ID16 sender = RandomID();
  const int fault =
      env_.server().AddFault(OnDownloads(testserver::Fault::Status("/v1/blobs/*", 503)));
  const payload::Attachment desc = Upload(AvatarPng(90));
  Apply(ProfileMessage("avatar", desc, false, 100), sender);
  env_.server().RemoveFault(fault);
  // The first fault left a staged change to fetch; this one holds the refresh in its download,
  // with the profile lock taken.
  env_.server().AddFault(OnDownloads(testserver::Fault::Stall("/v1/blobs/*")));
  env_.server().ClearLogs();  // the failed download is not the one the refresh makes

  Status first;
  std::thread running([&] { first = BobProfiles().RefreshProfileAssets(ctx_); });
  // Once the request is logged, the first refresh has set its running flag and holds the lock.
  // Calling the second one sooner could let it become the one that does the work.
  ASSERT_TRUE(env_.server().AwaitRequests([&](const std::vector<testserver::LoggedRequest>& all) {
    for (const auto& r : all) {
      if (r.method == "GET" && r.path == "/v1/blobs/" + desc.blob_id) return true;
    }
    return false;
  }));
  // Waiting for the lock would outlast this context.
  EXPECT_TRUE(BobProfiles().RefreshProfileAssets(TestContext(std::chrono::seconds(20))));
  // Releases the stalled download; without it the join below would wait for the fetch to give up.
  // The result is read after the join, as the other thread writes it.
  env_.server().ClearFaults();
  running.join();
  EXPECT_TRUE(first) << first.error().Text();
  EXPECT_EQ(Row(sender)->changed_at, 100);
}

TEST_F(ProfileReceiveTest, AssetPathAnswersTheComputedPathOfAFileInPlace) {
  const ID16 user = RandomID();
  EXPECT_TRUE(BobProfiles().ProfileAssetPath(ctx_, "banner", user).error().Is(kErrProfileKind));
  EXPECT_FALSE(BobProfiles().ProfileAssetPath(ctx_, "avatar", user).value());
  store::ProfileAsset row{.user_id = user,
                          .kind = "avatar",
                          .blob_id = Bytes(16, 3),
                          .descriptor = ToBytes("{}"),
                          .changed_at = 5,
                          .local_path = "/elsewhere/avatar.png"};
  ASSERT_TRUE(bob_->store->profile_assets().CommitProfileAsset(ctx_, row, false, nullptr));
  // A row alone is not enough; the file has to be at the computed path too.
  EXPECT_FALSE(BobProfiles().ProfileAssetPath(ctx_, "avatar", user).value());
  ASSERT_TRUE(WriteProfileAtomic(PathOf(user), AvatarPng(1)));
  EXPECT_EQ(BobProfiles().ProfileAssetPath(ctx_, "avatar", user).value(), PathOf(user));
  fs::remove(PathOf(user));
  // A directory takes the file's place: something exists at the path, but it is not a regular file
  // and so is not returned.
  fs::create_directory(PathOf(user));
  EXPECT_FALSE(BobProfiles().ProfileAssetPath(ctx_, "avatar", user).value());
}

// The receive path stages the change and goes on: the download runs beside it.
TEST_F(ProfileReceiveTest, AStalledDownloadDoesNotHoldUpTheNextMessage) {
  // Alice must know bob before she publishes, or the announcement would have no one to go to.
  ASSERT_TRUE(alice_->client->directory().RefreshPeer(ctx_, bob_->user()));
  ASSERT_TRUE(alice_->client->connection().Connect(ctx_));
  ASSERT_TRUE(bob_->client->connection().Connect(ctx_));
  ASSERT_TRUE(env_.server().AwaitLiveWebSockets(2));
  env_.server().AddFault(OnDownloads(testserver::Fault::Stall("/v1/blobs/*")));

  const fs::path picture = alice_->dir / "me.png";
  testpictures::WriteBytes(picture, AvatarPng(100));
  ASSERT_TRUE(alice_->client->profiles().PublishAvatar(ctx_, picture));
  // A pending change time shows that bob has applied the announcement while its download hangs.
  // Sending the text before that would not prove that it got past a stalled download.
  ASSERT_TRUE(Eventually([&] {
    auto row = Row(alice_->user());
    return row && row->pending_changed_at != 0;
  }));
  auto sent = alice_->client->sender().SendTextWith(ctx_, bob_->user(), "still here", {}, {});
  ASSERT_TRUE(sent.has_value());
  EXPECT_TRUE(bob_->AwaitEventOf<MessageReceived>(
      [&](const MessageReceived& m) { return m.msg_id == *sent; }, 30s));
  // Still 0 after the text has arrived: the image is staged but not committed, so the download was
  // indeed open all that time.
  EXPECT_EQ(Row(alice_->user())->changed_at, 0);

  env_.server().ClearFaults();
  // With the fault gone, the waiting download finishes and commits by itself; no refresh is
  // called.
  ASSERT_TRUE(Eventually([&] { return Row(alice_->user())->changed_at != 0; }));
  EXPECT_TRUE(BobProfiles().ProfileAssetPath(ctx_, "avatar", alice_->user()).value());
}

}  // namespace
}  // namespace norvalet::session

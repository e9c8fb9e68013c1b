/*
 * Publishes avatar and cover changes from alice's client to a test server and follows them to
 * three places: her own store row, the blobs and requests the server saw, and the mailboxes of her
 * contacts. The fixture creates both accounts, makes bob known to alice and writes one picture
 * that serves as the source for either kind. Alice runs on a fake clock that stands still, so
 * change times can be compared exactly. Tests that expect a message in a mailbox connect alice
 * first.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/base/codec.h"
#include "core/e2ee/ids.h"
#include "core/session/connection.h"
#include "core/session/directory.h"
#include "core/session/image_test_pictures.h"
#include "core/session/profile_images.h"
#include "core/session/profiles.h"
#include "core/session/session_test_util.h"
#include "core/transport/rest_client.h"
#include "testing/session/added_device.h"
#include "testing/support/wait.h"

namespace norvalet::session {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Device;
using testing::SessionEnv;
using testing::TestContext;
using testsupport::Eventually;

// A file that cannot be opened reads as an empty string, so the checks on its content fail instead
// of this helper.
std::string FileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ProfilePublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alice_ = env_.NewAccount("alice", ClientOptions{.clock = &clock_});
    bob_ = env_.NewAccount("bob");
    // No test sends bob anything before publishing, so this is where alice's directory learns of
    // him and his devices.
    ASSERT_TRUE(alice_->client->directory().RefreshPeer(ctx_, bob_->user()));
    picture_ = alice_->dir / "chosen.png";
    testpictures::WriteBytes(picture_, testpictures::Png(
                                           300, 200,
                                           [](int x, int y) {
                                             // Red follows x and wraps at 256, so x = 299 gives
                                             // 43; green follows y up to 199 without wrapping.
                                             return testpictures::Colour{static_cast<uint8_t>(x),
                                                                         static_cast<uint8_t>(y),
                                                                         90, 255};
                                           },
                                           2));
  }

  void ConnectAlice() {
    ASSERT_TRUE(alice_->client->connection().Connect(ctx_));
    ASSERT_TRUE(env_.server().AwaitLiveWebSockets(1, alice_->device()));
  }

  // Two things can be missing: the store call may fail, or there may be no row. Either is reported
  // as a failure, and the empty record returned lets the caller go on without dereferencing
  // nothing.
  store::ProfileAsset Own(std::string_view kind) {
    auto row = alice_->store->profile_assets().ProfileAsset(ctx_, alice_->user(), kind);
    EXPECT_TRUE(row.has_value() && row->has_value());
    return row && *row ? **row : store::ProfileAsset{};
  }

  // The profile objects that reached a device's mailbox, opened as that device.
  std::vector<nlohmann::ordered_json> ProfilesIn(Device& to) {
    // Ordered JSON keeps the keys as they were sent, which the cover test compares. Envelopes that
    // do not open or hold another kind of message are left out, so an empty result does not tell
    // whether anything arrived.
    std::vector<nlohmann::ordered_json> out;
    for (const testserver::MailboxEntry& e : env_.server().Mailbox(to.device())) {
      auto opened = testing::OpenEnvelopeFor(*to.id(), *alice_->id(), e.envelope);
      if (opened && opened->body.t == "profile")
        out.push_back(nlohmann::ordered_json::parse(opened->body.b));
    }
    return out;
  }

  // Declared before the devices, and so destroyed after them: alice's client is given a pointer to
  // it.
  FakeClock clock_{DefaultClock().Now()};
  SessionEnv env_;
  Context ctx_ = TestContext(std::chrono::seconds(120));
  std::unique_ptr<Device> alice_;
  std::unique_ptr<Device> bob_;
  fs::path picture_;
};

TEST_F(ProfilePublishTest, ChangeTimesStayAboveEverythingSeen) {
  // Two publishes within one millisecond (the clock does not move).
  ASSERT_TRUE(alice_->client->profiles().PublishAvatar(ctx_, picture_));
  const int64_t first = Own("avatar").changed_at;
  EXPECT_EQ(first, clock_.NowUnixMillis());
  ASSERT_TRUE(alice_->client->profiles().PublishAvatar(ctx_, picture_));
  // The clock still reads the first change time, so the second publish takes one millisecond more
  // to count as newer.
  EXPECT_EQ(Own("avatar").changed_at, first + 1);

  // A change from when the clock ran ahead, committed or staged: the next one goes above it.
  struct Case {
    const char* name;
    int64_t committed_ahead_ms;
    int64_t staged_ahead_ms;  // 0: none staged
    int64_t want_ahead_ms;
  };
  // The next time is one above the highest time in the row: 600000 gives 600001, and with a staged
  // change at 900000 that one decides, giving 900001.
  const Case cases[] = {
      {"clock set back", 600000, 0, 600001},
      {"staged change ahead", 600000, 900000, 900001},
  };
  const int64_t now = clock_.NowUnixMillis();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh user for each case keeps the rows of the cases apart.
    const ID16 user = testing::RandomID();
    store::ProfileAsset row{
        .user_id = user, .kind = "cover", .changed_at = now + c.committed_ahead_ms};
    ASSERT_TRUE(alice_->store->profile_assets().CommitProfileAsset(ctx_, row, false, nullptr));
    if (c.staged_ahead_ms != 0) {
      store::ProfileAsset staged = row;
      staged.blob_id = Bytes(16, 1);
      staged.descriptor = ToBytes("{}");
      staged.changed_at = now + c.staged_ahead_ms;
      // Staging can succeed and still answer false when nothing was staged; an error and that
      // answer both fail here.
      ASSERT_TRUE(alice_->store->profile_assets().StageProfileAsset(ctx_, staged).value_or(false));
    }
    EXPECT_EQ(alice_->client->profiles().NextProfileTime(ctx_, "cover", user).value(),
              now + c.want_ahead_ms);
  }
}

TEST_F(ProfilePublishTest, AnOwnBlobIsDeletedOnlyWhenASecondChangeReplacesIt) {
  std::vector<Bytes> blobs;
  struct Want {
    int retired;  // index into blobs, -1 for none
    int deleted;
  };
  // One replaced blob is kept back. The first publish retires nothing, the second retires blob 0
  // but leaves it on the server, and the third retires blob 1 and deletes blob 0.
  const Want wants[] = {{-1, -1}, {0, -1}, {1, 0}};
  for (const Want& want : wants) {
    SCOPED_TRACE(blobs.size());
    ASSERT_TRUE(alice_->client->profiles().PublishAvatar(ctx_, picture_));
    const store::ProfileAsset row = Own("avatar");
    blobs.push_back(row.blob_id);
    EXPECT_EQ(row.retired_blob_id, want.retired < 0 ? Bytes{} : blobs[want.retired]);
    // The newest blob is left out, as nothing has replaced it yet. The counts run from the start
    // of the test, so a 1 also shows that the blob was not deleted twice.
    for (size_t i = 0; i + 1 < blobs.size(); ++i) {
      const size_t deletes = env_.Sent("DELETE", "/v1/blobs/" + HexEncode(blobs[i])).size();
      EXPECT_EQ(deletes, static_cast<int>(i) == want.deleted ? 1u : 0u) << i;
    }
  }
  ID16 first{};
  std::copy(blobs[0].begin(), blobs[0].end(), first.begin());
  EXPECT_FALSE(env_.server().Blob(first).has_value());
}

TEST_F(ProfilePublishTest, ClearingTheCoverSendsItsFlagAndChangeTimeOnly) {
  ConnectAlice();
  ASSERT_TRUE(alice_->client->profiles().ClearProfileAsset(ctx_, "cover"));
  std::vector<nlohmann::ordered_json> got;
  // The lambda keeps its last reading in got, so the checks below look at the very messages that
  // ended the wait.
  ASSERT_TRUE(Eventually([&] { return !(got = ProfilesIn(*bob_)).empty(); }));
  ASSERT_EQ(got.size(), 1u);
  // Exactly these keys, in this order.
  EXPECT_EQ(got[0], (nlohmann::ordered_json{
                        {"v", 1}, {"coverCleared", true}, {"changedAt", clock_.NowUnixMillis()}}));
  // A cleared cover keeps its row: no blob, but a change time, against which an older announcement
  // can still be turned down.
  const store::ProfileAsset row = Own("cover");
  EXPECT_TRUE(row.blob_id.empty());
  EXPECT_GT(row.changed_at, 0);
  EXPECT_TRUE(
      alice_->client->profiles().ClearProfileAsset(ctx_, "banner").error().Is(kErrProfileKind));
}

TEST_F(ProfilePublishTest, AContactWithTooManyDevicesIsSkippedWhileTheOthersReceive) {
  std::unique_ptr<Device> crowd = env_.NewAccount("crowd");
  // A copy, so crowd's own identity object is not the one handed to the registrations.
  Identity extra = *crowd->id();
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(testsession::RegisterNewDevice(ctx_, *crowd->api, extra, crowd->client->random(),
                                               DefaultClock().Now(), crowd->client->Platform()));
  }
  auto peer = alice_->client->directory().RefreshPeer(ctx_, crowd->user());
  ASSERT_TRUE(peer.has_value()) << peer.error().Text();
  // Guards the setup: without this many devices in alice's directory the contact would not be the
  // oversized one the test needs.
  ASSERT_GT(peer->Devices.size(), 256u);
  ConnectAlice();

  ASSERT_TRUE(alice_->client->profiles().PublishAvatar(ctx_, picture_));
  std::vector<nlohmann::ordered_json> got;
  ASSERT_TRUE(Eventually([&] { return !(got = ProfilesIn(*bob_)).empty(); }));
  EXPECT_TRUE(got[0].contains("avatar"));
  // Read after bob's message has arrived, when the publish has already returned success in spite
  // of the skipped contact.
  EXPECT_TRUE(env_.server().Mailbox(crowd->device()).empty());
}

TEST_F(ProfilePublishTest, PublishingWithoutAConnectionStillCommits) {
  ASSERT_TRUE(alice_->client->profiles().PublishCover(ctx_, picture_));
  const store::ProfileAsset row = Own("cover");
  ASSERT_EQ(row.blob_id.size(), 16u);
  const fs::path path = alice_->client->profiles().AssetPath("cover", alice_->user()).value();
  EXPECT_EQ(row.local_path, path.string());
  const std::string file = FileText(path);
  // The file kept locally must itself pass as a cover. The source was a 300 by 200 PNG and the
  // descriptor below says JPEG, so publishing stores a converted picture, not the chosen file.
  EXPECT_TRUE(DecodeProfileImage(ToBytes(file), "cover").has_value());
  auto desc = payload::ParseAttachment(row.descriptor);
  ASSERT_TRUE(desc.has_value());
  EXPECT_EQ(desc->mime, "image/jpeg");
  // The descriptor gives the size of the plain image, not of the sealed blob on the server.
  EXPECT_EQ(desc->size, static_cast<int64_t>(file.size()));
  EXPECT_TRUE(desc->name.empty());
  ID16 blob{};
  std::copy(row.blob_id.begin(), row.blob_id.end(), blob.begin());
  // The upload does not depend on the connection: the blob is on the server although bob's mailbox
  // stays empty.
  EXPECT_TRUE(env_.server().Blob(blob).has_value());
  EXPECT_TRUE(env_.server().Mailbox(bob_->device()).empty());
}

}  // namespace
}  // namespace norvalet::session

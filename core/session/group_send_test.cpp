/*
 * Sends group messages through test clients that share one server, then checks what the sending
 * device holds: outbox envelopes, message and attachment rows, and files on disk. The fixture sets
 * up two accounts, Create makes a group through the client, and Source writes the file to be sent.
 * The helpers read the outbox, the chat rows and the blobs and cache folders, which lets a test
 * show that a refused send left nothing behind. Creating a group also stores notices and sends a
 * name message, so chat rows and control messages are read separately.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/base/codec.h"
#include "core/crypto/crypto.h"
#include "core/e2ee/roster_hash.h"
#include "core/session/attachments.h"
#include "core/session/directory.h"
#include "core/session/groups.h"
#include "core/session/session_test_util.h"
#include "core/transport/routes.h"
#include "core/wire/envelope.h"
#include "core/wire/header.h"

namespace norvalet::session {
namespace {

namespace fs = std::filesystem;
using testing::Device;
using testing::SessionEnv;
using testing::TestContext;
using ::testing::UnorderedElementsAreArray;

// Reads up to 1000 pending rows from the start of one of two queues; group name messages land in
// the control queue. A store error is recorded as a test failure and yields an empty list.
std::vector<store::Outbox> Outbox(Device& d, bool control) {
  auto page = control ? d.store->outbox().PendingControlOutboxAfter(TestContext(), 0, ID16{}, 1000)
                      : d.store->outbox().PendingOutboxAfter(TestContext(), 0, ID16{}, 1000);
  EXPECT_TRUE(page) << page.error().Text();
  return page.value_or(std::vector<store::Outbox>{});
}

// Drops the notices that group changes write into the same conversation, so an empty result means
// that no chat message was stored.
std::vector<store::Message> ChatMessages(Device& d, const ID16& conv) {
  std::vector<store::Message> all =
      d.store->messages().Messages(TestContext(), conv, std::nullopt, 500).value();
  std::vector<store::Message> out;
  for (store::Message& m : all) {
    if (m.kind != "groupNotice") out.push_back(std::move(m));
  }
  return out;
}

// Devices of owner's account registered on the server only: enough for the directory to list
// them with valid certificates and prekeys.
void AddBareDevices(Device& owner, int n) {
  const Context ctx = TestContext();
  const Clock::TimePoint now = DefaultClock().Now();
  for (int i = 0; i < n; ++i) {
    // The copy keeps the account's user ID and identity key, while the device ID and device keys
    // are replaced below. Each round therefore makes another device of the same account.
    Identity id = *owner.id();
    // A failed ASSERT returns from this helper only, which is why it returns void; the calling
    // test would go on.
    ASSERT_TRUE(DefaultRandom().Fill(id.DeviceID));
    id.DKSig = crypto::GenerateEd25519().value();
    id.DKDh = crypto::GenerateX25519().value();
    id.SPK = crypto::GenerateX25519().value();
    id.SPKID = 0;
    const e2ee::DeviceCert cert = id.DeviceCertificate(now, transport::kPlatformWindows);
    // Seven days of validity outlast the test, so the prekeys do not expire while it runs.
    const SignedPrekeyPublic spk = id.SignedPrekey(std::chrono::hours(24 * 7), now).value();
    transport::AddDeviceRequest req;
    req.device_id = HexEncode(id.DeviceID);
    req.device_cert = Base64Encode(cert.Encode());
    req.platform = transport::kPlatformWindows;
    req.spk_id = id.SPKID;
    req.spk_pub = Base64Encode(spk.Pub);
    req.spk_sig = Base64Encode(spk.Sig);
    req.spk_expires_at = spk.ExpiresAt;
    ASSERT_TRUE(transport::AddDevice(*owner.api, ctx, std::move(req)));
  }
}

// A file of size bytes in a pattern that seed shifts.
void WritePattern(const fs::path& path, size_t size, uint8_t seed = 1) {
  std::ofstream out(path, std::ios::binary);
  // With seed 1 the first bytes are 1, 32 and 63. Another seed shifts each byte, so files of equal
  // length still differ.
  for (size_t i = 0; i < size; ++i) out.put(static_cast<char>((i * 31 + seed) & 0xff));
}

// Binary mode keeps the bytes unchanged on Windows as well. A file that cannot be opened reads as
// an empty string.
std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Regular files under the device's blobs folder.
std::vector<fs::path> BlobFiles(const Device& d) {
  // If the blobs folder does not exist, ec is set, the loop is not entered and the list stays
  // empty.
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(d.dir / "blobs", ec);
       !ec && it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file()) out.push_back(it->path());
  }
  return out;
}

// A cache folder that was never created counts as empty.
bool CacheIsEmpty(const Device& d) {
  std::error_code ec;
  return !fs::exists(d.dir / "cache") || fs::is_empty(d.dir / "cache", ec);
}

// Reads the sender's own row back from the store, so the tests compare what was saved and not what
// was passed in.
payload::Payload StoredBody(Device& d, const ID16& msg) {
  auto row = d.store->messages().Message(TestContext(), msg).value();
  EXPECT_TRUE(row && row->payload);
  return payload::Parse(*row->payload).value();
}

// GoogleTest builds a new fixture for each test, so accounts, groups and files do not carry over.
class GroupSendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alice_ = env_.NewAccount("alice");
    bob_ = env_.NewAccount("bob");
  }

  // Returns the conversation ID even if creation failed: EXPECT records the failure but lets the
  // test continue.
  ID16 Create(Device& by, std::string_view name, const std::vector<ID16>& members) {
    CreatedGroup g = by.client->groups().CreateGroup(ctx_, name, members);
    EXPECT_TRUE(g.status) << g.status.error().Text();
    return g.conv_id;
  }

  // Calling it twice with the same name overwrites the first file.
  fs::path Source(std::string name, size_t size, uint8_t seed = 1) {
    const fs::path dir = env_.root() / "sources";
    fs::create_directories(dir);
    WritePattern(dir / name, size, seed);
    return dir / name;
  }

  // Declared before the devices, so it is destroyed after them.
  SessionEnv env_;
  Context ctx_ = TestContext(std::chrono::seconds(120));
  std::unique_ptr<Device> alice_, bob_;
};

// Every verified device of every member is in the roster; all but this device get a wrap, and
// the header binds the message to the epoch and that roster.
TEST_F(GroupSendTest, RosterHoldsEveryMemberDeviceAndTargetsAllButThisOne) {
  auto alice2 = env_.AddDevice(*alice_, "alice2");
  auto bob2 = env_.AddDevice(*bob_, "bob2");
  const ID16 conv = Create(*alice_, "R", {bob_->user()});

  auto sent = alice_->client->groups().SendGroupTextWith(ctx_, "hello", std::nullopt, {}, conv);
  ASSERT_TRUE(sent) << sent.error().Text();
  auto entry = alice_->store->outbox().Outbox(ctx_, *sent).value();
  ASSERT_TRUE(entry);
  auto env = wire::ParseEnvelope(entry->envelope).value();
  std::vector<ID16> wrapped;
  for (const wire::Wrap& w : env.Wraps) wrapped.push_back(w.DeviceID);
  // The match ignores order, so the test does not fix the order of the wraps.
  EXPECT_THAT(wrapped,
              UnorderedElementsAreArray({bob_->device(), bob2->device(), alice2->device()}));

  auto header = wire::ParseHeader(env.Hdr).value();
  ASSERT_EQ(header.Ext.size(), 2u);
  EXPECT_EQ(header.Ext[0].Type, wire::kExtGroupEpoch);
  // Creation is epoch 0, and the naming that CreateGroup performs right after it is epoch 1.
  EXPECT_EQ(header.Ext[0].Value, (Bytes{0, 0, 0, 1}));
  const std::vector<e2ee::RosterMember> roster{{alice_->user(), alice_->device()},
                                               {alice_->user(), alice2->device()},
                                               {bob_->user(), bob_->device()},
                                               {bob_->user(), bob2->device()}};
  const auto want = e2ee::RosterHash(1, roster);
  EXPECT_EQ(header.Ext[1].Type, wire::kExtRosterHash);
  EXPECT_EQ(header.Ext[1].Value, Bytes(want.begin(), want.end()));
  EXPECT_EQ(header.Flags & wire::kFlagHasPush, wire::kFlagHasPush);

  // The name went out as a control message without a push preview.
  auto control = Outbox(*alice_, /*control=*/true);
  ASSERT_EQ(control.size(), 1u);
  auto meta = wire::ParseEnvelope(control[0].envelope).value();
  // The name message follows the same send path, so it reaches the same three devices.
  EXPECT_EQ(meta.Wraps.size(), 3u);
  EXPECT_FALSE(meta.Push);
}

TEST_F(GroupSendTest, GroupOfThisDeviceAloneIsANoteToSelf) {
  // The name message sent during creation also has no target here, so it takes the note-to-self
  // path before the test sends anything.
  const ID16 conv = Create(*alice_, "", {});
  auto sent = alice_->client->groups().SendGroupTextWith(ctx_, "memo", std::nullopt, {}, conv);
  ASSERT_TRUE(sent) << sent.error().Text();
  auto row = alice_->store->messages().Message(ctx_, *sent).value();
  ASSERT_TRUE(row);
  // With no device to wait for, the row is stored as sent at once.
  EXPECT_EQ(row->state, store::MessageState::kSent);
  EXPECT_TRUE(row->outgoing);

  payload::Payload meta;
  meta.t = std::string(payload::kKindGroupMeta);
  meta.name = "again";
  auto meta_id =
      alice_->client->groups().SendToGroupPrepared(ctx_, meta, false, std::nullopt, conv);
  ASSERT_TRUE(meta_id) << meta_id.error().Text();
  // A name message is not stored as a chat message, and on this path the caller gets an all-zero
  // ID.
  EXPECT_EQ(*meta_id, ID16{});
  EXPECT_TRUE(Outbox(*alice_, false).empty());
  // This covers two name messages: the one from Create and the one sent above.
  EXPECT_TRUE(Outbox(*alice_, true).empty());
}

TEST_F(GroupSendTest, MoreThan256TargetsAreRefusedBeforeEncrypting) {
  const ID16 conv = Create(*alice_, "Big", {bob_->user()});
  // Together with bob's real device this makes 257 targets. Alice has one device, the sender,
  // which is not counted.
  AddBareDevices(*bob_, 256);
  // Without this the directory could answer from a list cached when the group was created, and the
  // new devices would not count.
  alice_->client->directory().InvalidatePeerCache(bob_->user());

  auto refused = alice_->client->groups().SendGroupTextWith(ctx_, "all", std::nullopt, {}, conv);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "群规模超限：收件设备 257 台，上限 256");
  // The bound is checked before Deliver is called, so neither a message row nor an outbox entry
  // exists.
  EXPECT_TRUE(ChatMessages(*alice_, conv).empty());
  EXPECT_TRUE(Outbox(*alice_, false).empty());

  // One fewer is within the bound: 256 wraps.
  auto devices = transport::Directory(*bob_->api, ctx_, bob_->user());
  ASSERT_TRUE(devices) << devices.error().Text();
  ID16 spare{};
  for (const auto& d : devices->devices) {
    // Skips bob's real device, so that a bare one is revoked and 257 targets become 256.
    if (d.device_id != HexEncode(bob_->device())) {
      spare = HexDecodeFixed<16>(d.device_id).value();
      break;
    }
  }
  ASSERT_TRUE(transport::RevokeDevice(*bob_->api, ctx_, spare));
  alice_->client->directory().InvalidatePeerCache(bob_->user());
  auto sent = alice_->client->groups().SendGroupTextWith(ctx_, "all", std::nullopt, {}, conv);
  ASSERT_TRUE(sent) << sent.error().Text();
  auto entry = alice_->store->outbox().Outbox(ctx_, *sent).value();
  ASSERT_TRUE(entry);
  EXPECT_EQ(wire::ParseEnvelope(entry->envelope)->Wraps.size(), 256u);
}

TEST_F(GroupSendTest, FileAttachmentIsUploadedNamedAndReady) {
  const ID16 conv = Create(*alice_, "Files", {bob_->user()});
  // The kind is checked before anything else, so the file is not uploaded.
  auto refused = alice_->client->groups().SendGroupAttachment(ctx_, Source("clip.mp4", 10), "video",
                                                              "", conv, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), R"(session: 群附件类型不支持 "video")");

  // 1,572,864 bytes, which is enough to need two chunks.
  const fs::path source = Source("report.pdf", 1536 * 1024);
  auto sent = alice_->client->groups().SendGroupAttachment(ctx_, source, "file", "Q3", conv, false);
  ASSERT_TRUE(sent) << sent.error().Text();

  const payload::Payload body = StoredBody(*alice_, *sent);
  EXPECT_EQ(body.t, "file");
  EXPECT_EQ(body.b, "Q3");
  ASSERT_EQ(body.att.size(), 1u);
  const payload::Attachment& att = body.att[0];
  EXPECT_EQ(att.name, "report.pdf");
  EXPECT_EQ(att.mime, "application/pdf");
  EXPECT_EQ(att.size, 1536 * 1024);
  EXPECT_EQ(att.chunks, 2);

  const ID16 blob = HexDecodeFixed<16>(att.blob_id).value();
  auto row = alice_->store->attachments().Attachment(ctx_, blob).value();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->state, store::AttachmentState::kReady);
  EXPECT_EQ(row->msg_id, *sent);
  ASSERT_TRUE(row->local_path);
  const fs::path local = *row->local_path;
  EXPECT_EQ(local.filename(), "report.pdf");
  // Exactly one folder lies between blobs/files and the file, which can therefore keep its own
  // name.
  EXPECT_EQ(local.parent_path().parent_path(), alice_->dir / "blobs" / "files");
  EXPECT_EQ(ReadWhole(local), ReadWhole(source));
  // A single file shows that the copy was moved to its final name and not duplicated.
  EXPECT_THAT(BlobFiles(*alice_), ::testing::ElementsAre(local));
  EXPECT_TRUE(CacheIsEmpty(*alice_));
  EXPECT_TRUE(env_.server().Blob(blob));

  // An image that cannot be probed goes as it is and keeps its blob-ID name and suffix.
  auto image = alice_->client->groups().SendGroupAttachment(ctx_, Source("pic.png", 100), "image",
                                                            "", conv, false);
  ASSERT_TRUE(image) << image.error().Text();
  const payload::Attachment pic = StoredBody(*alice_, *image).att.at(0);
  EXPECT_EQ(pic.mime, "image/png");
  // The hundred pattern bytes are no real PNG, so the probe finds no dimensions and w stays unset.
  EXPECT_FALSE(pic.w);
  EXPECT_EQ(alice_->store->attachments()
                .Attachment(ctx_, HexDecodeFixed<16>(pic.blob_id).value())
                .value()
                ->local_path,
            (alice_->dir / "blobs" / (pic.blob_id + ".png")).string());
}

TEST_F(GroupSendTest, ImageBatchLimitsAndCleanupOnFailure) {
  const ID16 conv = Create(*alice_, "Pics", {bob_->user()});
  // The two values just outside the accepted range of one to nine.
  for (size_t n : {size_t{0}, size_t{10}}) {
    // Repeating one path is enough, since the count is checked before a file is opened.
    std::vector<fs::path> paths(n, Source("x.png", 10));
    auto refused = alice_->client->groups().SendGroupImages(ctx_, paths, false, conv);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Text(), fmt::format("session: 一次最多发 9 个附件，给了 {} 个", n));
  }

  // The fourth of five cannot be read: the three copies made so far go, nothing is sent.
  std::vector<fs::path> paths;
  // The index is also the seed, so the files differ and a mix-up in order would show in the
  // content check below.
  for (int i = 0; i < 5; ++i) paths.push_back(Source(fmt::format("p{}.png", i), 1000, i));
  fs::remove(paths[3]);
  auto failed = alice_->client->groups().SendGroupImages(ctx_, paths, false, conv);
  ASSERT_FALSE(failed);
  // The uploads ran before the failure, so this passes only because the copies are cleaned up.
  EXPECT_TRUE(BlobFiles(*alice_).empty());
  EXPECT_TRUE(CacheIsEmpty(*alice_));
  EXPECT_TRUE(ChatMessages(*alice_, conv).empty());
  EXPECT_TRUE(Outbox(*alice_, false).empty());

  // Leaves p0, p1, p2 and p4, so that paths[i] again corresponds to body.att[i].
  paths.erase(paths.begin() + 3);
  auto sent = alice_->client->groups().SendGroupImages(ctx_, paths, false, conv);
  ASSERT_TRUE(sent) << sent.error().Text();
  const payload::Payload body = StoredBody(*alice_, *sent);
  EXPECT_EQ(body.t, "image");
  EXPECT_TRUE(body.b.empty());
  ASSERT_EQ(body.att.size(), 4u);
  for (size_t i = 0; i < body.att.size(); ++i) {
    EXPECT_EQ(body.att[i].name, paths[i].filename().string());
    auto row = alice_->store->attachments().Attachment(
        ctx_, HexDecodeFixed<16>(body.att[i].blob_id).value());
    ASSERT_TRUE(row && *row);
    // The stored index follows the position in the message: p4 gets index 3.
    EXPECT_EQ((*row)->idx, static_cast<int64_t>(i));
    EXPECT_EQ((*row)->state, store::AttachmentState::kReady);
    EXPECT_EQ(ReadWhole(*(*row)->local_path), ReadWhole(paths[i]));
  }
}

TEST_F(GroupSendTest, VoiceCarriesDurationAndWaveform) {
  const ID16 conv = Create(*alice_, "Voice", {bob_->user()});
  const fs::path clip = Source("note.m4a", 4000);
  // Zero is refused as well as a negative duration.
  for (int64_t dur : {0, -5}) {
    auto refused = alice_->client->groups().SendGroupVoice(ctx_, clip, dur, {}, conv);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Text(), "session: 语音时长必须为正");
  }
  const Bytes wave{1, 2, 3, 250};
  auto sent = alice_->client->groups().SendGroupVoice(ctx_, clip, 1500, wave, conv);
  ASSERT_TRUE(sent) << sent.error().Text();
  const payload::Payload body = StoredBody(*alice_, *sent);
  EXPECT_EQ(body.t, "voice");
  ASSERT_EQ(body.att.size(), 1u);
  EXPECT_EQ(body.att[0].dur_ms, 1500);
  EXPECT_EQ(body.att[0].waveform, Base64Encode(wave));
  EXPECT_EQ(body.att[0].mime, "audio/mp4");
  auto row = alice_->store->attachments().Attachment(
      ctx_, HexDecodeFixed<16>(body.att[0].blob_id).value());
  EXPECT_EQ((*row)->state, store::AttachmentState::kReady);
  // A voice copy keeps its blob ID as the file name, unlike a file attachment, which gets its
  // original name.
  EXPECT_EQ((*row)->local_path, (alice_->dir / "blobs" / (body.att[0].blob_id + ".m4a")).string());
}

TEST_F(GroupSendTest, RefusedSendLeavesNoLocalCopy) {
  const ID16 conv = Create(*bob_, "Gone", {alice_->user()});
  ASSERT_TRUE(bob_->client->groups().RemoveMembers(ctx_, {alice_->user()}, conv));
  // Syncing does not require membership, so it succeeds for the removed alice. The refusal comes
  // from RequireHealthyGroup when she sends.
  ASSERT_TRUE(alice_->client->groups().SyncGroup(ctx_, conv));

  auto refused = alice_->client->groups().SendGroupAttachment(ctx_, Source("a.txt", 50), "file", "",
                                                              conv, false);
  ASSERT_FALSE(refused);
  // The upload comes before the membership check, so a local copy did exist here and had to be
  // removed.
  EXPECT_EQ(refused.error().Text(), "当前用户不在群中");
  auto voice = alice_->client->groups().SendGroupVoice(ctx_, Source("v.m4a", 50), 900, {}, conv);
  ASSERT_FALSE(voice);
  EXPECT_TRUE(BlobFiles(*alice_).empty());
  EXPECT_TRUE(CacheIsEmpty(*alice_));
}

// When the message is out but its attachment bookkeeping fails, the caller learns both.
TEST_F(GroupSendTest, BookkeepingFailureAfterSendIsCommitted) {
  const ID16 conv = Create(*alice_, "Commit", {bob_->user()});
  // The trigger aborts updates of the state column but lets inserts through. The message is
  // therefore delivered and registered, and marking the attachment ready is what fails.
  ASSERT_TRUE(alice_->store->Write(ctx_, [](store::SqlConnection& c) {
    return c.ExecScript(
        "CREATE TRIGGER refuse_ready BEFORE UPDATE OF state ON attachment "
        "BEGIN SELECT RAISE(ABORT, 'refused for the test'); END;");
  }));
  auto sent = alice_->client->groups().SendGroupAttachment(ctx_, Source("a.txt", 64), "file", "",
                                                           conv, false);
  ASSERT_FALSE(sent);
  const Error& err = sent.error();
  ASSERT_TRUE(err.Is(kErrCommittedMessage)) << err.Text();
  // The detail gives the caller the message ID, which the error return would otherwise lose.
  const CommittedMessage* committed = err.Detail<CommittedMessage>();
  ASSERT_NE(committed, nullptr);
  EXPECT_THAT(err.Text(),
              ::testing::StartsWith("消息 " + HexEncode(committed->msg_id) + " 已提交："));
  EXPECT_THAT(err.Text(), ::testing::HasSubstr("refused for the test"));
  // The message row and the outbox entry both survive the error, so the message will still go out.
  EXPECT_TRUE(alice_->store->messages().Message(ctx_, committed->msg_id).value());
  EXPECT_TRUE(alice_->store->outbox().Outbox(ctx_, committed->msg_id).value());
}

}  // namespace
}  // namespace norvalet::session

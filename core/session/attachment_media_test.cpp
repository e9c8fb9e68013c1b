/*
 * Sends image batches and voice messages from one account to another and checks what the sender is
 * left with: the stored payload, the attachment rows, the local copies and the outbox. The tests
 * follow the order of a send, from argument checks through uploads and delivery to the
 * bookkeeping. A failure before delivery must leave no copies, while a failure after it must still
 * name the message.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/base/codec.h"
#include "core/e2ee/ids.h"
#include "core/payload/payload.h"
#include "core/session/attachments.h"
#include "core/session/groups.h"
#include "core/session/session_test_util.h"

namespace norvalet::session {
namespace {

namespace fs = std::filesystem;
using testing::Device;
using ::testing::HasSubstr;
using testing::SessionEnv;
using ::testing::StartsWith;
using testing::TestContext;

// Every test gets its own server and two newly registered accounts. Alice always sends, so the
// helpers look only at her store and directory.
class MediaSendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alice_ = env_.NewAccount("alice");
    bob_ = env_.NewAccount("bob");
  }

  // Byte i is (i * 13 + 5) & 0xff, so a file starts 5, 18, 31. That is no image signature, and a
  // name ending in .png does not make the content a picture. The stream closes on return, so the
  // caller gets a complete file.
  fs::path Source(const std::string& name, size_t size) {
    const fs::path dir = env_.root() / "sources";
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary);
    for (size_t i = 0; i < size; ++i) out.put(static_cast<char>((i * 13 + 5) & 0xff));
    return dir / name;
  }

  // Files the sender keeps of what it sent (its temporary and readable copies included).
  std::vector<fs::path> SenderFiles() {
    std::vector<fs::path> out;
    for (const char* sub : {"blobs", "cache"}) {
      std::error_code ec;
      // A directory that does not exist sets ec and skips the loop, so it counts as holding no
      // files.
      for (auto it = fs::recursive_directory_iterator(alice_->dir / sub, ec);
           !ec && it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_regular_file()) out.push_back(it->path());
      }
    }
    return out;
  }

  size_t BlobUploads() { return env_.Sent("POST", "/v1/blobs").size(); }

  payload::Payload StoredBody(const ID16& msg_id) {
    // The EXPECT reports a missing row, and the empty payload returned then lets the caller's own
    // checks go on without dereferencing nothing.
    auto row = alice_->store->messages().Message(ctx_, msg_id);
    EXPECT_TRUE(row && *row);
    if (!row || !*row || !(*row)->payload) return {};
    return payload::Parse(*(*row)->payload).value();
  }

  // The trigger rejects updates of the state column but not inserts. Attachment rows can therefore
  // still be registered, and the send fails at the later step that marks them ready.
  void RefuseReadyState() {
    ASSERT_TRUE(alice_->store->Write(ctx_, [](store::SqlConnection& c) {
      return c.ExecScript(
          "CREATE TRIGGER refuse_ready BEFORE UPDATE OF state ON attachment "
          "BEGIN SELECT RAISE(ABORT, 'refused for the test'); END;");
    }));
  }

  // Declared before the devices because members are destroyed in reverse order: both devices go
  // while the environment still exists.
  SessionEnv env_;
  std::unique_ptr<Device> alice_;
  std::unique_ptr<Device> bob_;
  Context ctx_ = TestContext(std::chrono::seconds(120));
};

// Tries the counts just outside the accepted range of 1 to 9. The check comes before the first
// upload, so even ten existing files cause no request.
TEST_F(MediaSendTest, BatchSizeIsOneToNine) {
  struct Case {
    size_t count;
    std::string text;
  };
  for (const Case& c : {Case{0, "session: 一次最多发 9 个附件，给了 0 个"},
                        Case{10, "session: 一次最多发 9 个附件，给了 10 个"}}) {
    std::vector<fs::path> paths;
    for (size_t i = 0; i < c.count; ++i) paths.push_back(Source(fmt::format("{}.png", i), 10));
    auto sent = alice_->client->attachments().SendImages(ctx_, paths, false, bob_->user());
    ASSERT_FALSE(sent) << c.count;
    EXPECT_EQ(sent.error().Text(), c.text);
  }
  EXPECT_EQ(BlobUploads(), 0u);
}

// The first image uploads and gets a local copy, then the missing second file fails at index 1,
// reported as image 2. SendImages removes the first copy and returns before it touches the third.
TEST_F(MediaSendTest, FailedUploadNamesItsImageAndLeavesNoCopy) {
  const std::vector<fs::path> paths = {Source("first.png", 4000), env_.root() / "missing.png",
                                       Source("third.png", 10)};
  auto sent = alice_->client->attachments().SendImages(ctx_, paths, false, bob_->user());
  ASSERT_FALSE(sent);
  EXPECT_THAT(sent.error().Text(), StartsWith("上传第 2 张图片失败: "));
  // The cause stays inside the chain, not only in the text.
  ASSERT_EQ(sent.error().Causes().size(), 1u);
  EXPECT_THAT(sent.error().Causes().front().Text(), HasSubstr("missing.png"));
  EXPECT_EQ(BlobUploads(), 1u) << "the first image was uploaded, the third never";
  EXPECT_TRUE(SenderFiles().empty());
  EXPECT_TRUE(
      alice_->store->messages()
          .Messages(ctx_, e2ee::ConversationID(alice_->user(), bob_->user()), std::nullopt, 10)
          .value()
          .empty());
}

// Attachments must appear in the order of the paths, since the payload is filled from the uploads
// in sequence. Each blob ID in the stored body then leads to its row and its file.
TEST_F(MediaSendTest, BatchKeepsOrderAndMarksEveryCopyReady) {
  const std::vector<fs::path> paths = {Source("a.png", 3000), Source("notes.txt", 20)};
  auto sent = alice_->client->attachments().SendImages(ctx_, paths, false, bob_->user());
  ASSERT_TRUE(sent) << sent.error().Text();
  const payload::Payload body = StoredBody(*sent);
  EXPECT_EQ(body.t, "image");
  EXPECT_TRUE(body.b.empty());
  ASSERT_EQ(body.att.size(), 2u);
  EXPECT_EQ(body.att[0].name, "a.png");
  EXPECT_EQ(body.att[1].name, "notes.txt");
  // Bytes that are no picture go as a plain entry of the batch.
  EXPECT_FALSE(body.att[1].w);
  EXPECT_FALSE(body.att[1].thumb);
  for (const payload::Attachment& a : body.att) {
    auto row = alice_->store->attachments().Attachment(ctx_, HexDecodeFixed<16>(a.blob_id).value());
    ASSERT_TRUE(row && *row) << a.name;
    EXPECT_EQ((*row)->state, store::AttachmentState::kReady);
    ASSERT_TRUE((*row)->local_path);
    // Pictures keep their blob-ID names (with the suffix of their type, if any).
    const fs::path local(*(*row)->local_path);
    EXPECT_EQ(local.parent_path(), alice_->dir / "blobs");
    // Searching backwards from position 0 can match only at the start, so this tests that the file
    // name begins with the blob ID.
    EXPECT_EQ(local.filename().string().rfind(a.blob_id, 0), 0u) << local;
    EXPECT_TRUE(fs::exists(*(*row)->local_path));
  }
}

// A duration of zero is refused before anything is uploaded. The waveform is optional and travels
// as Base64 text.
TEST_F(MediaSendTest, VoiceCarriesDurationAndWaveform) {
  auto zero =
      alice_->client->attachments().SendVoice(ctx_, Source("v.m4a", 100), 0, {}, bob_->user());
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().Text(), "session: 语音时长必须为正");
  EXPECT_EQ(BlobUploads(), 0u);

  // Includes values above 127, so bytes must be encoded as unsigned: 0, 7, 255, 128 becomes
  // "AAf/gA==".
  const Bytes wave = {0, 7, 255, 128};
  struct Case {
    Bytes waveform;
    std::string expected;
  };
  for (const Case& c : {Case{wave, Base64Encode(wave)}, Case{{}, ""}}) {
    auto sent = alice_->client->attachments().SendVoice(ctx_, Source("v.m4a", 100), 2500,
                                                        c.waveform, bob_->user());
    ASSERT_TRUE(sent) << sent.error().Text();
    const payload::Payload body = StoredBody(*sent);
    EXPECT_EQ(body.t, "voice");
    ASSERT_EQ(body.att.size(), 1u);
    EXPECT_EQ(body.att[0].dur_ms, 2500);
    EXPECT_EQ(body.att[0].waveform, c.expected);
    EXPECT_EQ(body.att[0].mime, "audio/mp4");
  }
  // The encoded descriptor leaves the key out when there was no waveform.
  auto plain =
      alice_->client->attachments().SendVoice(ctx_, Source("p.m4a", 10), 1, {}, bob_->user());
  // One millisecond is the shortest duration that passes the check.
  ASSERT_TRUE(plain);
  auto row = alice_->store->messages().Message(ctx_, *plain).value();
  ASSERT_TRUE(row && row->payload);
  const std::string json(row->payload->begin(), row->payload->end());
  EXPECT_EQ(json.find("waveform"), std::string::npos) << json;
}

// A message that went out before its bookkeeping failed must not look unsent: a retry would
// send it twice.
TEST_F(MediaSendTest, BookkeepingFailureAfterDeliveryIsCommitted) {
  // Installed before both sends, so uploading and delivery succeed and only SetAttachmentState
  // fails.
  RefuseReadyState();
  const std::vector<fs::path> one = {Source("a.png", 100)};
  auto images = alice_->client->attachments().SendImages(ctx_, one, false, bob_->user());
  auto voice =
      alice_->client->attachments().SendVoice(ctx_, Source("v.m4a", 100), 900, {}, bob_->user());
  // Images and voice share the code that delivers and records, so both must fail in the same way.
  for (const Result<ID16>* sent : {&images, &voice}) {
    ASSERT_FALSE(*sent);
    const Error& err = sent->error();
    ASSERT_TRUE(err.Is(kErrCommittedMessage)) << err.Text();
    // The detail carries the ID of the delivered message. With it the caller can find the outbox
    // entry although the send returned an error.
    const CommittedMessage* committed = err.Detail<CommittedMessage>();
    ASSERT_NE(committed, nullptr);
    EXPECT_THAT(err.Text(), HasSubstr("refused for the test"));
    EXPECT_TRUE(alice_->store->outbox().Outbox(ctx_, committed->msg_id).value())
        << "the message is queued for the peer";
  }
}

}  // namespace
}  // namespace norvalet::session

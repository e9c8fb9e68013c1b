#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/base/codec.h"
#include "core/crypto/crypto.h"
#include "core/e2ee/blob_file.h"
#include "core/e2ee/ids.h"
#include "core/session/image_codec.h"
#include "core/session/session_test_util.h"

namespace norvalet::session {
namespace {

namespace fs = std::filesystem;
using testing::Device;
using testing::SessionEnv;
using testing::TestContext;

void WriteFile(const fs::path& path, size_t size, uint8_t seed = 1) {
  std::ofstream out(path, std::ios::binary);
  for (size_t i = 0; i < size; ++i) out.put(static_cast<char>((i * 7 + seed) & 0xff));
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every regular file below dir, the folder itself excluded.
std::vector<fs::path> FilesUnder(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       !ec && it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file()) out.push_back(it->path());
  }
  return out;
}

class AttachmentsTest : public ::testing::Test {
 protected:
  fs::path Source(const std::string& name, size_t size) {
    const fs::path dir = env_.root() / "sources";
    fs::create_directories(dir);
    WriteFile(dir / name, size);
    return dir / name;
  }

  SessionEnv env_;
  Context ctx_ = TestContext(std::chrono::seconds(120));
};

TEST_F(AttachmentsTest, UploadSealsTheFileAndKeepsTheSendersCopy) {
  auto alice = env_.NewAccount("alice");
  const size_t size = 2 * 1024 * 1024 + 512 * 1024;
  const fs::path source = Source("Holiday.JPG", size);
  auto up = alice->client->attachments().UploadOne(ctx_, source, 0, /*as_image=*/true,
                                                   /*originals=*/false);
  ASSERT_TRUE(up) << up.error().Text();

  const payload::Attachment& d = up->descriptor;
  EXPECT_EQ(d.name, "Holiday.JPG");
  EXPECT_EQ(d.mime, "image/jpeg");
  EXPECT_EQ(d.size, static_cast<int64_t>(size));
  EXPECT_EQ(d.chunk_size, 1048576);
  EXPECT_EQ(d.chunks, 3);
  EXPECT_FALSE(d.w);  // no probe yet, so no image treatment
  EXPECT_FALSE(d.thumb);
  ASSERT_EQ(d.blob_id.size(), 32u);
  const ID16 blob = HexDecodeFixed<16>(d.blob_id).value();  // lower case only
  EXPECT_EQ(Base64Decode(d.key)->size(), 32u);

  // The server holds the sealed file the descriptor describes, and it opens to the source.
  auto stored = env_.server().Blob(blob);
  ASSERT_TRUE(stored);
  EXPECT_EQ(static_cast<int64_t>(stored->size()), 16 + d.size + 16 * d.chunks);
  EXPECT_EQ(Base64Encode(crypto::Sha256(*stored)), d.sha256);
  const fs::path sealed = env_.root() / "sealed";
  {
    std::ofstream(sealed, std::ios::binary)
        .write(reinterpret_cast<const char*>(stored->data()),
               static_cast<std::streamsize>(stored->size()));
  }
  const fs::path opened = env_.root() / "opened";
  FixedBytes<4> nonce_prefix{};
  ASSERT_TRUE(CopyFixed(*Base64Decode(d.nonce_prefix), nonce_prefix));
  ASSERT_TRUE(e2ee::OpenFile(sealed, opened, d.chunk_size, d.chunks, blob, *Base64Decode(d.key),
                             nonce_prefix));
  EXPECT_EQ(ReadFile(opened), ReadFile(source));

  EXPECT_EQ(up->local_path, alice->dir / "blobs" / d.blob_id);
  EXPECT_EQ(ReadFile(up->local_path), ReadFile(source));
  EXPECT_THAT(FilesUnder(alice->dir / "blobs"), ::testing::ElementsAre(up->local_path));
  EXPECT_TRUE(FilesUnder(alice->dir / "cache").empty());
}

TEST_F(AttachmentsTest, RefusedUploadsLeaveNoFiles) {
  auto alice = env_.NewAccount("alice");
  const fs::path folder = env_.root() / "a-folder";
  fs::create_directories(folder);
  const fs::path empty = Source("empty.txt", 0);
  const fs::path fine = Source("fine.txt", 100);
  auto [cancelled, cancel] = WithCancel(ctx_);
  cancel();

  struct Case {
    std::string name;
    fs::path path;
    Context ctx;
    std::function<bool(const Error&)> check;
  } cases[] = {
      {"directory", folder, ctx_,
       [](const Error& e) { return e.Text() == "session: 附件必须是普通文件"; }},
      {"missing", env_.root() / "nope.txt", ctx_, [](const Error&) { return true; }},
      {"empty", empty, ctx_, [](const Error& e) { return e.Is(e2ee::kErrAttachmentEmpty); }},
      {"cancelled", fine, cancelled, [](const Error& e) { return e.Is(kErrCanceled); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto up = alice->client->attachments().UploadOne(c.ctx, c.path, 0, false, false);
    ASSERT_FALSE(up);
    EXPECT_TRUE(c.check(up.error())) << up.error().Text();
    EXPECT_TRUE(FilesUnder(alice->dir / "blobs").empty());
    EXPECT_TRUE(FilesUnder(alice->dir / "cache").empty());
  }

  // A server that refuses the upload: the sealed temporary file goes too.
  env_.server().AddFault(testserver::Fault::Status("/v1/blobs*", 500));
  auto up = alice->client->attachments().UploadOne(ctx_, fine, 0, false, false);
  ASSERT_FALSE(up);
  EXPECT_TRUE(FilesUnder(alice->dir / "blobs").empty());
  EXPECT_TRUE(FilesUnder(alice->dir / "cache").empty());
}

class LocalNamesTest : public AttachmentsTest {
 protected:
  void SetUp() override {
    // Month folders follow the local date; pin the zone so the expected folder is fixed.
    setenv("TZ", "UTC", 1);
    tzset();
    ClientOptions options;
    options.clock = &clock_;
    device_ = env_.NewDevice("names", options);
    blobs_ = device_->dir / "blobs";
    fs::create_directories(blobs_);
  }

  fs::path Decrypted(const std::string& content = "plain") {
    ID16 id{};
    EXPECT_TRUE(DefaultRandom().Fill(id));
    const fs::path p = blobs_ / HexEncode(id);
    std::ofstream(p) << content;
    return p;
  }

  fs::path Month() const { return blobs_ / "files" / "2027-01"; }

  FakeClock clock_{FromUnixMillis(1'800'000'000'000)};  // 2027-01-15 in UTC
  std::unique_ptr<Device> device_;
  fs::path blobs_;
};

TEST_F(LocalNamesTest, FileCopiesGetSafeReadableNames) {
  const std::string rlo = "\u202E";
  const std::string bom = "\uFEFF";
  std::string han90;
  for (int i = 0; i < 90; ++i) han90 += "文";
  std::string han65;
  for (int i = 0; i < 65; ++i) han65 += "文";
  struct Case {
    std::string name;
    std::string want;
  } cases[] = {
      {"CON.txt", "_CON.txt"},
      {"con.tar.gz", "_con.tar.gz"},
      {"COM\u00B9.log", "_COM\u00B9.log"},
      {"lpt9", "_lpt9"},
      {"CONSOLE.txt", "CONSOLE.txt"},
      {"a<b>?.txt", "a_b__.txt"},
      {"x:y|z*\".md", "x_y_z__.md"},
      {". . ..", "file"},
      {"", "file"},
      {"evil" + rlo + "txt.exe", "eviltxt.exe"},
      {bom + "memo.txt", "memo.txt"},
      {"tab\there.txt", "tabhere.txt"},
      {"name.abcdefghijklmnopq", "name.abcdefghijklmnopq"},  // 17 letters: no extension
      {std::string(100, 'a'), std::string(80, 'a')},
      {han90 + ".pdf", han65 + ".pdf"},
      {"dir/sub\\inner.txt", "inner.txt"},
      {".bashrc", "bashrc"},
      {"  spaced .txt ", "spaced.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path src = Decrypted();
    const fs::path got = device_->client->attachments().NameLocalCopy("file", src, c.name);
    EXPECT_EQ(got, Month() / c.want);
    EXPECT_FALSE(fs::exists(src));
    EXPECT_EQ(ReadFile(got), "plain");
    fs::remove(got);  // so that equal results do not count up
  }
  EXPECT_EQ(fs::status(Month()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(LocalNamesTest, EqualNamesCountUpUntilTheyRunOut) {
  const fs::path first =
      device_->client->attachments().NameLocalCopy("file", Decrypted("1"), "report.pdf");
  const fs::path second =
      device_->client->attachments().NameLocalCopy("file", Decrypted("2"), "report.pdf");
  EXPECT_EQ(first, Month() / "report.pdf");
  EXPECT_EQ(second, Month() / "report(1).pdf");
  EXPECT_EQ(ReadFile(first), "1");
  EXPECT_EQ(ReadFile(second), "2");

  for (int i = 2; i <= 9999; ++i) std::ofstream(Month() / fmt::format("report({}).pdf", i));
  const fs::path src = Decrypted("last");
  EXPECT_EQ(device_->client->attachments().NameLocalCopy("file", src, "report.pdf"), src);
  EXPECT_EQ(ReadFile(src), "last");
}

TEST_F(LocalNamesTest, OnlyFileCopiesInsideBlobsAreMoved) {
  const fs::path image = Decrypted();
  EXPECT_EQ(device_->client->attachments().NameLocalCopy("image", image, "a.png"), image);
  EXPECT_TRUE(fs::exists(image));

  const fs::path outside = device_->dir / "elsewhere.bin";
  std::ofstream(outside) << "x";
  EXPECT_EQ(device_->client->attachments().NameLocalCopy("file", outside, "a.txt"), outside);
  EXPECT_TRUE(fs::exists(outside));
  const fs::path sneaky = blobs_ / ".." / "elsewhere.bin";
  EXPECT_EQ(device_->client->attachments().NameLocalCopy("file", sneaky, "a.txt"), sneaky);
  EXPECT_TRUE(fs::exists(outside));

  // A link planted for the files folder is not followed.
  const fs::path target = device_->dir / "planted";
  fs::create_directories(target);
  fs::create_directory_symlink(target, blobs_ / "files");
  const fs::path src = Decrypted();
  EXPECT_EQ(device_->client->attachments().NameLocalCopy("file", src, "a.txt"), src);
  EXPECT_TRUE(fs::exists(src));
  EXPECT_TRUE(fs::is_empty(target));

  // Nor one on the way to the decrypted file: the file behind it stays where it is.
  fs::remove(blobs_ / "files");
  std::ofstream(target / "behind.bin") << "x";
  fs::create_directory_symlink(target, blobs_ / "ab");
  const fs::path linked = blobs_ / "ab" / "behind.bin";
  EXPECT_EQ(device_->client->attachments().NameLocalCopy("file", linked, "a.txt"), linked);
  EXPECT_TRUE(fs::exists(target / "behind.bin"));
  EXPECT_FALSE(fs::exists(Month() / "a.txt"));
}

class RegisterTest : public AttachmentsTest {
 protected:
  void SetUp() override {
    alice_ = env_.NewAccount("alice");
    ASSERT_TRUE(DefaultRandom().Fill(conv_));
    store::Conversation c;
    c.conv_id = conv_;
    c.kind = store::ConversationKind::kGroup;
    ASSERT_TRUE(alice_->store->conversations().UpsertConversation(ctx_, c));
  }

  ID16 Insert(std::optional<Bytes> payload = std::nullopt) {
    store::Message m;
    EXPECT_TRUE(DefaultRandom().Fill(m.msg_id));
    m.conv_id = conv_;
    m.sender_user_id = alice_->user();
    m.sent_at = m.received_at = 1000 + (next_++);
    m.kind = "image";
    m.payload = std::move(payload);
    m.outgoing = true;
    EXPECT_TRUE(alice_->store->messages().InsertMessage(ctx_, m, std::nullopt, false));
    return m.msg_id;
  }

  static payload::Attachment Att(std::string blob_id, std::string name, std::string mime,
                                 bool thumb = false) {
    payload::Attachment a;
    a.blob_id = std::move(blob_id);
    a.name = std::move(name);
    a.mime = std::move(mime);
    a.size = 10;
    a.chunks = 1;
    a.chunk_size = 1048576;
    if (thumb) a.thumb = payload::Thumb{.blob_id = std::string(32, 'e')};
    return a;
  }

  std::vector<store::Attachment> Rows(const ID16& msg) {
    auto rows =
        alice_->store->attachments().AttachmentsOfMessages(ctx_, std::vector<ID16>{msg}).value();
    return rows[msg];
  }

  std::unique_ptr<Device> alice_;
  ID16 conv_{};
  int next_ = 0;
};

TEST_F(RegisterTest, RowsFollowTheDescriptorsOnce) {
  payload::Payload body;
  body.t = "image";
  body.att = {Att(std::string(32, 'a'), "a.png", ""),
              Att(std::string(32, 'B'), "", "image/png", true),
              Att("not-hex", "c.png", "image/png"), Att(std::string(30, 'c'), "d.png", "")};
  const ID16 msg = Insert();
  ASSERT_TRUE(alice_->client->attachments().RegisterAttachments(ctx_, body, msg, conv_));
  ASSERT_TRUE(alice_->client->attachments().RegisterAttachments(ctx_, body, msg, conv_));

  auto rows = Rows(msg);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(HexEncode(rows[0].blob_id), std::string(32, 'a'));
  EXPECT_EQ(rows[0].idx, 0);
  EXPECT_EQ(rows[0].name, "a.png");
  EXPECT_FALSE(rows[0].mime);
  EXPECT_FALSE(rows[0].has_thumb);
  EXPECT_EQ(HexEncode(rows[1].blob_id), std::string(32, 'b'));
  EXPECT_EQ(rows[1].idx, 1);
  EXPECT_FALSE(rows[1].name);
  EXPECT_EQ(rows[1].mime, "image/png");
  EXPECT_TRUE(rows[1].has_thumb);
  for (const auto& r : rows) {
    EXPECT_EQ(r.state, store::AttachmentState::kNotDownloaded);
    EXPECT_EQ(r.conv_id, conv_);
    EXPECT_EQ(r.size, 10);
    EXPECT_EQ(r.chunk_size, 1048576);
    EXPECT_GT(r.updated_at, 0);
  }
  // The body became the message's payload.
  EXPECT_EQ(alice_->store->messages().Message(ctx_, msg).value()->payload, body.Encode().value());

  // A stored payload stays; a blob already registered keeps its first message.
  const Bytes kept = ToBytes(std::string_view(R"({"t":"image","b":"kept"})"));
  const ID16 other = Insert(kept);
  ASSERT_TRUE(alice_->client->attachments().RegisterAttachments(ctx_, body, other, conv_));
  EXPECT_EQ(alice_->store->messages().Message(ctx_, other).value()->payload, kept);
  EXPECT_TRUE(Rows(other).empty());
}

TEST_F(RegisterTest, NothingIsWrittenWithoutAMatchingLiveMessage) {
  payload::Payload body;
  body.t = "file";
  body.att = {Att(std::string(32, 'd'), "d.txt", "text/plain")};

  ID16 missing{};
  missing.fill(9);
  ASSERT_TRUE(alice_->client->attachments().RegisterAttachments(ctx_, body, missing, conv_));

  const ID16 recalled = Insert();
  ASSERT_TRUE(alice_->store->messages().MarkRecalled(ctx_, recalled));
  ASSERT_TRUE(alice_->client->attachments().RegisterAttachments(ctx_, body, recalled, conv_));
  EXPECT_TRUE(Rows(recalled).empty());

  ID16 other_conv{};
  other_conv.fill(3);
  const ID16 msg = Insert();
  ASSERT_TRUE(alice_->client->attachments().RegisterAttachments(ctx_, body, msg, other_conv));
  EXPECT_TRUE(Rows(msg).empty());
  EXPECT_FALSE(alice_->store->messages().Message(ctx_, msg).value()->payload);

  payload::Payload plain;
  plain.t = "text";
  plain.b = "no files";
  ASSERT_TRUE(alice_->client->attachments().RegisterAttachments(ctx_, plain, msg, conv_));
  EXPECT_FALSE(alice_->store->messages().Message(ctx_, msg).value()->payload);
  EXPECT_FALSE(alice_->store->attachments()
                   .Attachment(ctx_, HexDecodeFixed<16>(std::string(32, 'd')).value())
                   .value());
}

// What the attachment service answers before image probing and view sync exist.
TEST_F(AttachmentsTest, ProbingAndViewSyncForNow) {
  auto bare = env_.NewDevice("bare");
  EXPECT_EQ(ProbeImage(Source("x.png", 10)).error().Text(), "session: 无法识别的图片格式");
  EXPECT_TRUE(
      bare->client->attachments().RequestAttachmentViewSnapshot(ctx_).error().Is(kErrNoIdentity));
  bare->client->attachments().DrainAttachmentViewSync();

  auto alice = env_.NewAccount("alice");
  auto alice2 = env_.AddDevice(*alice, "alice2");
  ASSERT_TRUE(alice->client->attachments().RequestAttachmentViewSnapshot(ctx_));
  auto control = alice->store->outbox().PendingControlOutboxAfter(ctx_, 0, ID16{}, 10).value();
  ASSERT_EQ(control.size(), 1u);
  EXPECT_EQ(control[0].conv_id, e2ee::ConversationID(alice->user(), alice->user()));

  wire::Header h;
  h.SenderUserID = alice2->user();
  h.SenderDeviceID = alice2->device();
  payload::Payload receipt;
  receipt.t = "receipt";
  receipt.request_viewed = true;
  EXPECT_TRUE(alice->client->attachments().ApplyAttachmentViewSync(ctx_, h, receipt));
}

}  // namespace
}  // namespace norvalet::session

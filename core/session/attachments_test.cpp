/*
 * Exercises uploading, sending, registering, fetching and opening of attachments against a test
 * server held by the shared environment. Uploads go through one account; fetch tests then rebuild,
 * in a second account's store, the message and rows that a received attachment leaves, and
 * download from there. Results are judged from three sides: the returned descriptor or error, the
 * attachment row, and the files found under the device's "blobs" and "cache" folders. Faults come
 * from the server, from a relay that cuts or holds replies, from edited descriptors and from
 * replaceable image steps. Download tests set up the row first, then the fault, then fetch.
 */
#include "core/session/attachments.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base/codec.h"
#include "core/crypto/crypto.h"
#include "core/e2ee/blob_file.h"
#include "core/e2ee/ids.h"
#include "core/session/errors.h"
#include "core/session/groups.h"
#include "core/session/image_codec.h"
#include "core/session/session_test_util.h"
#include "core/session/test_seams.h"
#include "core/session/transfer_leftovers.h"
#include "core/transport/cutting_proxy_test_util.h"
#include "testing/support/wait.h"

namespace norvalet::session {
namespace {

namespace fs = std::filesystem;
using testing::Device;
using testing::SessionEnv;
using testing::TestContext;

// Byte i is (i * 7 + seed) modulo 256, so with seed 1 the file starts 1, 8, 15 and repeats after
// 256 bytes. The content depends on size and seed alone, which makes two sources of equal size
// identical. Size 0 still creates the file, empty.
void WriteFile(const fs::path& path, size_t size, uint8_t seed = 1) {
  std::ofstream out(path, std::ios::binary);
  for (size_t i = 0; i < size; ++i) out.put(static_cast<char>((i * 7 + seed) & 0xff));
}

// A path that cannot be opened gives an empty string, the same as an empty file. Tests that read
// local_path.value_or("") therefore fail in the comparison with a non-empty source, not with an
// exception.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every regular file below dir, the folder itself excluded.
std::vector<fs::path> FilesUnder(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  // A folder that does not exist sets ec and the loop body never runs, so the result is empty.
  // Tests may thus ask about "blobs" or "cache" before anything has created them. The order of the
  // result is whatever the directory iteration gives.
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       !ec && it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file()) out.push_back(it->path());
  }
  return out;
}

// Base fixture for nearly all tests here. The environment is a member of this base class, so
// devices held by derived fixtures are destroyed before it, while the server they talk to still
// exists.
class AttachmentsTest : public ::testing::Test {
 protected:
  // Sources live outside every device folder, so they never show up in the checks for leftover
  // files. A second call with the same name overwrites the earlier file.
  fs::path Source(const std::string& name, size_t size) {
    const fs::path dir = env_.root() / "sources";
    fs::create_directories(dir);
    WriteFile(dir / name, size);
    return dir / name;
  }

  SessionEnv env_;
  // GoogleTest builds a new fixture for each test, so this time allowance starts afresh with each
  // one and bounds calls that would otherwise hang.
  Context ctx_ = TestContext(std::chrono::seconds(120));
};

TEST_F(AttachmentsTest, UploadSealsTheFileAndKeepsTheSendersCopy) {
  auto alice = env_.NewAccount("alice");
  // 2,621,440 bytes: two full chunks of 1,048,576 and a third that is half full. The chunk count
  // has to round up to 3.
  const size_t size = 2 * 1024 * 1024 + 512 * 1024;
  const fs::path source = Source("Holiday.JPG", size);
  auto up = alice->client->attachments().UploadOne(ctx_, source, 0, /*as_image=*/true,
                                                   /*originals=*/false);
  ASSERT_TRUE(up) << up.error().Text();

  const payload::Attachment& d = up->descriptor;
  EXPECT_EQ(d.name, "Holiday.JPG");
  // The bytes are a plain pattern, so the type can only have come from the name, and the
  // upper-case suffix has to be recognised too. For the same reason as_image has no effect on this
  // file.
  EXPECT_EQ(d.mime, "image/jpeg");
  EXPECT_EQ(d.size, static_cast<int64_t>(size));
  EXPECT_EQ(d.chunk_size, 1048576);
  EXPECT_EQ(d.chunks, 3);
  EXPECT_FALSE(d.w);  // not a picture: no image treatment
  EXPECT_FALSE(d.thumb);
  // Fatal, because the decoding below takes the value without checking. 32 hex digits make the 16
  // bytes of the ID.
  ASSERT_EQ(d.blob_id.size(), 32u);
  const ID16 blob = HexDecodeFixed<16>(d.blob_id).value();  // lower case only
  EXPECT_EQ(Base64Decode(d.key)->size(), 32u);

  // The server holds the sealed file the descriptor describes, and it opens to the source.
  auto stored = env_.server().Blob(blob);
  ASSERT_TRUE(stored);
  // Sealing adds 16 bytes for the file and 16 for each chunk: 2,621,440 + 16 + 48 = 2,621,504. The
  // digest checked next is taken over these sealed bytes, not over the plaintext, so it can be
  // verified before decryption.
  EXPECT_EQ(static_cast<int64_t>(stored->size()), 16 + d.size + 16 * d.chunks);
  EXPECT_EQ(Base64Encode(crypto::Sha256(*stored)), d.sha256);
  const fs::path sealed = env_.root() / "sealed";
  {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before OpenFile reads it.
    std::ofstream(sealed, std::ios::binary)
        .write(reinterpret_cast<const char*>(stored->data()),
               static_cast<std::streamsize>(stored->size()));
  }
  const fs::path opened = env_.root() / "opened";
  FixedBytes<4> nonce_prefix{};
  ASSERT_TRUE(CopyFixed(*Base64Decode(d.nonce_prefix), nonce_prefix));
  // Apart from the sealed bytes, everything passed in comes from the descriptor, which shows that
  // a recipient needs nothing else to open the blob.
  ASSERT_TRUE(e2ee::OpenFile(sealed, opened, d.chunk_size, d.chunks, blob, *Base64Decode(d.key),
                             nonce_prefix));
  EXPECT_EQ(ReadFile(opened), ReadFile(source));

  // The sender's copy is named as every download: blob ID and the suffix of its name.
  EXPECT_EQ(up->local_path, alice->dir / "blobs" / (d.blob_id + ".jpg"));
  EXPECT_EQ(ReadFile(up->local_path), ReadFile(source));
  // Exactly one file may remain. A sealed temporary left in either folder would break this line or
  // the next.
  EXPECT_THAT(FilesUnder(alice->dir / "blobs"), ::testing::ElementsAre(up->local_path));
  EXPECT_TRUE(FilesUnder(alice->dir / "cache").empty());
}

TEST_F(AttachmentsTest, RefusedUploadsLeaveNoFiles) {
  auto alice = env_.NewAccount("alice");
  const fs::path folder = env_.root() / "a-folder";
  fs::create_directories(folder);
  const fs::path empty = Source("empty.txt", 0);
  const fs::path fine = Source("fine.txt", 100);
  // The derived context is ended before any upload starts, while ctx_ itself stays usable for the
  // other cases.
  auto [cancelled, cancel] = WithCancel(ctx_);
  cancel();

  struct Case {
    std::string name;
    fs::path path;
    Context ctx;
    // Each case judges its own error. The missing file just has to fail, so its check accepts any
    // error.
    std::function<bool(const Error&)> check;
  } cases[] = {
      {"directory", folder, ctx_,
       [](const Error& e) { return e.Text() == "session: 附件必须是普通文件"; }},
      {"missing", env_.root() / "nope.txt", ctx_, [](const Error&) { return true; }},
      {"empty", empty, ctx_, [](const Error& e) { return e.Is(e2ee::kErrAttachmentEmpty); }},
      {"cancelled", fine, cancelled, [](const Error& e) { return e.Is(kErrCanceled); }},
  };
  // All cases share one account and its folders, so a file left by one case also fails the cases
  // after it; the first trace reported names the culprit.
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
  // The fault is added after the loop so that the cases above fail for their own reasons and not
  // because of a 500. This file is valid and the context live, so the upload gets as far as the
  // server.
  auto up = alice->client->attachments().UploadOne(ctx_, fine, 0, false, false);
  ASSERT_FALSE(up);
  EXPECT_TRUE(FilesUnder(alice->dir / "blobs").empty());
  EXPECT_TRUE(FilesUnder(alice->dir / "cache").empty());
}

// NameLocalCopy moves only "file" copies, and keeps the blob-ID name when naming fails.
TEST_F(AttachmentsTest, OnlyFileCopiesGetReadableNames) {
  // A device without an account is enough, as naming a copy works on local files.
  auto device = env_.NewDevice("names");
  const fs::path blobs = device->dir / "blobs";
  fs::create_directories(blobs);
  Attachments& att = device->client->attachments();
  // Makes what a finished decryption leaves: a file directly in "blobs" whose name is a random ID
  // in hex.
  auto decrypted = [&] {
    const fs::path p = blobs / HexEncode(testing::RandomID());
    std::ofstream(p) << "plain";
    return p;
  };

  const fs::path image = decrypted();
  EXPECT_EQ(att.NameLocalCopy("image", image, "a.png"), image);
  EXPECT_TRUE(fs::exists(image));

  const fs::path file = decrypted();
  // For kind "file" the copy is moved, not duplicated: the returned path holds the content and the
  // old path is gone. Both angle brackets become underscores, so "a<b>.txt" turns into "a_b_.txt".
  const fs::path named = att.NameLocalCopy("file", file, "a<b>.txt");
  EXPECT_EQ(named.filename(), "a_b_.txt");
  // There is one folder between "files" and the file itself. The test leaves its name open and
  // pins just the level above it.
  EXPECT_EQ(named.parent_path().parent_path(), blobs / "files");
  EXPECT_EQ(ReadFile(named), "plain");
  EXPECT_FALSE(fs::exists(file));

  // A path outside "blobs" comes back unchanged and the file stays put, even though its kind is
  // "file".
  const fs::path outside = device->dir / "elsewhere.bin";
  std::ofstream(outside) << "x";
  EXPECT_EQ(att.NameLocalCopy("file", outside, "a.txt"), outside);
  EXPECT_TRUE(fs::exists(outside));
}

TEST_F(AttachmentsTest, TemporaryFilesAreEmptyPrivateAndUnique) {
  auto device = env_.NewDevice("temps");
  Attachments& att = device->client->attachments();
  const fs::path other = env_.root() / "other";
  // An empty path selects the device's own "cache" folder. The folder "other" is not created by
  // the test, so AttachmentTemp has to make it, with the owner-only permissions checked at the end
  // of the loop.
  for (const fs::path& dir : {fs::path(), other}) {
    SCOPED_TRACE(dir.string());
    auto a = att.AttachmentTemp(dir);
    auto b = att.AttachmentTemp(dir);
    ASSERT_TRUE(a) << a.error().Text();
    ASSERT_TRUE(b) << b.error().Text();
    // Both files exist at this point, so the second call had to avoid the name taken by the first.
    EXPECT_NE(*a, *b);
    EXPECT_EQ(a->parent_path(), dir.empty() ? device->dir / "cache" : other);
    EXPECT_TRUE(a->filename().string().starts_with("norvalet-attachment-"));
    EXPECT_EQ(fs::file_size(*a), 0u);
    // The mask keeps the nine read, write and execute bits, and the comparison is exact: a single
    // extra bit for group or others fails it.
    EXPECT_EQ(fs::status(*a).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(a->parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  }
}

// Tests registration alone: messages and descriptors are built by hand and no blob is uploaded, so
// the blob IDs need not exist on the server.
class RegisterTest : public AttachmentsTest {
 protected:
  void SetUp() override {
    alice_ = env_.NewAccount("alice");
    // A fatal failure in SetUp keeps the test body from running, so no test works with a
    // half-built conversation.
    ASSERT_TRUE(DefaultRandom().Fill(conv_));
    store::Conversation c;
    c.conv_id = conv_;
    c.kind = store::ConversationKind::kGroup;
    ASSERT_TRUE(alice_->store->conversations().UpsertConversation(ctx_, c));
  }

  // Stores an outgoing message directly. Without an argument it has no payload, the state in which
  // RegisterAttachments is expected to fill it in; with one, that payload must survive. Times
  // count up from 1000 so that successive messages differ.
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

  // The blob ID is taken as free text so that malformed ones can be passed. Keys and digest stay
  // empty, which registration has to accept.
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
    // Indexing creates an empty entry for a message that has no rows, so callers get an empty
    // vector and not an error.
    return rows[msg];
  }

  std::unique_ptr<Device> alice_;
  ID16 conv_{};
  int next_ = 0;
};

TEST_F(RegisterTest, RowsFollowTheDescriptorsOnce) {
  payload::Payload body;
  body.t = "image";
  // Two of the four descriptors are usable. "not-hex" cannot be decoded, and 30 digits give 15
  // bytes, one short of an ID. They are skipped without failing the call.
  body.att = {Att(std::string(32, 'a'), "a.png", ""),
              Att(std::string(32, 'B'), "", "image/png", true),
              Att("not-hex", "c.png", "image/png"), Att(std::string(30, 'c'), "d.png", "")};
  const ID16 msg = Insert();
  ASSERT_TRUE(alice_->client->attachments().RegisterAttachments(ctx_, body, msg, conv_));
  // The repeated call must change nothing: the row count below is still 2, not 4.
  ASSERT_TRUE(alice_->client->attachments().RegisterAttachments(ctx_, body, msg, conv_));

  auto rows = Rows(msg);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(HexEncode(rows[0].blob_id), std::string(32, 'a'));
  EXPECT_EQ(rows[0].idx, 0);
  EXPECT_EQ(rows[0].name, "a.png");
  // Empty text in a descriptor is stored as no value, here for the type and for the second row's
  // name.
  EXPECT_FALSE(rows[0].mime);
  EXPECT_FALSE(rows[0].has_thumb);
  // The descriptor said 32 times "B". HexDecodeFixed takes lower case only, so registration has to
  // fold the case before decoding.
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
  // Both usable blobs already belong to the first message, so the second message gets no rows at
  // all, although the call succeeds.
  EXPECT_TRUE(Rows(other).empty());
}

TEST_F(RegisterTest, NothingIsWrittenWithoutAMatchingLiveMessage) {
  payload::Payload body;
  body.t = "file";
  body.att = {Att(std::string(32, 'd'), "d.txt", "text/plain")};

  // An ID of sixteen nines, which no message in this store has. This case and those below return
  // success: having nothing to register is not an error.
  ID16 missing{};
  missing.fill(9);
  ASSERT_TRUE(alice_->client->attachments().RegisterAttachments(ctx_, body, missing, conv_));

  const ID16 recalled = Insert();
  ASSERT_TRUE(alice_->store->messages().MarkRecalled(ctx_, recalled));
  ASSERT_TRUE(alice_->client->attachments().RegisterAttachments(ctx_, body, recalled, conv_));
  EXPECT_TRUE(Rows(recalled).empty());

  // The message exists but lies in conv_, so the pair does not match and neither rows nor payload
  // may be written.
  ID16 other_conv{};
  other_conv.fill(3);
  const ID16 msg = Insert();
  ASSERT_TRUE(alice_->client->attachments().RegisterAttachments(ctx_, body, msg, other_conv));
  EXPECT_TRUE(Rows(msg).empty());
  EXPECT_FALSE(alice_->store->messages().Message(ctx_, msg).value()->payload);

  // A body without attachments leaves even the payload unset, although message and conversation
  // match this time.
  payload::Payload plain;
  plain.t = "text";
  plain.b = "no files";
  ASSERT_TRUE(alice_->client->attachments().RegisterAttachments(ctx_, plain, msg, conv_));
  EXPECT_FALSE(alice_->store->messages().Message(ctx_, msg).value()->payload);
  // Looking the blob up by its ID covers all the calls above together, including the one for the
  // missing message, whose rows are not queried.
  EXPECT_FALSE(alice_->store->attachments()
                   .Attachment(ctx_, HexDecodeFixed<16>(std::string(32, 'd')).value())
                   .value());
}

// A file that is no picture is refused by the probe; a snapshot request needs an identity and
// goes to the note-to-self conversation; a receipt outside that conversation is dropped quietly.
TEST_F(AttachmentsTest, ProbeRefusalAndSnapshotRequests) {
  auto bare = env_.NewDevice("bare");
  // Ten pattern bytes under a .png name: the probe has to go by content, not by suffix.
  EXPECT_EQ(ProbeImage(Source("x.png", 10)).error().Text(), "session: 无法识别的图片格式");
  EXPECT_TRUE(
      bare->client->attachments().RequestAttachmentViewSnapshot(ctx_).error().Is(kErrNoIdentity));
  // There is no result to check. The call has to return normally on a device that has no identity.
  bare->client->attachments().DrainAttachmentViewSync();

  auto alice = env_.NewAccount("alice");
  auto alice2 = env_.AddDevice(*alice, "alice2");
  ASSERT_TRUE(alice->client->attachments().RequestAttachmentViewSnapshot(ctx_));
  auto control = alice->store->outbox().PendingControlOutboxAfter(ctx_, 0, ID16{}, 10).value();
  ASSERT_EQ(control.size(), 1u);
  // The note-to-self conversation is the one whose two ends are the same user.
  EXPECT_EQ(control[0].conv_id, e2ee::ConversationID(alice->user(), alice->user()));

  // Only the two sender fields are filled in, so nothing in the header places the receipt in the
  // note-to-self conversation. It comes from the user's own second device, which is not enough to
  // have it applied.
  wire::Header h;
  h.SenderUserID = alice2->user();
  h.SenderDeviceID = alice2->device();
  payload::Payload receipt;
  receipt.t = "receipt";
  receipt.request_viewed = true;
  EXPECT_TRUE(alice->client->attachments().ApplyAttachmentViewSync(ctx_, h, receipt));
}

// Key, prefix and digest have valid lengths, so a refusal must come from the three numbers. Their
// fill bytes 1, 2 and 3 differ, which exposes a mix-up between the fields.
payload::Attachment Material(int64_t size, int64_t chunk_size, int64_t chunks) {
  payload::Attachment a;
  a.size = size;
  a.chunk_size = chunk_size;
  a.chunks = chunks;
  a.key = Base64Encode(Bytes(32, 1));
  a.nonce_prefix = Base64Encode(Bytes(4, 2));
  a.sha256 = Base64Encode(Bytes(32, 3));
  return a;
}

TEST(AttachmentMaterialTest, DescriptorsAreCheckedBeforeUse) {
  const std::string kBadKeys = "session: 附件密钥、随机数前缀或哈希无效";
  // 209,715,200 is exactly 200 chunks of 1,048,576. One byte more needs chunk 201, and the case
  // states that count correctly, so the limit alone refuses it. In "chunk size too big" one chunk
  // would suffice for 10 bytes, so the chunk size needs a bound of its own. Size 0 with one chunk
  // is refused as well.
  struct Case {
    std::string name;
    payload::Attachment desc;
    std::string want;  // empty: accepted
  } cases[] = {
      {"one byte", Material(1, 1048576, 1), ""},
      {"two chunks", Material(1048577, 1048576, 2), ""},
      {"at the limit", Material(209715200, 1048576, 200), ""},
      {"past the limit", Material(209715201, 1048576, 201), "e2ee: 附件超过 200 MiB"},
      {"empty", Material(0, 1048576, 1), "e2ee: 附件大小不符"},
      {"negative", Material(-5, 1048576, 1), "e2ee: 附件大小不符"},
      {"chunk count off", Material(2097152, 1048576, 3), "e2ee: 附件大小不符"},
      {"no chunks", Material(10, 1048576, 0), "e2ee: 附件大小不符"},
      {"chunk size 0", Material(10, 0, 1), "e2ee: 附件大小不符"},
      {"chunk size too big", Material(10, 209715201, 1), "e2ee: 附件大小不符"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto keys = AttachmentMaterial(c.desc);
    if (c.want.empty()) {
      EXPECT_TRUE(keys) << keys.error().Text();
    } else {
      ASSERT_FALSE(keys);
      EXPECT_EQ(keys.error().Text(), c.want);
    }
  }
  auto keys = AttachmentMaterial(Material(1, 1048576, 1));
  ASSERT_TRUE(keys);
  // First and last elements are sampled across the three fields, showing that each was decoded
  // into its own place and to its full length.
  EXPECT_EQ(keys->key[0], 1);
  EXPECT_EQ(keys->nonce_prefix[3], 2);
  EXPECT_EQ(keys->sha256[31], 3);
  EXPECT_TRUE(AttachmentMaterial(Material(1, 1048576, 1)).has_value());

  // Starts from an accepted descriptor and applies a single edit, so the refusal can be blamed on
  // that edit. The edits are a key one byte short, a prefix one byte long, undecodable text and an
  // empty key; all give the same message.
  auto bad = [](auto edit) {
    payload::Attachment a = Material(10, 1048576, 1);
    edit(a);
    return AttachmentMaterial(a);
  };
  for (auto r :
       {bad([](auto& a) { a.key = Base64Encode(Bytes(31, 1)); }),
        bad([](auto& a) { a.nonce_prefix = Base64Encode(Bytes(5, 1)); }),
        bad([](auto& a) { a.sha256 = "not base64!"; }), bad([](auto& a) { a.key.clear(); })}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), kBadKeys);
  }
}

// Everything the device keeps for attachments, files in "blobs" first and then "cache". An empty
// result therefore means that neither a copy nor a temporary is left.
std::vector<fs::path> FilesOf(const Device& d) {
  std::vector<fs::path> out = FilesUnder(d.dir / "blobs");
  for (const fs::path& p : FilesUnder(d.dir / "cache")) out.push_back(p);
  return out;
}

TEST_F(AttachmentsTest, SendingOneAttachment) {
  auto alice = env_.NewAccount("alice");
  auto bob = env_.NewAccount("bob");
  auto bare = env_.NewDevice("bare");
  const fs::path notes = Source("notes.txt", 5000);
  // Kinds are matched exactly, so "IMAGE" is refused just like an unknown or empty kind. The file
  // check further down shows that no copy was made for them.
  for (std::string_view kind : {"video", "", "IMAGE"}) {
    auto sent =
        alice->client->attachments().SendAttachment(ctx_, notes, kind, "", false, bob->user());
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().Text(), fmt::format("session: 不支持的附件类型 \"{}\"", kind));
  }
  EXPECT_TRUE(bare->client->attachments()
                  .SendAttachment(ctx_, notes, "file", "", false, bob->user())
                  .error()
                  .Is(kErrNoIdentity));
  EXPECT_TRUE(FilesOf(*alice).empty());

  // A peer without a directory: nothing is delivered and no copy stays.
  auto lost = alice->client->attachments().SendAttachment(ctx_, notes, "file", "", false,
                                                          testing::RandomID());
  ASSERT_FALSE(lost);
  EXPECT_TRUE(FilesOf(*alice).empty());

  // Discards the notices collected so far, so that the loop at the end sees just those of the send
  // that follows.
  alice->DrainChanges();
  auto sent = alice->client->attachments().SendAttachment(ctx_, notes, "file", "see this", false,
                                                          bob->user());
  ASSERT_TRUE(sent) << sent.error().Text();
  auto msg = alice->store->messages().Message(ctx_, *sent).value();
  ASSERT_TRUE(msg);
  EXPECT_TRUE(msg->outgoing);
  EXPECT_EQ(msg->kind, "file");
  EXPECT_EQ(msg->conv_id, e2ee::ConversationID(alice->user(), bob->user()));
  auto body = payload::Parse(*msg->payload).value();
  EXPECT_EQ(body.b, "see this");
  ASSERT_EQ(body.att.size(), 1u);
  EXPECT_EQ(body.att[0].name, "notes.txt");
  EXPECT_EQ(body.att[0].mime, "text/plain");

  const ID16 blob = HexDecodeFixed<16>(body.att[0].blob_id).value();
  auto row = alice->store->attachments().Attachment(ctx_, blob).value();
  ASSERT_TRUE(row);
  // The sender has the file already, so its row is ready at once, without a download.
  EXPECT_EQ(row->state, store::AttachmentState::kReady);
  ASSERT_TRUE(row->local_path);
  const fs::path local(*row->local_path);
  EXPECT_EQ(local.filename(), "notes.txt");
  EXPECT_EQ(local.parent_path().parent_path(), alice->dir / "blobs" / "files");
  EXPECT_EQ(ReadFile(local), ReadFile(notes));
  // The readable file is the single one left: the copy named by blob ID was moved, not duplicated,
  // and the temporaries are gone.
  EXPECT_THAT(FilesOf(*alice), ::testing::ElementsAre(local));
  bool noticed = false;
  for (const TableChange& c : alice->DrainChanges()) {
    // A notice carries the conversation's hex ID as its scope. One match among the changes is
    // enough.
    noticed |= c.table == "attachment" && c.scope == HexEncode(msg->conv_id);
  }
  EXPECT_TRUE(noticed);
}

// Bob holds the rows of attachments that Alice uploaded, as a received message leaves them.
class FetchTest : public AttachmentsTest {
 protected:
  void SetUp() override {
    alice_ = env_.NewAccount("alice");
    // BobsServer is virtual and is called here, not in a constructor, so an override takes effect
    // and may use members of the derived fixture, which exist by now.
    bob_ = env_.NewAccount("bob", {}, BobsServer());
    // The conversation is entered in Bob's store alone. Alice uploads blobs without sending any
    // message.
    conv_ = testing::RandomID();
    store::Conversation c;
    c.conv_id = conv_;
    c.kind = store::ConversationKind::kGroup;
    ASSERT_TRUE(bob_->store->conversations().UpsertConversation(ctx_, c));
  }

  struct Received {
    ID16 blob{};
    ID16 msg{};
    payload::Attachment desc;
    fs::path source;
  };

  // A failed upload is recorded as a test failure and yields an empty descriptor, since a function
  // that returns a value cannot use a fatal assertion.
  payload::Attachment Uploaded(const std::string& name, size_t size) {
    const fs::path source = Source(name, size);
    auto up = alice_->client->attachments().UploadOne(ctx_, source, 0, false, false);
    EXPECT_TRUE(up) << up.error().Text();
    return up ? up->descriptor : payload::Attachment{};
  }

  // Plays the receiving side without any delivery: a real upload by Alice, then a message row and
  // its registration in Bob's store. An edit changes what Bob is told about the blob, not the
  // bytes on the server, unless the callback does so itself.
  Received Receive(const std::string& name, size_t size, const std::string& kind = "file",
                   const std::function<void(payload::Attachment&)>& edit = nullptr) {
    Received r;
    r.desc = Uploaded(name, size);
    r.source = env_.root() / "sources" / name;
    // Read before the edit runs, so r.blob names the uploaded blob whatever the callback does to
    // the descriptor.
    r.blob = HexDecodeFixed<16>(r.desc.blob_id).value();
    if (edit) edit(r.desc);
    payload::Payload body;
    body.t = kind;
    body.att = {r.desc};
    store::Message m;
    m.msg_id = r.msg = testing::RandomID();
    m.conv_id = conv_;
    m.sender_user_id = alice_->user();
    m.sent_at = m.received_at = 1000 + next_++;
    m.kind = kind;
    EXPECT_TRUE(bob_->store->messages().InsertMessage(ctx_, m, std::nullopt, false));
    // The message was inserted without a payload. This call stores the body as its payload as well
    // as the rows, so a later fetch has a descriptor to work from.
    EXPECT_TRUE(Bob().RegisterAttachments(ctx_, body, r.msg, conv_));
    return r;
  }

  // Where Bob's REST client goes: the server itself unless a test puts a relay between.
  virtual std::string BobsServer() { return {}; }
  Attachments& Bob() { return bob_->client->attachments(); }
  // A missing row is reported as a failure and replaced by a default one, so callers never
  // dereference an empty value.
  store::Attachment Row(const ID16& blob) {
    auto row = bob_->store->attachments().Attachment(ctx_, blob);
    EXPECT_TRUE(row && *row);
    return row && *row ? **row : store::Attachment{};
  }
  size_t Downloads() { return env_.server().BlobDownloads().size(); }

  std::unique_ptr<Device> alice_;
  std::unique_ptr<Device> bob_;
  ID16 conv_{};
  int next_ = 0;
};

TEST_F(FetchTest, FetchedFilesAreCheckedOpenedAndNamed) {
  const Received file = Receive("report.PDF", 300000, "file");
  const Received image = Receive("pic.bin", 1000, "image");
  // Receiving the two messages may have raised notices too. Emptying the list makes the later
  // count exact: two fetches with two notices each, 4 in all.
  bob_->DrainChanges();
  ASSERT_TRUE(Bob().FetchAttachment(ctx_, file.blob));
  ASSERT_TRUE(Bob().FetchAttachment(ctx_, image.blob));

  const store::Attachment file_row = Row(file.blob);
  EXPECT_EQ(file_row.state, store::AttachmentState::kReady);
  EXPECT_FALSE(file_row.error);
  const fs::path named(file_row.local_path.value_or(""));
  EXPECT_EQ(named.filename(), "report.PDF");
  EXPECT_EQ(named.parent_path().parent_path(), bob_->dir / "blobs" / "files");
  EXPECT_EQ(ReadFile(named), ReadFile(file.source));

  const store::Attachment image_row = Row(image.blob);
  EXPECT_EQ(image_row.state, store::AttachmentState::kReady);
  const fs::path by_id = bob_->dir / "blobs" / (image.desc.blob_id + ".bin");
  // An image keeps the blob ID as its name, plus the suffix of the original name. The kind of the
  // message decides this, not the file's content.
  EXPECT_EQ(image_row.local_path, by_id.string());
  EXPECT_EQ(ReadFile(by_id), ReadFile(image.source));
  EXPECT_THAT(FilesOf(*bob_), ::testing::UnorderedElementsAre(named, by_id));

  // Downloading, then ready: a notice for each.
  size_t notices = 0;
  for (const TableChange& c : bob_->DrainChanges()) {
    notices += c.table == "attachment" && c.scope == HexEncode(conv_);
  }
  EXPECT_EQ(notices, 4u);

  // A local file that is still whole is not fetched again; a changed one is. The server logs a
  // download once its side of the request has ended, which may come after the client has the
  // file.
  EXPECT_TRUE(testsupport::Eventually([&] { return Downloads() == 2u; })) << Downloads();
  ASSERT_TRUE(Bob().FetchAttachment(ctx_, file.blob));
  EXPECT_EQ(Downloads(), 2u);
  // One appended byte is enough to make the copy differ from its descriptor. The fetch must
  // replace the file, as the final comparison with the source shows.
  std::ofstream(by_id, std::ios::app) << "x";
  ASSERT_TRUE(Bob().FetchAttachment(ctx_, image.blob));
  EXPECT_TRUE(testsupport::Eventually([&] { return Downloads() == 3u; })) << Downloads();
  EXPECT_EQ(ReadFile(by_id), ReadFile(image.source));
}

TEST_F(FetchTest, FailedFetchesRecordWhy) {
  ID16 unknown = testing::RandomID();
  auto none = Bob().FetchAttachment(ctx_, unknown);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "session: 找不到附件记录");
  EXPECT_FALSE(bob_->store->attachments().Attachment(ctx_, unknown).value());

  // The server no longer has the blob: expired, with the server's words; a later fetch tries
  // again.
  const Received gone = Receive("gone.txt", 100);
  // The sealed bytes are saved before the drop, so that the very same blob can be put back and
  // fetched with the unchanged descriptor.
  const Bytes stored = env_.server().Blob(gone.blob).value();
  ASSERT_TRUE(env_.server().DropBlob(gone.blob));
  auto expired = Bob().FetchAttachment(ctx_, gone.blob);
  ASSERT_FALSE(expired);
  ASSERT_NE(expired.error().Detail<transport::ServerError>(), nullptr);
  EXPECT_EQ(expired.error().Detail<transport::ServerError>()->status, 404);
  store::Attachment row = Row(gone.blob);
  EXPECT_EQ(row.state, store::AttachmentState::kExpired);
  EXPECT_EQ(row.error, expired.error().Text());
  EXPECT_THAT(row.error.value_or(""), ::testing::HasSubstr("没有这个资源"));
  env_.server().PutBlob(gone.blob, stored);
  ASSERT_TRUE(Bob().FetchAttachment(ctx_, gone.blob));
  row = Row(gone.blob);
  EXPECT_EQ(row.state, store::AttachmentState::kReady);
  EXPECT_FALSE(row.error);
  // The one file from the successful fetch is the baseline. Each failing case must leave the
  // folders exactly like this.
  const std::vector<fs::path> kept = FilesOf(*bob_);
  ASSERT_EQ(kept.size(), 1u);

  // Each of these fails (state 3) and leaves no file behind.
  const Received longer = Receive("longer.txt", 100);
  env_.server().OversizeBlobDownloads(longer.blob, 1);
  const Received recalled = Receive("recalled.txt", 100);
  // Recalled after registration, so the attachment row still exists but the message no longer
  // offers a payload to take the descriptor from.
  ASSERT_TRUE(bob_->store->messages().MarkRecalled(ctx_, recalled.msg));
  const Received tampered = Receive("tampered.txt", 100, "file", [](payload::Attachment& d) {
    d.sha256 = Base64Encode(Bytes(32, 0));
  });
  // The digest covers the sealed bytes and still matches, so this case gets past that check and
  // fails when the file is opened with the wrong key.
  const Received wrong_key = Receive(
      "key.txt", 100, "file", [](payload::Attachment& d) { d.key = Base64Encode(Bytes(32, 7)); });
  struct Case {
    std::string name;
    ID16 blob;
    std::function<bool(const Error&)> check;
  } cases[] = {
      {"one byte more", longer.blob,
       [](const Error& e) {
         return e.Is(e2ee::kErrAttachmentSize) && e.Detail<transport::ServerError>() != nullptr;
       }},
      {"recalled", recalled.blob,
       [](const Error& e) { return e.Text() == "session: 找不到附件消息载荷"; }},
      {"tampered", tampered.blob, [](const Error& e) { return e.Is(e2ee::kErrAttachmentSHA256); }},
      {"wrong key", wrong_key.blob, [](const Error&) { return true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = Bob().FetchAttachment(ctx_, c.blob);
    ASSERT_FALSE(st);
    EXPECT_TRUE(c.check(st.error())) << st.error().Text();
    row = Row(c.blob);
    EXPECT_EQ(row.state, store::AttachmentState::kFailed);
    EXPECT_EQ(row.error, st.error().Text());
    EXPECT_FALSE(row.local_path);
    EXPECT_EQ(FilesOf(*bob_), kept);
  }
}

// Bob reaches the server through a relay that can cut a reply part-way.
class CutFetchTest : public FetchTest {
 protected:
  // Bob alone goes through the relay. Alice uploads straight to the server, so her requests cannot
  // use up a cut or hold meant for his download.
  std::string BobsServer() override { return proxy_.BaseUrl(); }
  transport::testing::CuttingProxy proxy_{env_.server().Port()};
};

TEST_F(CutFetchTest, ADownloadCutOnceLeavesNothingAndTheNextFetchIsWhole) {
  const Received r = Receive("whole.bin", 300'000);
  // The file is smaller than one chunk of 1,048,576 bytes, so the cut falls inside its single
  // chunk, before any of it can be opened. The test after this one covers cuts past whole chunks.
  proxy_.CutOnce(100'000);
  auto cut = Bob().FetchAttachment(ctx_, r.blob);
  ASSERT_FALSE(cut);
  // Ties the failure to the relay: the reply really was cut, once.
  EXPECT_EQ(proxy_.Cuts(), 1);
  EXPECT_EQ(Row(r.blob).state, store::AttachmentState::kFailed);
  EXPECT_TRUE(FilesOf(*bob_).empty());
  EXPECT_TRUE(FilesUnder(bob_->dir / "cache").empty()) << "the part that came is not kept";

  ASSERT_TRUE(Bob().FetchAttachment(ctx_, r.blob));
  const store::Attachment row = Row(r.blob);
  EXPECT_EQ(row.state, store::AttachmentState::kReady);
  const std::string local = ReadFile(row.local_path.value_or(""));
  EXPECT_EQ(local.size(), 300'000u);
  // Compared inside EXPECT_TRUE, so a mismatch does not print the contents of both files.
  EXPECT_TRUE(local == ReadFile(r.source));
  EXPECT_TRUE(FilesUnder(bob_->dir / "cache").empty());
}

// Four chunks: the first ones are decrypted while the rest is still on its way.
constexpr size_t kFourChunks = 3 * 1048576 + 1000;

TEST_F(CutFetchTest, ACutAfterChunksWereOpenedLeavesNothingAndTheNextFetchIsWhole) {
  const Received r = Receive("chunks.bin", kFourChunks);
  // The cuts come at 1,048,576 bytes, at 2,621,440 and at 3,146,728. Sealed, the file has
  // 3,146,728 + 16 + 4 * 16 = 3,146,808 bytes, so even the last cut withholds the end of the final
  // chunk.
  for (size_t cut : {size_t{1} << 20, size_t{5} << 19, kFourChunks}) {
    SCOPED_TRACE(cut);
    // Cuts() keeps counting across the rounds, so each round compares with the value from before
    // its own cut.
    const int cuts = proxy_.Cuts();
    proxy_.CutOnce(cut);
    auto st = Bob().FetchAttachment(ctx_, r.blob);
    ASSERT_FALSE(st);
    EXPECT_EQ(proxy_.Cuts(), cuts + 1);
    EXPECT_EQ(Row(r.blob).state, store::AttachmentState::kFailed);
    EXPECT_FALSE(Row(r.blob).local_path);
    EXPECT_TRUE(FilesOf(*bob_).empty());
  }
  // After three failures on the same row, a plain fetch still succeeds: the failed state does not
  // block another try.
  ASSERT_TRUE(Bob().FetchAttachment(ctx_, r.blob));
  const store::Attachment row = Row(r.blob);
  EXPECT_EQ(row.state, store::AttachmentState::kReady);
  EXPECT_TRUE(ReadFile(row.local_path.value_or("")) == ReadFile(r.source));
  EXPECT_THAT(FilesOf(*bob_), ::testing::ElementsAre(fs::path(*row.local_path)));
}

// While a download is under way, what it has written is one private temporary of the name the
// start-up sweeps: a process killed then leaves nothing the sweep keeps and nothing named as a
// copy. Taken at that moment, the folder's contents are what a kill would leave on disk.
TEST_F(CutFetchTest, ADownloadUnderWayIsOnlyAPrivateTemporaryThatTheStartUpRemoves) {
  const Received r = Receive("held.bin", kFourChunks);
  // 1,638,900 bytes lie past the first sealed chunk and short of the end of the second, so one
  // chunk can be opened while the rest is held back.
  proxy_.HoldOnce(kFourChunks / 2 + 65536);
  Status st;
  // st is declared before the thread, so it outlives it, and it is read after the join. A jthread
  // joins in its destructor, which lets a fatal assertion leave the test early without terminating
  // the program.
  std::jthread fetch([&] { st = Bob().FetchAttachment(ctx_, r.blob); });
  // Lets the download go on whichever way the test ends, before the fetch is joined.
  struct ReleaseOnExit {
    transport::testing::CuttingProxy& proxy;
    ~ReleaseOnExit() { proxy.Release(); }
  } release{proxy_};
  // Past the first chunk, so plaintext has been written.
  ASSERT_TRUE(testsupport::Eventually([&] {
    const std::vector<fs::path> files = FilesOf(*bob_);
    std::error_code ec;
    return proxy_.Held() && files.size() == 1 && fs::file_size(files[0], ec) >= 1048576;
  })) << ::testing::PrintToString(FilesOf(*bob_));
  const std::vector<fs::path> files = FilesOf(*bob_);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].parent_path(), bob_->dir / "blobs");
  EXPECT_TRUE(IsAttachmentTempName(files[0].filename().string())) << files[0];
  struct stat info {};
  // lstat looks at the entry itself and would not follow a symbolic link. The mask includes the
  // set-ID and sticky bits, so the mode has to be 0600 and nothing more.
  ASSERT_EQ(::lstat(files[0].c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(Row(r.blob).state, store::AttachmentState::kDownloading);
  EXPECT_FALSE(Row(r.blob).local_path);

  // The sweep runs on a copy of the folders, because the download is still writing to the real
  // temporary and has to finish normally afterwards.
  const fs::path left = env_.root() / "left-by-a-kill";
  fs::create_directories(left);
  fs::copy(bob_->dir / "blobs", left / "blobs", fs::copy_options::recursive);
  // "cache" may not have been created yet, and copying a folder that does not exist would throw.
  if (fs::exists(bob_->dir / "cache")) {
    fs::copy(bob_->dir / "cache", left / "cache", fs::copy_options::recursive);
  }
  ASSERT_TRUE(RemoveTransferLeftovers(left));
  EXPECT_TRUE(FilesUnder(left).empty());

  // The order matters: the reply has to flow again before the join can return, and st may be read
  // after the join.
  proxy_.Release();
  fetch.join();
  ASSERT_TRUE(st) << st.error().Text();
  const store::Attachment row = Row(r.blob);
  EXPECT_TRUE(ReadFile(row.local_path.value_or("")) == ReadFile(r.source));
  EXPECT_THAT(FilesOf(*bob_), ::testing::ElementsAre(fs::path(*row.local_path)));
}

// A last chunk changed on the server, with a descriptor whose digest is of the changed file: the
// digest checks, the chunk's tag does not, and nothing of the blob stays, not even the chunks
// before it that opened.
TEST_F(FetchTest, ATamperedLastChunkLeavesNoFile) {
  Bytes changed;
  const Received r = Receive("tampered.bin", kFourChunks, "file", [&](payload::Attachment& d) {
    changed = env_.server().Blob(HexDecodeFixed<16>(d.blob_id).value()).value();
    // The 17th byte from the end lies in the last chunk, whose 1000 bytes are sealed with 16 more.
    // Flipping one bit keeps the length the same, so no size check can catch it first.
    changed[changed.size() - 17] ^= 0x01;
    d.sha256 = Base64Encode(crypto::Sha256(changed));
  });
  // Has to follow Receive, whose upload put the original bytes there and whose callback filled in
  // "changed".
  env_.server().PutBlob(r.blob, changed);
  auto st = Bob().FetchAttachment(ctx_, r.blob);
  ASSERT_FALSE(st);
  // An authentication error, not a digest error, shows that the digest check passed and that it
  // was the opening that failed.
  EXPECT_TRUE(st.error().Is(crypto::kErrAuthFailed)) << st.error().Text();
  const store::Attachment row = Row(r.blob);
  EXPECT_EQ(row.state, store::AttachmentState::kFailed);
  EXPECT_EQ(row.error, st.error().Text());
  EXPECT_FALSE(row.local_path);
  EXPECT_TRUE(FilesOf(*bob_).empty());
}

TEST_F(FetchTest, ACancelledFetchStillRecordsItsEnd) {
  const Received r = Receive("slow.txt", 1000);
  const std::string path = "/v1/blobs/" + r.desc.blob_id;
  testserver::Fault stall = testserver::Fault::Stall(path);
  // The fault is limited to GET on this one blob, and the upload was already done when it is
  // added.
  stall.method = "GET";
  env_.server().AddFault(stall);
  auto [ctx, cancel] = WithCancel(ctx_);
  Status st;
  std::thread fetch([&, c = ctx] { st = Bob().FetchAttachment(c, r.blob); });
  // Waits until the server has seen the GET, so the cancellation meets a download under way and
  // not one that has yet to start.
  ASSERT_TRUE(env_.server().AwaitRequests(
      [&](const auto& log) {
        return std::any_of(log.begin(), log.end(),
                           [&](const auto& q) { return q.method == "GET" && q.path == path; });
      },
      std::chrono::seconds(30)));
  EXPECT_EQ(Row(r.blob).state, store::AttachmentState::kDownloading);
  cancel();
  fetch.join();
  env_.server().ClearFaults();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(kErrCanceled)) << st.error().Text();
  // The fetch's own context has ended by now, yet the row must hold the failed state and the error
  // text. Writing them therefore cannot depend on that context; otherwise the row would stay in
  // the downloading state.
  const store::Attachment row = Row(r.blob);
  EXPECT_EQ(row.state, store::AttachmentState::kFailed);
  EXPECT_EQ(row.error, st.error().Text());
  EXPECT_TRUE(FilesOf(*bob_).empty());
}

TEST_F(FetchTest, FetchesTakeTurns) {
  const Received first = Receive("first.txt", 2000);
  const Received second = Receive("second.txt", 2000);
  const Received third = Receive("third.txt", 2000);
  testserver::Fault stall = testserver::Fault::Stall("/v1/blobs/*");
  stall.method = "GET";
  // Just the first GET is held. The one that follows has to be answered, or the second fetch could
  // not finish.
  stall.times = 1;
  env_.server().AddFault(stall);
  // Builds a condition that holds once the log has at least n blob GETs. The inner lambda copies
  // n, because it is used after the call to gets has returned.
  auto gets = [&](size_t n) {
    return [n](const std::vector<testserver::LoggedRequest>& log) {
      return static_cast<size_t>(std::count_if(log.begin(), log.end(), [](const auto& q) {
               return q.method == "GET" && q.path.starts_with("/v1/blobs/");
             })) >= n;
    };
  };
  // Each status is written by one thread and read after both joins. Either fetch may get the first
  // turn; nothing below depends on which.
  Status a, b;
  std::thread fa([&] { a = Bob().FetchAttachment(ctx_, first.blob); });
  std::thread fb([&] { b = Bob().FetchAttachment(ctx_, second.blob); });
  ASSERT_TRUE(env_.server().AwaitRequests(gets(1), std::chrono::seconds(30)));
  // While one download is held, the other fetch waits for the gate and never reaches the server;
  // a fetch whose context ends while it waits gives up without touching its row.
  EXPECT_FALSE(env_.server().AwaitRequests(gets(2), std::chrono::seconds(1)));
  auto [short_ctx, cancel] = WithTimeout(ctx_, std::chrono::milliseconds(200));
  auto waited = Bob().FetchAttachment(short_ctx, third.blob);
  cancel();
  ASSERT_FALSE(waited);
  EXPECT_TRUE(waited.error().Is(kErrDeadlineExceeded)) << waited.error().Text();
  // The row was not even marked as downloading, so that mark has to come after the turn has been
  // obtained.
  EXPECT_EQ(Row(third.blob).state, store::AttachmentState::kNotDownloaded);
  env_.server().ReleaseStalled();
  fa.join();
  fb.join();
  EXPECT_TRUE(a) << a.error().Text();
  EXPECT_TRUE(b) << b.error().Text();

  // The server notes a download once it has sent the last byte, which may be after the fetch
  // that read it has returned.
  ASSERT_TRUE(testsupport::Eventually([&] { return env_.server().BlobDownloads().size() >= 2; }));
  std::vector<testserver::BlobDownload> log = env_.server().BlobDownloads();
  ASSERT_EQ(log.size(), 2u);
  // Sorted by start time, the second download must begin no earlier than the first one ended,
  // which rules out any overlap.
  std::sort(log.begin(), log.end(),
            [](const auto& x, const auto& y) { return x.started < y.started; });
  EXPECT_GE(log[1].started, log[0].ended);
  EXPECT_EQ(log[0].status, 200);
  EXPECT_EQ(log[1].status, 200);
}

TEST_F(FetchTest, ThumbnailsAreCheckedBeforeTheyAreFetched) {
  const fs::path thumb_source = Source("thumb.jpg", 3000);
  // The thumbnail is a blob of its own, uploaded like any file. Its descriptor values are then
  // copied into the thumb field of the picture's descriptor.
  const payload::Attachment small = Uploaded("thumb.jpg", 3000);
  auto thumb_of = [&](payload::Attachment& d) {
    d.thumb = payload::Thumb{.blob_id = small.blob_id,
                             .key = small.key,
                             .nonce_prefix = small.nonce_prefix,
                             .sha256 = small.sha256,
                             .size = small.size,
                             .chunk_size = small.chunk_size,
                             .chunks = small.chunks,
                             .w = 40,
                             .h = 30};
  };
  const Received good = Receive("pic.png", 2000, "image", thumb_of);
  bob_->DrainChanges();
  ASSERT_TRUE(Bob().FetchAttachmentThumbnail(ctx_, good.blob));
  store::Attachment row = Row(good.blob);
  // The thumbnail's copy is named by its blob ID alone, without a suffix.
  EXPECT_EQ(row.thumb_path, (bob_->dir / "blobs" / small.blob_id).string());
  EXPECT_EQ(ReadFile(*row.thumb_path), ReadFile(thumb_source));
  // Fetching a thumbnail must leave the attachment's own state, path and error as they were; the
  // picture itself is still not downloaded.
  EXPECT_EQ(row.state, store::AttachmentState::kNotDownloaded);
  EXPECT_FALSE(row.local_path);
  EXPECT_FALSE(row.error);
  EXPECT_FALSE(bob_->DrainChanges().empty());
  // The thumbnail's download is logged once the server's side of it has ended.
  ASSERT_TRUE(testsupport::Eventually([&] { return Downloads() >= 1; }));
  // Baseline for the rest of the test: neither the repeated fetch nor any of the refused
  // thumbnails may raise it.
  const size_t downloads = Downloads();
  ASSERT_TRUE(Bob().FetchAttachmentThumbnail(ctx_, good.blob));
  EXPECT_EQ(Downloads(), downloads);

  const std::string kBad = "session: 缩略图描述符无效或超过 40 KiB";
  const std::string kBadID = "session: 缩略图标识无效";
  // Each case spoils one thing in a working thumbnail. 40 KiB is 40,960 bytes, so 40,961 is the
  // first size refused. Naming the attachment's own blob as its thumbnail counts as an invalid ID,
  // just like text that is no ID.
  struct Case {
    std::string name;
    std::function<void(payload::Attachment&)> edit;
    std::string want;
  } cases[] = {
      {"none", nullptr, kBad},
      {"40961 bytes",
       [&](payload::Attachment& d) {
         thumb_of(d);
         d.thumb->size = 40961;
       },
       kBad},
      {"two chunks",
       [&](payload::Attachment& d) {
         thumb_of(d);
         d.thumb->chunks = 2;
       },
       kBad},
      {"empty",
       [&](payload::Attachment& d) {
         thumb_of(d);
         d.thumb->size = 0;
       },
       kBad},
      {"its own blob",
       [&](payload::Attachment& d) {
         thumb_of(d);
         d.thumb->blob_id = d.blob_id;
       },
       kBadID},
      {"not an ID",
       [&](payload::Attachment& d) {
         thumb_of(d);
         d.thumb->blob_id = "xyz";
       },
       kBadID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Received r = Receive("pic.png", 2000, "image", c.edit);
    auto st = Bob().FetchAttachmentThumbnail(ctx_, r.blob);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), c.want);
    row = Row(r.blob);
    EXPECT_EQ(row.state, store::AttachmentState::kNotDownloaded);
    EXPECT_FALSE(row.error);
    EXPECT_FALSE(row.thumb_path);
  }
  EXPECT_EQ(Downloads(), downloads);
}

// The image steps stand in for the codec: files named *.jpg or *.JPEG are 4000 x 3000 pictures,
// their copy is 1920 x 1440 and their thumbnail 400 x 300.
class ImageUploadTest : public AttachmentsTest {
 protected:
  void SetUp() override {
    alice_ = env_.NewAccount("alice");
    bob_ = env_.NewAccount("bob");
    AttachmentSeam::SetImageSteps(*alice_->client, Steps());
  }

  // The lambdas capture the fixture and read its fields when called, so a test can change the
  // answers after SetUp has installed the steps.
  AttachmentSeam::ImageSteps Steps() {
    AttachmentSeam::ImageSteps steps;
    steps.probe = [](const fs::path& p) -> Result<ImageProbe> {
      const std::string ext = p.extension().string();
      if (ext != ".jpg" && ext != ".JPEG") return Fail(Error("not a picture"));
      return ImageProbe{.format = "jpeg", .width = 4000, .height = 3000};
    };
    steps.compress = [this](const fs::path&,
                            const ImageProbe* probe) -> Result<std::optional<EncodedImage>> {
      EXPECT_EQ(probe->width, 4000);
      if (compress_fails_) return Fail(Error("cannot encode"));
      // An empty optional means that no copy was made, which is a different answer from an error.
      // The cases cover both.
      if (!compressed_) return std::optional<EncodedImage>();
      return EncodedImage{ToBytes(std::string_view(*compressed_)), 1920, 1440};
    };
    steps.thumbnail = [this](const fs::path& p,
                             const ImageProbe*) -> Result<std::optional<EncodedImage>> {
      thumbnailed_.push_back(p);
      // The number selects the answer: negative is an error, 0 is no thumbnail, and a positive
      // value is that many bytes of 0x5a, the letter "Z".
      if (thumb_bytes_ < 0) return Fail(Error("cannot thumbnail"));
      if (thumb_bytes_ == 0) return std::optional<EncodedImage>();
      return EncodedImage{Bytes(static_cast<size_t>(thumb_bytes_), 0x5a), 400, 300};
    };
    return steps;
  }

  // The plaintext of a blob the server holds, opened with its descriptor's material.
  std::string Opened(const std::string& blob_hex, const std::string& key, const std::string& nonce,
                     int64_t chunks) {
    const ID16 blob = HexDecodeFixed<16>(blob_hex).value();
    auto stored = env_.server().Blob(blob);
    // A readable marker in place of the plaintext, so a comparison fails with a clear message when
    // the server lacks the blob.
    if (!stored) return "<missing>";
    const fs::path sealed = env_.root() / "sealed";
    std::ofstream(sealed, std::ios::binary)
        .write(reinterpret_cast<const char*>(stored->data()),
               static_cast<std::streamsize>(stored->size()));
    FixedBytes<4> prefix{};
    EXPECT_TRUE(CopyFixed(*Base64Decode(nonce), prefix));
    const fs::path opened = env_.root() / "opened";
    EXPECT_TRUE(e2ee::OpenFile(sealed, opened, 1048576, chunks, blob, *Base64Decode(key), prefix));
    return ReadFile(opened);
  }

  std::unique_ptr<Device> alice_;
  std::unique_ptr<Device> bob_;

 public:  // what the fake steps answer, set by the cases
  // Public because the cases reach these fields through an ImageUploadTest reference. The
  // generated test class derives from this one, and protected members cannot be accessed through a
  // reference to the base.
  std::optional<std::string> compressed_ = std::string(5000, 'c');
  bool compress_fails_ = false;
  // Exactly 40 KiB, the largest thumbnail accepted.
  int64_t thumb_bytes_ = 40960;
  std::vector<fs::path> thumbnailed_;
};

TEST_F(ImageUploadTest, PicturesGoReencodedWithAThumbnailOfTheSource) {
  const fs::path source = Source("Holiday.JPEG", 9000);
  auto up = alice_->client->attachments().UploadOne(ctx_, source, 0, true, false);
  ASSERT_TRUE(up) << up.error().Text();
  const payload::Attachment& d = up->descriptor;
  // The suffix follows the re-encoded bytes, so ".JPEG" becomes ".jpg". Size, width and height
  // also describe the copy, not the 9000-byte source.
  EXPECT_EQ(d.name, "Holiday.jpg");
  EXPECT_EQ(d.mime, "image/jpeg");
  EXPECT_EQ(d.w, 1920);
  EXPECT_EQ(d.h, 1440);
  EXPECT_EQ(d.size, 5000);
  EXPECT_EQ(Opened(d.blob_id, d.key, d.nonce_prefix, d.chunks), *compressed_);
  EXPECT_EQ(ReadFile(up->local_path), *compressed_);
  EXPECT_EQ(up->local_path, alice_->dir / "blobs" / (d.blob_id + ".jpg"));

  ASSERT_TRUE(d.thumb);
  // The thumbnail step ran once and was given the source itself, not the smaller re-encoded copy.
  EXPECT_THAT(thumbnailed_, ::testing::ElementsAre(source));
  EXPECT_EQ(d.thumb->w, 400);
  EXPECT_EQ(d.thumb->h, 300);
  EXPECT_EQ(d.thumb->size, 40960);
  EXPECT_EQ(d.thumb->chunks, 1);
  EXPECT_NE(d.thumb->blob_id, d.blob_id);
  EXPECT_EQ(Opened(d.thumb->blob_id, d.thumb->key, d.thumb->nonce_prefix, 1),
            std::string(40960, 'Z'));
  EXPECT_EQ(env_.server().Blob(HexDecodeFixed<16>(d.thumb->blob_id).value()).has_value(), true);
  // Two blobs were created on the server, the picture first with kind 0 and its thumbnail second
  // with kind 1.
  auto kinds = env_.Sent("POST", "/v1/blobs");
  ASSERT_EQ(kinds.size(), 2u);
  EXPECT_THAT(kinds[0].body, ::testing::HasSubstr("\"kind\":0"));
  EXPECT_THAT(kinds[1].body, ::testing::HasSubstr("\"kind\":1"));
  // Just the picture's copy is kept; the thumbnail's plaintext leaves no file on the sender's
  // side.
  EXPECT_THAT(FilesUnder(alice_->dir / "blobs"), ::testing::ElementsAre(up->local_path));
  EXPECT_TRUE(FilesUnder(alice_->dir / "cache").empty());
}

TEST_F(ImageUploadTest, ImageProblemsNeverFailTheSend) {
  // When the source itself is sent, the width is the probe's 4000; when the copy is sent, it is
  // 1920. Trouble with the copy falls back to the source and keeps the thumbnail, while trouble
  // with the thumbnail drops it and keeps the copy. A file that is no picture has neither width
  // nor thumbnail.
  struct Case {
    std::string name;
    std::string file;
    bool originals;
    std::function<void(ImageUploadTest&)> set;
    std::string want_name;
    std::optional<int64_t> want_w;
    bool want_thumb;
    bool want_source;  // the source's bytes, not a copy's
  } cases[] = {
      {"originals", "a.jpg", true, nullptr, "a.jpg", 4000, true, true},
      {"copy fails", "b.jpg", false, [](auto& t) { t.compress_fails_ = true; }, "b.jpg", 4000, true,
       true},
      {"no copy", "c.jpg", false, [](auto& t) { t.compressed_.reset(); }, "c.jpg", 4000, true,
       true},
      {"thumbnail too big", "d.jpg", false, [](auto& t) { t.thumb_bytes_ = 40961; }, "d.jpg", 1920,
       false, false},
      {"thumbnail fails", "e.jpg", false, [](auto& t) { t.thumb_bytes_ = -1; }, "e.jpg", 1920,
       false, false},
      {"no thumbnail", "f.jpg", false, [](auto& t) { t.thumb_bytes_ = 0; }, "f.jpg", 1920, false,
       false},
      {"not a picture", "g.png", false, nullptr, "g.png", std::nullopt, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is shared by all cases, so the answers are put back to working values before
    // each one changes its own.
    compress_fails_ = false;
    compressed_ = std::string(5000, 'c');
    thumb_bytes_ = 40960;
    if (c.set) c.set(*this);
    const fs::path source = Source(c.file, 3000);
    auto up = alice_->client->attachments().UploadOne(ctx_, source, 0, true, c.originals);
    ASSERT_TRUE(up) << up.error().Text();
    EXPECT_EQ(up->descriptor.name, c.want_name);
    EXPECT_EQ(up->descriptor.w, c.want_w);
    EXPECT_EQ(up->descriptor.thumb.has_value(), c.want_thumb);
    EXPECT_EQ(ReadFile(up->local_path), c.want_source ? ReadFile(source) : *compressed_);
    EXPECT_TRUE(FilesUnder(alice_->dir / "cache").empty());
  }
}

TEST_F(ImageUploadTest, APictureSentAsAFileIsStillAPicture) {
  auto sent = alice_->client->attachments().SendAttachment(ctx_, Source("scan.jpg", 3000), "file",
                                                           "", false, bob_->user());
  ASSERT_TRUE(sent) << sent.error().Text();
  auto msg = alice_->store->messages().Message(ctx_, *sent).value();
  const payload::Payload body = payload::Parse(*msg->payload).value();
  ASSERT_EQ(body.att.size(), 1u);
  // The kind stays "file" as the caller asked, while width and thumbnail show that the image steps
  // ran all the same. The kind still decides the naming, hence the readable name at the end.
  EXPECT_EQ(body.t, "file");
  EXPECT_EQ(body.att[0].w, 1920);
  EXPECT_TRUE(body.att[0].thumb);
  auto row = alice_->store->attachments()
                 .Attachment(ctx_, HexDecodeFixed<16>(body.att[0].blob_id).value())
                 .value();
  EXPECT_EQ(fs::path(row->local_path.value_or("")).filename(), "scan.jpg");
}

TEST_F(ImageUploadTest, BookkeepingAfterDeliveryFailsAsCommitted) {
  // Marking the sender's copy ready fails once the message is out.
  ASSERT_TRUE(alice_->store->WriteTransaction(ctx_, [](store::SqlConnection& c) {
    return c.ExecScript(
        "CREATE TEMP TRIGGER no_ready BEFORE UPDATE OF state ON attachment WHEN NEW.state = 2 "
        "BEGIN SELECT RAISE(ABORT, 'injected'); END;");
  }));
  auto sent = alice_->client->attachments().SendAttachment(ctx_, Source("late.txt", 100), "file",
                                                           "", false, bob_->user());
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().Is(kErrCommittedMessage)) << sent.error().Text();
  // The error carries the message's ID, so a caller can still find what was sent even though the
  // call reports a failure.
  const CommittedMessage* committed = sent.error().Detail<CommittedMessage>();
  ASSERT_NE(committed, nullptr);
  auto msg = alice_->store->messages().Message(ctx_, committed->msg_id).value();
  ASSERT_TRUE(msg);
  EXPECT_TRUE(msg->outgoing);
}

TEST_F(FetchTest, OpeningChecksTheSealedFileFirst) {
  const payload::Attachment desc = Uploaded("doc.txt", 5000);
  const ID16 blob = HexDecodeFixed<16>(desc.blob_id).value();
  Bytes sealed = env_.server().Blob(blob).value();
  // Every call overwrites the same file, so each path returned stands for the latest bytes
  // written.
  auto write = [&](const Bytes& bytes) {
    const fs::path p = env_.root() / "sealed.bin";
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return p;
  };

  auto opened = Bob().OpenAttachment(write(sealed), blob, desc);
  ASSERT_TRUE(opened) << opened.error().Text();
  EXPECT_EQ(*opened, bob_->dir / "blobs" / (desc.blob_id + ".txt"));
  EXPECT_EQ(ReadFile(*opened), ReadFile(env_.root() / "sources" / "doc.txt"));
  // Removes the good copy, so that the empty check at the end speaks for the two refused calls.
  fs::remove(*opened);

  // A file one byte longer whose digest the descriptor vouches for: the size still decides.
  sealed.push_back(0);
  payload::Attachment longer = desc;
  longer.sha256 = Base64Encode(crypto::Sha256(sealed));
  auto refused = Bob().OpenAttachment(write(sealed), blob, longer);
  ASSERT_FALSE(refused);
  // One error answers to both kinds, and its text joins them with a line break. The sealed file
  // should have 5000 + 16 + 16 = 5032 bytes and has 5033.
  EXPECT_TRUE(refused.error().Is(e2ee::kErrAttachmentSize));
  EXPECT_TRUE(refused.error().Is(e2ee::kErrAttachmentChunks));
  EXPECT_THAT(refused.error().Text(), ::testing::HasSubstr("\n"));
  // The same lengthened file with the original descriptor: now the digest is wrong as well, and
  // the error has to say so.
  auto mismatch = Bob().OpenAttachment(write(sealed), blob, desc);
  ASSERT_FALSE(mismatch);
  EXPECT_TRUE(mismatch.error().Is(e2ee::kErrAttachmentSHA256));
  EXPECT_TRUE(FilesUnder(bob_->dir / "blobs").empty());
}

}  // namespace
}  // namespace norvalet::session

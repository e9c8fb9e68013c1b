/*
 * Runs favorites through saving, re-tagging, fetching and removal, and compares what each step
 * leaves in the local row, in the sync record and on the test server. The first test needs only a
 * folder on disk; the others share a fixture in which Receive plays the arrival of an attachment.
 * Receive uploads with blob kind 0 and a pin goes up as kind 3, so the list of upload kinds tells
 * whether a save made a pin. A save changes the local row at once, while removing a pinned blob
 * from the server takes a sync round.
 */
#include "core/session/favorites.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/base/codec.h"
#include "core/session/account_sync.h"
#include "core/session/attachments.h"
#include "core/session/session_test_util.h"
#include "core/store/store.h"

namespace norvalet::session {
namespace {

namespace fs = std::filesystem;
using testing::Device;
using testing::SessionEnv;
using testing::TestContext;

// The content follows from size and seed alone: seed 3 starts 3, 16, 29. Files can therefore be
// compared byte for byte, and another seed gives other bytes.
void FavWriteFile(const fs::path& path, size_t size, uint8_t seed) {
  std::ofstream out(path, std::ios::binary);
  for (size_t i = 0; i < size; ++i) out.put(static_cast<char>((i * 13 + seed) & 0xff));
}

TEST(FavoriteFileExistsTest, OnlyARegularFileOfTheStatedSize) {
  // A random name keeps runs at the same time out of each other's folder.
  const fs::path dir =
      fs::temp_directory_path() / ("norvalet-fav-" + HexEncode(testing::RandomID()));
  fs::create_directories(dir / "folder");
  FavWriteFile(dir / "file", 10, 1);
  // The link leads to a good file of the right size, so the case below can fail only because it is
  // a link.
  fs::create_symlink(dir / "file", dir / "link");
  struct Case {
    std::optional<std::string> path;
    std::optional<int64_t> size;
    bool usable;
  };
  // The three cases for the file differ only in the size: none given, the true 10, and 9, which is
  // refused. The empty and the absent path must be refused without touching the disk.
  const Case cases[] = {
      {(dir / "file").string(), std::nullopt, true},
      {(dir / "file").string(), 10, true},
      {(dir / "file").string(), 9, false},
      {(dir / "link").string(), 10, false},
      {(dir / "folder").string(), std::nullopt, false},
      {(dir / "none").string(), std::nullopt, false},
      {std::string(), std::nullopt, false},
      {std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    // The path is printed on failure, as the cases share this one line; EXPECT lets the loop and
    // the cleanup after it run on.
    EXPECT_EQ(FavoriteFileExists(c.path, c.size), c.usable) << c.path.value_or("(none)");
  }
  fs::remove_all(dir);
}

// Bob holds a received message whose attachment he saves as a favorite.
class FavoritesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bob_ = env_.NewAccount("bob");
    // The conversation is stored first because Receive puts its messages into it.
    conv_ = testing::RandomID();
    store::Conversation c;
    c.conv_id = conv_;
    c.kind = store::ConversationKind::kGroup;
    ASSERT_TRUE(bob_->store->conversations().UpsertConversation(ctx_, c));
    fs::create_directories(env_.root() / "sources");
  }

  fs::path Source(const std::string& name, size_t size, uint8_t seed = 3) {
    const fs::path path = env_.root() / "sources" / name;
    FavWriteFile(path, size, seed);
    return path;
  }

  // A received attachment: uploaded as a message attachment and recorded under a message.
  struct Received {
    ID16 blob{};
    ID16 msg{};
    payload::Attachment desc;
    fs::path source;
  };
  // Gives back the descriptor, the IDs and the source file, so a test can offer the favorite a
  // local file, a source blob, or both. If the upload fails, the test is marked failed and an
  // incomplete Received comes back.
  Received Receive(const std::string& name, size_t size, const std::string& kind,
                   const std::function<void(payload::Attachment&)>& edit = nullptr) {
    Received r;
    r.source = Source(name, size);
    auto up = bob_->client->attachments().UploadOne(ctx_, r.source, 0, false, false);
    EXPECT_TRUE(up) << up.error().Text();
    if (!up) return r;
    r.desc = up->descriptor;
    // Uploading leaves a copy on this device; without it the attachment is like one that has not
    // been downloaded yet.
    fs::remove(up->local_path);
    // Must run before the descriptor is registered, since a save later reads it back from there
    // and copies its name and media details into the pin.
    if (edit) edit(r.desc);
    r.blob = HexDecodeFixed<16>(r.desc.blob_id).value();
    payload::Payload body;
    body.t = kind;
    body.att = {r.desc};
    store::Message m;
    m.msg_id = r.msg = testing::RandomID();
    m.conv_id = conv_;
    m.sender_user_id = testing::RandomID();
    m.sent_at = m.received_at = 1000;
    m.kind = kind;
    // The message goes in before its attachments, which are registered under its ID.
    EXPECT_TRUE(bob_->store->messages().InsertMessage(ctx_, m, std::nullopt, false));
    EXPECT_TRUE(bob_->client->attachments().RegisterAttachments(ctx_, body, r.msg, conv_));
    return r;
  }

  // Has no file, blob, size or pin: each test sets just the parts its case is about.
  store::Favorite NewFavorite(const std::string& kind) {
    store::Favorite f;
    f.fav_id = testing::RandomID();
    f.kind = kind;
    f.created_at = f.updated_at = 5000;
    return f;
  }
  store::Favorite Saved(const ID16& id) {
    auto f = bob_->store->favorites().Favorite(ctx_, id);
    // Two layers are checked: the outer result is a failed read, the inner optional a missing row.
    // An empty favorite is returned in both cases, so the caller does not dereference nothing.
    EXPECT_TRUE(f && *f) << (f ? "none" : f.error().Text());
    return f && *f ? **f : store::Favorite{};
  }
  // Reads what goes to the other devices, as opposed to Saved, which reads this device's row with
  // its local path.
  store::SyncFavorite Record(const ID16& id) {
    auto item = bob_->store->sync().SyncItem(ctx_, store::SyncDomain::kFavorite, id);
    EXPECT_TRUE(item && *item && (*item)->payload.favorite);
    return item && *item && (*item)->payload.favorite ? *(*item)->payload.favorite
                                                      : store::SyncFavorite{};
  }
  // The kinds of the uploads begun so far.
  std::vector<int> UploadKinds() {
    std::vector<int> kinds;
    for (const auto& r : env_.Sent("POST", "/v1/blobs")) {
      // A request without a kind shows as -1 and so breaks an expected list instead of passing for
      // kind 0.
      kinds.push_back(nlohmann::json::parse(r.body).value("kind", -1));
    }
    return kinds;
  }
  Favorites& Favs() { return bob_->client->favorites(); }

  SessionEnv env_;
  Context ctx_ = TestContext(std::chrono::seconds(120));
  std::unique_ptr<Device> bob_;
  ID16 conv_{};
};

TEST_F(FavoritesTest, SavesThatMakeNoPin) {
  const Received gone = Receive("report.pdf", 3000, "file");
  // The attachment's row stays on the device while its blob is gone from the server, so the
  // download in the second case gets as far as the server and is told there is no such blob.
  ASSERT_TRUE(env_.server().DropBlob(gone.blob));
  const fs::path odd = Source("odd.txt", 100);

  struct Case {
    std::string name;
    std::function<void(store::Favorite&)> fill;
  };
  // Each case leaves PrepareFavoritePin by another way: a kind without a file, a source blob that
  // is gone, and an unusable file with no source to download.
  const Case cases[] = {
      {"text", [](store::Favorite& f) { f.body = "记得带伞"; }},
      // Neither the missing local file nor the source blob, which the server no longer has.
      {"file",
       [&](store::Favorite& f) {
         f.blob_id = gone.blob;
         f.local_path = (env_.root() / "sources" / "missing.pdf").string();
       }},
      // A file of another size than the favorite states is not the saved one.
      {"file",
       [&](store::Favorite& f) {
         // The file has 100 bytes and the favorite states 99. Without the size check it would be
         // uploaded, and the upload count below would rise.
         f.local_path = odd.string();
         f.size_bytes = 99;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted anew for each case, because Receive has already made one upload.
    const size_t uploads = UploadKinds().size();
    store::Favorite fav = NewFavorite(c.name);
    c.fill(fav);
    ASSERT_TRUE(Favs().AddFavoriteSynced(ctx_, fav));
    EXPECT_EQ(UploadKinds().size(), uploads);
    EXPECT_FALSE(Saved(fav.fav_id).pin);
    const store::SyncFavorite record = Record(fav.fav_id);
    EXPECT_EQ(record.kind, c.name);
    // No tags are recorded as an empty JSON list, not as an empty string.
    EXPECT_EQ(record.tags, "[]");
    EXPECT_FALSE(record.pin);
  }
}

TEST_F(FavoritesTest, AnImageIsPinnedOnceAndRetaggedWithoutUpload) {
  // The descriptor deliberately disagrees with the file photo.bin, so the checks below show that
  // the pin's name and type come from the descriptor. The thumbnail is there to be dropped.
  const Received image = Receive("photo.bin", 5000, "image", [](payload::Attachment& d) {
    d.name = "photo.jpg";
    d.mime = "image/jpeg";
    d.w = 640;
    d.h = 480;
    d.thumb = payload::Thumb{.blob_id = std::string(32, 'a'), .size = 10};
  });
  store::Favorite fav = NewFavorite("image");
  fav.blob_id = image.blob;
  fav.local_path = image.source.string();
  fav.size_bytes = 5000;
  ASSERT_TRUE(Favs().AddFavoriteSynced(ctx_, fav));
  // 0 is the message attachment from Receive, 3 the pin; a second 3 after the re-tagging would
  // mean the copy was uploaded twice.
  EXPECT_THAT(UploadKinds(), ::testing::ElementsAre(0, 3));

  const store::Favorite saved = Saved(fav.fav_id);
  ASSERT_TRUE(saved.pin);
  const payload::Attachment& pin = *saved.pin;
  // The pin has a blob of its own, so it does not depend on the message's blob.
  EXPECT_NE(pin.blob_id, image.desc.blob_id);
  EXPECT_EQ(pin.name, "photo.jpg");
  EXPECT_EQ(pin.mime, "image/jpeg");
  EXPECT_EQ(pin.w, 640);
  EXPECT_EQ(pin.h, 480);
  EXPECT_FALSE(pin.thumb);
  EXPECT_EQ(saved.size_bytes, 5000);
  ASSERT_TRUE(saved.local_path);
  EXPECT_EQ(fs::path(*saved.local_path), bob_->dir / "blobs" / (pin.blob_id + ".bin"));
  EXPECT_EQ(testing::FileBytes(*saved.local_path), testing::FileBytes(image.source));
  EXPECT_TRUE(env_.server().Blob(FavoritePinID(pin).value()));

  // New tags only: the stored pin and copy stay, nothing is uploaded again.
  store::Favorite retagged = saved;
  // Stands for a caller that sends no pin: AddFavoriteSynced has to take it from the stored row.
  retagged.pin.reset();
  retagged.tags = {"旅行", "2026"};
  ASSERT_TRUE(Favs().AddFavoriteSynced(ctx_, retagged));
  EXPECT_THAT(UploadKinds(), ::testing::ElementsAre(0, 3));
  const store::Favorite after = Saved(fav.fav_id);
  EXPECT_EQ(after.pin, saved.pin);
  EXPECT_EQ(after.local_path, saved.local_path);
  EXPECT_EQ(Record(fav.fav_id).tags, R"(["旅行","2026"])");

  // The copy is there: fetching answers it without a download.
  const size_t downloads = env_.server().BlobDownloads().size();
  auto path = Favs().FetchFavorite(ctx_, fav.fav_id);
  ASSERT_TRUE(path) << path.error().Text();
  EXPECT_EQ(path->string(), *saved.local_path);
  EXPECT_EQ(env_.server().BlobDownloads().size(), downloads);

  // Without the copy the pin is downloaded, recorded and announced.
  fs::remove(*saved.local_path);
  // Empties the queue of changes from the saves, so the wait below is met by the fetch and not by
  // an older entry.
  bob_->DrainChanges();
  path = Favs().FetchFavorite(ctx_, fav.fav_id);
  ASSERT_TRUE(path) << path.error().Text();
  EXPECT_EQ(testing::FileBytes(*path), testing::FileBytes(image.source));
  EXPECT_EQ(Saved(fav.fav_id).local_path, path->string());
  EXPECT_TRUE(bob_->AwaitChange([](const TableChange& c) { return c.table == "favorite"; }));
}

TEST_F(FavoritesTest, AFullQuotaKeepsAPlainCopyHere) {
  const Received file = Receive("Report.PDF", 4000, "file");
  // Set after Receive, and it refuses even the first pin. The save then reports an error and still
  // stores the favorite, so both are checked.
  env_.server().SetFavoritePinQuota(0);
  store::Favorite fav = NewFavorite("file");
  fav.blob_id = file.blob;
  fav.local_path = file.source.string();
  Status added = Favs().AddFavoriteSynced(ctx_, fav);
  ASSERT_FALSE(added);
  EXPECT_TRUE(added.error().Is(kErrFavoriteQuotaFull)) << added.error().Text();

  const store::Favorite saved = Saved(fav.fav_id);
  EXPECT_FALSE(saved.pin);
  // The suffix comes out in lower case: Report.PDF gives "favorite-<id>.pdf".
  const fs::path copy = bob_->dir / "blobs" / ("favorite-" + HexEncode(fav.fav_id) + ".pdf");
  EXPECT_EQ(saved.local_path, copy.string());
  EXPECT_EQ(testing::FileBytes(copy), testing::FileBytes(file.source));
  // Compared for equality, so any right for group or others fails the test, as does a missing
  // owner right.
  EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(Record(fav.fav_id).pin);

  // The suffix comes from the file's own name: a dot in a folder's name is none.
  const fs::path plain = env_.root() / "v1.2" / "notes";
  fs::create_directories(plain.parent_path());
  FavWriteFile(plain, 50, 9);
  store::Favorite note = NewFavorite("file");
  note.local_path = plain.string();
  // This favorite has a path but no source blob, so the local file alone leads to the upload, the
  // refusal and the copy.
  ASSERT_FALSE(Favs().AddFavoriteSynced(ctx_, note));
  EXPECT_EQ(Saved(note.fav_id).local_path,
            (bob_->dir / "blobs" / ("favorite-" + HexEncode(note.fav_id))).string());
}

TEST_F(FavoritesTest, FetchingWithNeitherFileNorPin) {
  store::Favorite fav = NewFavorite("file");
  fav.local_path = (env_.root() / "nowhere.pdf").string();
  // With neither a file nor a source the save still succeeds and keeps the dead path in the row.
  // The fetch must look at the disk and not trust that a path is present.
  ASSERT_TRUE(Favs().AddFavoriteSynced(ctx_, fav));
  auto got = Favs().FetchFavorite(ctx_, fav.fav_id);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "文件已过期");
  // An ID that was never saved gives a different error from a favorite whose file is lost.
  got = Favs().FetchFavorite(ctx_, testing::RandomID());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "收藏不存在");
}

TEST_F(FavoritesTest, AnOfflineRemovalDeletesThePinOnlyOncePushed) {
  const Received file = Receive("notes.txt", 2000, "file");
  store::Favorite fav = NewFavorite("file");
  fav.blob_id = file.blob;
  fav.local_path = file.source.string();
  ASSERT_TRUE(Favs().AddFavoriteSynced(ctx_, fav));
  const store::Favorite saved = Saved(fav.fav_id);
  ASSERT_TRUE(saved.pin);
  // Read before the removal, which takes the row and its pin away.
  const ID16 pin = FavoritePinID(*saved.pin).value();

  // Never connected: the removal is local at once, and the pin stays on the server.
  ASSERT_TRUE(Favs().RemoveFavoriteSynced(ctx_, fav.fav_id));
  auto gone = bob_->store->favorites().Favorite(ctx_, fav.fav_id);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
  EXPECT_TRUE(env_.server().Blob(pin));
  // Not even an attempt may be sent before the removal is pushed; a blob that is still there would
  // not prove that alone.
  EXPECT_TRUE(env_.Sent("DELETE", "/v1/blobs/" + saved.pin->blob_id).empty());

  // The round pushes the removal; a failed deletion waits for the next round.
  const int fault = env_.server().AddFault(
      testserver::Fault{.method = "DELETE", .path = "/v1/blobs/*", .status = 500, .times = 1});
  ASSERT_TRUE(bob_->client->account_sync().SyncAccountData(ctx_));
  EXPECT_TRUE(env_.server().Blob(pin));
  env_.server().RemoveFault(fault);
  ASSERT_TRUE(bob_->client->account_sync().SyncAccountData(ctx_));
  EXPECT_FALSE(env_.server().Blob(pin));
  // An empty queue shows that the entry was cleared and not just that the blob is gone.
  auto left = bob_->store->favorites().PendingFavoriteBlobDeletions(ctx_);
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty());

  // Removing what is not there is no error.
  EXPECT_TRUE(Favs().RemoveFavoriteSynced(ctx_, testing::RandomID()));
}

}  // namespace
}  // namespace norvalet::session

/*
 * Checks the attachment table against a real store: rows are planted with plain SQL, the table's
 * methods are called, and results are read back through the table or by direct queries. Planting
 * by SQL lets a test set up states the methods would not write, such as malformed IDs or chosen
 * change times. The queue tests give unwanted rows tempting values, so that a lost filter changes
 * the expected order. The view tests follow one blob through recording, announcing and re-arming,
 * where each step depends on the one before.
 */
#include "core/store/attachments.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/base/codec.h"
#include "core/payload/json.h"
#include "core/store/store_test_util.h"

namespace norvalet::store {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::StoreTest;
using testing::TestID;

// The IDs differ in the last byte alone, so ordering by blob ID is ordering by n. The expected
// lists rely on this wherever other sort keys tie.
ID16 Blob(uint8_t n) {
  ID16 id{};
  id[0] = 0xb0;
  id[15] = n;
  return id;
}

class AttachmentsTest : public StoreTest {
 protected:
  // The base class must set up first, because Exec needs its store. The conversation row is the
  // one that conv_ names in every message and attachment added later.
  void SetUp() override {
    StoreTest::SetUp();
    Exec("INSERT INTO conversation (convID, kind, lastActivityAt) VALUES (?, 0, 0)", conv_);
  }

  // Runs a statement outside the table under test. The ASSERT macros return from this helper only,
  // so the failure is recorded but the calling test goes on.
  template <class... A>
  void Exec(std::string_view sql, const A&... args) {
    auto lease = store().AcquireWriter(ctx_);
    // The streamed text is evaluated only when the check fails, so error() is not called on a good
    // result.
    ASSERT_TRUE(lease.has_value()) << lease.error().Text();
    auto st = (*lease)->Exec(sql, args...);
    ASSERT_TRUE(st.has_value()) << sql << ": " << st.error().Text();
  }

  std::string QueryText(std::string_view sql) {
    auto lease = store().AcquireWriter(ctx_);
    EXPECT_TRUE(lease.has_value());
    // EXPECT does not leave the function, so a failed lease must be handled before it is
    // dereferenced.
    if (!lease) return "";
    auto v = (*lease)->QueryText(sql);
    EXPECT_TRUE(v.has_value()) << v.error().Text();
    // The first value_or unwraps the result and the second the optional text, so SQL NULL comes
    // back as the word "NULL".
    return v.value_or(std::nullopt).value_or("NULL");
  }

  // Adds a message without any attachment, for the case where a known message must not appear in
  // the result.
  void AddMessage(const ID16& msg) {
    Exec(
        "INSERT INTO message (msgID, convID, senderUserID, senderDeviceID, sentAt, receivedAt, "
        "kind, state, outgoing) VALUES (?, ?, ?, ?, 0, 0, 'file', 1, 0)",
        msg, conv_, TestID(8), TestID(9));
  }

  // A full row; the message is created when it does not exist yet.
  void AddAttachment(const Attachment& a) {
    // OR IGNORE lets several attachments share one message without the test having to create it
    // first.
    Exec(
        "INSERT OR IGNORE INTO message (msgID, convID, senderUserID, senderDeviceID, sentAt, "
        "receivedAt, kind, state, outgoing) VALUES (?, ?, ?, ?, 0, 0, 'file', 1, 0)",
        a.msg_id, a.conv_id, TestID(8), TestID(9));
    Exec(
        "INSERT INTO attachment (blobID, msgID, convID, idx, name, mime, size, chunks, "
        "chunkSize, localPath, state, error, updatedAt, thumbPath, hasThumb) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        a.blob_id, a.msg_id, a.conv_id, a.idx, a.name, a.mime, a.size, a.chunks, a.chunk_size,
        a.local_path, static_cast<int64_t>(a.state), a.error, a.updated_at, a.thumb_path,
        a.has_thumb);
  }

  // A minimal row: not downloaded, no thumbnail, every optional text absent. The default change
  // time of 1 is far below any current clock, so a later value above 1 proves that a write stamped
  // the row.
  Attachment Row(uint8_t blob, int64_t updated_at = 1) {
    Attachment a;
    a.blob_id = Blob(blob);
    a.msg_id = msg_;
    a.conv_id = conv_;
    a.size = 10;
    a.chunks = 1;
    a.chunk_size = 1048576;
    a.updated_at = updated_at;
    return a;
  }

  // A failed read and a missing row both come back empty, but the failed read has also failed the
  // test by then.
  std::optional<Attachment> Get(const ID16& blob) {
    auto a = store().attachments().Attachment(ctx_, blob);
    EXPECT_TRUE(a.has_value()) << a.error().Text();
    return a.value_or(std::nullopt);
  }

  // Reduces rows to their blob IDs in the order returned, so one matcher checks both selection and
  // sorting.
  static std::vector<ID16> Blobs(const Result<std::vector<Attachment>>& rows) {
    EXPECT_TRUE(rows.has_value()) << rows.error().Text();
    std::vector<ID16> out;
    if (rows) {
      for (const Attachment& a : *rows) out.push_back(a.blob_id);
    }
    return out;
  }

  // The limit of 100 is well above what these tests insert, so the list is complete.
  std::vector<ID16> PendingViews() {
    auto v = store().attachments().PendingAttachmentViews(ctx_, 100);
    EXPECT_TRUE(v.has_value()) << v.error().Text();
    return v.value_or(std::vector<ID16>{});
  }

  const ID16 conv_ = TestID(1);
  const ID16 msg_ = TestID(2);
};

TEST_F(AttachmentsTest, RowRoundTrip) {
  // Most fields get a value of their own, so two columns swapped between the SQL and the scan
  // would show up below.
  Attachment a = Row(1, 42);
  a.idx = 3;
  a.name = "a.pdf";
  a.mime = "application/pdf";
  a.size = 1234;
  a.chunks = 2;
  a.local_path = "/x/a.pdf";
  a.state = AttachmentState::kExpired;
  a.error = "gone";
  a.thumb_path = "/x/t.jpg";
  a.has_thumb = true;
  AddAttachment(a);
  // The second row shows that the lookup goes by ID, and it supplies the NULL columns checked
  // further down.
  AddAttachment(Row(2));

  std::optional<Attachment> got = Get(Blob(1));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->blob_id, a.blob_id);
  EXPECT_EQ(got->msg_id, a.msg_id);
  EXPECT_EQ(got->conv_id, a.conv_id);
  EXPECT_EQ(got->idx, 3);
  EXPECT_EQ(got->name, "a.pdf");
  EXPECT_EQ(got->mime, "application/pdf");
  EXPECT_EQ(got->size, 1234);
  EXPECT_EQ(got->chunks, 2);
  EXPECT_EQ(got->chunk_size, 1048576);
  EXPECT_EQ(got->local_path, "/x/a.pdf");
  EXPECT_EQ(got->state, AttachmentState::kExpired);
  EXPECT_EQ(got->error, "gone");
  EXPECT_EQ(got->updated_at, 42);
  EXPECT_EQ(got->thumb_path, "/x/t.jpg");
  EXPECT_TRUE(got->has_thumb);

  got = Get(Blob(2));
  ASSERT_TRUE(got.has_value());
  // The conditions are joined with "or", so a single optional that is set makes this fail.
  EXPECT_FALSE(got->name || got->mime || got->local_path || got->error || got->thumb_path);
  EXPECT_FALSE(got->has_thumb);
  EXPECT_FALSE(Get(Blob(3)).has_value());

  // Shortens the conversation ID to two bytes. The row is still found by its blob ID, but decoding
  // must fail, and the 2 at the end of the message is the length it met.
  Exec("UPDATE attachment SET convID = X'0102' WHERE blobID = ?", Blob(2));
  auto bad = store().attachments().Attachment(ctx_, Blob(2));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "记录里的 ID 长度异常: 2");
}

TEST_F(AttachmentsTest, SetAttachmentState) {
  Attachment a = Row(1);
  a.local_path = "/kept";
  a.error = "old error";
  AddAttachment(a);

  // Passes neither path nor error: the path must survive and the old error must go.
  ASSERT_TRUE(store()
                  .attachments()
                  .SetAttachmentState(ctx_, Blob(1), AttachmentState::kDownloading, std::nullopt,
                                      std::nullopt)
                  .has_value());
  std::optional<Attachment> got = Get(Blob(1));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->state, AttachmentState::kDownloading);
  EXPECT_EQ(got->local_path, "/kept");
  EXPECT_FALSE(got->error.has_value());
  EXPECT_GT(got->updated_at, 1);

  // Passes both, so both must replace what is stored.
  ASSERT_TRUE(store()
                  .attachments()
                  .SetAttachmentState(ctx_, Blob(1), AttachmentState::kFailed, "/new", "boom")
                  .has_value());
  got = Get(Blob(1));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->state, AttachmentState::kFailed);
  EXPECT_EQ(got->local_path, "/new");
  EXPECT_EQ(got->error, "boom");

  // No row has this blob. The call succeeds, and the count of 1 below shows that it did not insert
  // one.
  EXPECT_TRUE(store()
                  .attachments()
                  .SetAttachmentState(ctx_, Blob(9), AttachmentState::kReady, "/x", std::nullopt)
                  .has_value());
  EXPECT_EQ(QueryText("SELECT count(*) FROM attachment"), "1");
}

TEST_F(AttachmentsTest, SetAttachmentThumbPathLeavesHasThumb) {
  AddAttachment(Row(1));
  ASSERT_TRUE(store().attachments().SetAttachmentThumbPath(ctx_, Blob(1), "/t.jpg").has_value());
  std::optional<Attachment> got = Get(Blob(1));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->thumb_path, "/t.jpg");
  // Storing a path must not claim that the descriptor carries a thumbnail; the row began with the
  // flag off.
  EXPECT_FALSE(got->has_thumb);
  EXPECT_GT(got->updated_at, 1);
}

TEST_F(AttachmentsTest, PendingAttachments) {
  auto add = [&](uint8_t blob, int64_t updated, AttachmentState state, bool thumb) {
    Attachment a = Row(blob, updated);
    a.state = state;
    a.has_thumb = thumb;
    AddAttachment(a);
  };
  // Rows 2 and 3 tie at time 10 and fall back to blob order, with row 1 at time 30 after them.
  // Rows 4 to 7 have the older time 5, so any of them would head the list if its thumbnail or
  // state were not filtered out.
  add(1, 30, AttachmentState::kNotDownloaded, false);
  add(2, 10, AttachmentState::kFailed, false);
  add(3, 10, AttachmentState::kNotDownloaded, false);
  add(4, 5, AttachmentState::kNotDownloaded, true);
  add(5, 5, AttachmentState::kDownloading, false);
  add(6, 5, AttachmentState::kReady, false);
  add(7, 5, AttachmentState::kExpired, false);

  EXPECT_THAT(Blobs(store().attachments().PendingAttachments(ctx_, 10)),
              ElementsAre(Blob(2), Blob(3), Blob(1)));
  EXPECT_THAT(Blobs(store().attachments().PendingAttachments(ctx_, 2)),
              ElementsAre(Blob(2), Blob(3)));
  EXPECT_THAT(Blobs(store().attachments().PendingAttachments(ctx_, 0)), IsEmpty());
  // Without the guard the engine would read a negative limit as no limit and return the whole
  // queue.
  EXPECT_THAT(Blobs(store().attachments().PendingAttachments(ctx_, -5)), IsEmpty());
}

TEST_F(AttachmentsTest, AttachmentsOfMessages) {
  const ID16 m1 = TestID(3), m2 = TestID(4), m3 = TestID(5);
  // m3 exists as a message but has no attachments, so it must be missing from the map instead of
  // having an empty list.
  AddMessage(m3);
  Attachment a = Row(1);
  a.msg_id = m1;
  // Inserted with the higher idx first, so insertion order cannot pass for the required order.
  a.idx = 1;
  AddAttachment(a);
  a = Row(2);
  a.msg_id = m1;
  a.idx = 0;
  AddAttachment(a);
  a = Row(3);
  a.msg_id = m2;
  AddAttachment(a);

  const std::vector<ID16> ids = {m1, m2, m3};
  auto by_msg = store().attachments().AttachmentsOfMessages(ctx_, ids);
  ASSERT_TRUE(by_msg.has_value()) << by_msg.error().Text();
  ASSERT_EQ(by_msg->size(), 2u);
  ASSERT_EQ(by_msg->at(m1).size(), 2u);
  EXPECT_EQ(by_msg->at(m1)[0].blob_id, Blob(2));
  EXPECT_EQ(by_msg->at(m1)[1].blob_id, Blob(1));
  ASSERT_EQ(by_msg->at(m2).size(), 1u);
  EXPECT_FALSE(by_msg->contains(m3));

  // An empty list is a success with an empty map, not an error.
  auto none = store().attachments().AttachmentsOfMessages(ctx_, {});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  // A list longer than one statement takes: the IDs at both ends are still found.
  std::vector<ID16> many(20000);
  // Spreads i over two bytes so that the filler IDs are distinct; 19999 still fits in 16 bits.
  for (size_t i = 0; i < many.size(); ++i) {
    many[i].fill(0x77);
    many[i][0] = static_cast<uint8_t>(i >> 8);
    many[i][1] = static_cast<uint8_t>(i);
  }
  // Index 0 falls into the first statement and index 19999 into the second, which starts at 16384.
  // Finding both proves that the rounds are joined.
  many.front() = m1;
  many.back() = m2;
  auto wide = store().attachments().AttachmentsOfMessages(ctx_, many);
  ASSERT_TRUE(wide.has_value()) << wide.error().Text();
  // Exactly two keys also means that neither the filler IDs nor the unused NULL places matched a
  // row.
  EXPECT_EQ(wide->size(), 2u);
  EXPECT_EQ(wide->at(m1).size(), 2u);
}

TEST_F(AttachmentsTest, QueryAttachments) {
  const ID16 other = TestID(6);
  auto add = [&](uint8_t blob, const ID16& msg, int64_t idx, int64_t updated, bool thumb,
                 std::optional<std::string> local, std::optional<std::string> thumb_path) {
    Attachment a = Row(blob, updated);
    a.msg_id = msg;
    a.idx = idx;
    a.has_thumb = thumb;
    a.local_path = std::move(local);
    a.thumb_path = std::move(thumb_path);
    // Every row is marked failed to show that the thumbnail queue does not look at the state.
    a.state = AttachmentState::kFailed;
    AddAttachment(a);
  };
  add(1, msg_, 1, 10, true, std::nullopt, std::nullopt);
  add(2, msg_, 0, 30, true, std::nullopt, std::nullopt);
  add(3, msg_, 0, 20, true, std::nullopt, "/t");      // thumbnail already fetched
  add(4, other, 0, 40, true, "/file", std::nullopt);  // file already here
  add(5, other, 1, 50, false, std::nullopt, std::nullopt);
  add(6, other, 2, 30, true, std::nullopt, std::nullopt);

  // Rows 2 and 3 share idx 0 and sort by blob ID; row 1 has idx 1 and comes last.
  EXPECT_THAT(
      Blobs(store().attachments().QueryAttachments(ctx_, AttachmentQuery::kOfMessage, msg_)),
      ElementsAre(Blob(2), Blob(3), Blob(1)));
  // Row 3 already has its thumbnail, row 4 its file, and row 5 has no thumbnail to fetch although
  // it is the newest. Of the rest, 2 and 6 tie at time 30 and row 1 follows with 10.
  EXPECT_THAT(
      Blobs(store().attachments().QueryAttachments(ctx_, AttachmentQuery::kThumbnailQueue, 64)),
      ElementsAre(Blob(2), Blob(6), Blob(1)));
  EXPECT_THAT(
      Blobs(store().attachments().QueryAttachments(ctx_, AttachmentQuery::kThumbnailQueue, 1)),
      ElementsAre(Blob(2)));

  // No argument is given where one is needed, so the count check answers with an error before any
  // SQL runs.
  auto wrong = store().attachments().QueryAttachments(ctx_, AttachmentQuery::kOfMessage);
  EXPECT_FALSE(wrong.has_value());
}

TEST_F(AttachmentsTest, AutomaticDownloadQueue) {
  constexpr int64_t kMax = 1000;
  // The trailing underscore keeps the fixture's Row() reachable; a local type named Row would hide
  // it in the loop below.
  struct Row_ {
    uint8_t blob;
    const char* mime;  // nullptr: none
    int64_t size;
    bool thumb;
    bool viewed_elsewhere;
    AttachmentState state = AttachmentState::kNotDownloaded;
  };
  // Each row probes one rule. Rows 4 and 5 sit on either side of the size limit, row 6 has an
  // upper-case type that LIKE still matches, and row 8 has no type and a negative size. Row 7
  // would qualify but for its state, while rows 2 and 3 carry thumbnails and differ in being
  // viewed elsewhere.
  const std::vector<Row_> rows = {
      {1, "audio/mp4", 5000, false, false, AttachmentState::kFailed},
      {2, "image/jpeg", 5000, true, false},
      {3, "image/png", 5000, true, true},
      {4, "application/pdf", kMax, false, false},
      {5, "application/pdf", kMax - 1, false, false},
      {6, "AUDIO/x-m4a", 5000, false, false},
      {7, "audio/mp4", 10, false, false, AttachmentState::kReady},
      {8, nullptr, -1, false, false},
      {9, "application/zip", 5000, false, true},
      {10, "image/gif", 10, false, false},
  };
  for (const Row_& r : rows) {
    // The blob number doubles as the change time, so the queue order is the numeric order.
    Attachment a = Row(r.blob, r.blob);
    if (r.mime) a.mime = r.mime;
    a.size = r.size;
    a.has_thumb = r.thumb;
    a.state = r.state;
    AddAttachment(a);
    if (r.viewed_elsewhere) {
      Exec("INSERT INTO attachmentViewing (blobID, remoteViewed) VALUES (?, 1)", Blob(r.blob));
    }
  }
  // A view recorded here only does not count as viewed elsewhere.
  Exec("INSERT INTO attachmentViewing (blobID, localViewed) VALUES (?, 1)", Blob(2));

  struct Case {
    bool files;
    bool elsewhere;
    std::vector<uint8_t> want;
  };
  // Audio and images without a thumbnail, 1, 6 and 10, come in every case. Allowing files adds row
  // 5 alone, as 999 is below 1000 while 4 is at the limit. Allowing views from elsewhere adds 3
  // despite its thumbnail and 9 despite its type and size. Rows 2, 7 and 8 stay out throughout.
  const std::vector<Case> cases = {
      {false, false, {1, 6, 10}},
      {true, false, {1, 5, 6, 10}},
      {false, true, {1, 3, 6, 9, 10}},
      {true, true, {1, 3, 5, 6, 9, 10}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(::testing::Message() << "files=" << tc.files << " elsewhere=" << tc.elsewhere);
    std::vector<ID16> want;
    for (uint8_t b : tc.want) want.push_back(Blob(b));
    EXPECT_EQ(Blobs(store().attachments().PendingAutoAttachmentsForView(ctx_, kMax, tc.files,
                                                                        tc.elsewhere, 50)),
              want);
  }
  // With both options on, the full list begins 1, 3, 5, and the limit cuts it after two rows.
  EXPECT_THAT(Blobs(store().attachments().PendingAutoAttachmentsForView(ctx_, kMax, true, true, 2)),
              ElementsAre(Blob(1), Blob(3)));
  EXPECT_THAT(
      Blobs(store().attachments().PendingAutoAttachmentsForView(ctx_, kMax, true, true, -1)),
      IsEmpty());
}

TEST_F(AttachmentsTest, DeleteConversationAttachmentFiles) {
  const fs::path root = store().root_dir();
  fs::create_directories(root / "attachments");
  auto touch = [](const fs::path& p) {
    std::ofstream(p) << "x";
    return p.string();
  };
  const std::string plain = touch(root / "attachments" / "plain.bin");
  const std::string thumb = touch(root / "attachments" / "plain.thumb");
  const std::string fav_blob = touch(root / "attachments" / "fav-blob.bin");
  const std::string fav_path = touch(root / "attachments" / "fav-path.bin");
  const std::string fav_thumb = touch(root / "attachments" / "fav-thumb.bin");
  // Lies in the account's root but outside its media folder, so the deletion must pass over it
  // although a row names it.
  const std::string outside = touch(root / "outside.bin");
  // A path in a row with no file behind it. It must not turn the run into an error.
  const std::string missing = (root / "attachments" / "missing.bin").string();

  auto add = [&](uint8_t blob, std::optional<std::string> local, std::optional<std::string> th) {
    Attachment a = Row(blob);
    a.local_path = std::move(local);
    a.thumb_path = std::move(th);
    AddAttachment(a);
  };
  add(1, plain, thumb);
  add(2, fav_blob, std::nullopt);
  add(3, fav_path, std::nullopt);
  add(4, std::nullopt, fav_thumb);
  add(5, outside, std::nullopt);
  add(6, missing, std::nullopt);
  // The three favorites cover the three ways to protect a row: this one by blob ID, the next by
  // the local path, and the last by a path equal to the attachment's thumbnail.
  Exec(
      "INSERT INTO favorite (favID, kind, blobID, createdAt, updatedAt) "
      "VALUES (?, 'file', ?, 0, 0)",
      TestID(10), Blob(2));
  Exec(
      "INSERT INTO favorite (favID, kind, localPath, createdAt, updatedAt) "
      "VALUES (?, 'file', ?, 0, 0)",
      TestID(11), fav_path);
  Exec(
      "INSERT INTO favorite (favID, kind, localPath, createdAt, updatedAt) "
      "VALUES (?, 'image', ?, 0, 0)",
      TestID(12), fav_thumb);

  auto st = store().attachments().DeleteConversationAttachmentFiles(ctx_);
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  // Both files of the unprotected row go, as the path and the thumbnail are handled separately.
  EXPECT_FALSE(fs::exists(plain));
  EXPECT_FALSE(fs::exists(thumb));
  EXPECT_TRUE(fs::exists(fav_blob));
  EXPECT_TRUE(fs::exists(fav_path));
  EXPECT_TRUE(fs::exists(fav_thumb));
  EXPECT_TRUE(fs::exists(outside));
  // The rows keep their paths.
  std::optional<Attachment> row = Get(Blob(1));
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->local_path, plain);
  // Deleting files leaves the table alone, so the six rows are still there.
  EXPECT_EQ(QueryText("SELECT count(*) FROM attachment"), "6");
}

TEST_F(AttachmentsTest, LocalViews) {
  AddAttachment(Row(1));
  AddAttachment(Row(2));
  // Recording a view for a blob without an attachment row succeeds but leaves the viewing table
  // empty.
  ASSERT_TRUE(store().attachments().RecordLocalAttachmentView(ctx_, Blob(9)).has_value());
  EXPECT_EQ(QueryText("SELECT count(*) FROM attachmentViewing"), "0");

  // Recorded in the order 2, 1 so that the sorted result below cannot be mere insertion order.
  ASSERT_TRUE(store().attachments().RecordLocalAttachmentView(ctx_, Blob(2)).has_value());
  ASSERT_TRUE(store().attachments().RecordLocalAttachmentView(ctx_, Blob(1)).has_value());
  // A two-byte ID that sorts before the others. With a limit of 1 it would take the only place if
  // it were filtered after the limit.
  Exec("INSERT INTO attachmentViewing (blobID, localViewed, announced) VALUES (X'0102', 1, 0)");
  EXPECT_THAT(PendingViews(), ElementsAre(Blob(1), Blob(2)));
  auto one = store().attachments().PendingAttachmentViews(ctx_, 1);
  ASSERT_TRUE(one.has_value());
  EXPECT_THAT(*one, ElementsAre(Blob(1)));

  // The malformed row is not in this list and stays unannounced, yet the pending list is empty
  // afterwards.
  const std::vector<ID16> announced = {Blob(1), Blob(2)};
  ASSERT_TRUE(store().attachments().MarkAttachmentViewsAnnounced(ctx_, announced).has_value());
  EXPECT_THAT(PendingViews(), IsEmpty());

  // Viewing again re-arms the announcement.
  ASSERT_TRUE(store().attachments().RecordLocalAttachmentView(ctx_, Blob(1)).has_value());
  EXPECT_THAT(PendingViews(), ElementsAre(Blob(1)));
}

TEST_F(AttachmentsTest, RemoteViewsApplyOnce) {
  AddAttachment(Row(1));
  // Starts with blob 1 viewed here and already announced, so anything pending later must come from
  // the calls that follow.
  ASSERT_TRUE(store().attachments().RecordLocalAttachmentView(ctx_, Blob(1)).has_value());
  ASSERT_TRUE(store()
                  .attachments()
                  .MarkAttachmentViewsAnnounced(ctx_, std::vector<ID16>{Blob(1)})
                  .has_value());

  // Blob 5 has no attachment row. A remote view of it is stored all the same, unlike a local one.
  const std::vector<ID16> first = {Blob(1), Blob(5)};
  auto applied = store().attachments().ApplyRemoteAttachmentViews(ctx_, TestID(7), first, false);
  ASSERT_TRUE(applied.has_value()) << applied.error().Text();
  EXPECT_TRUE(*applied);
  // Three digits per blob: viewed here, viewed elsewhere, announced. Blob 1 gains the remote flag
  // and keeps the other two; blob 5 is known only from the other device and counts as announced.
  EXPECT_EQ(QueryText("SELECT group_concat(localViewed || remoteViewed || announced, ',') FROM "
                      "(SELECT * FROM attachmentViewing ORDER BY blobID)"),
            "111,011");
  EXPECT_THAT(PendingViews(), IsEmpty());

  // The same announcement again changes nothing, even with other contents.
  const std::vector<ID16> again = {Blob(6)};
  // Reuses message ID 7 with a new blob and a snapshot request. Had any of it been applied, blob 6
  // would make three rows or the pending list would not be empty.
  applied = store().attachments().ApplyRemoteAttachmentViews(ctx_, TestID(7), again, true);
  ASSERT_TRUE(applied.has_value());
  EXPECT_FALSE(*applied);
  EXPECT_EQ(QueryText("SELECT count(*) FROM attachmentViewing"), "2");
  EXPECT_THAT(PendingViews(), IsEmpty());

  // A snapshot request re-arms every known view, remote ones included.
  applied = store().attachments().ApplyRemoteAttachmentViews(ctx_, TestID(8), {}, true);
  ASSERT_TRUE(applied.has_value());
  EXPECT_TRUE(*applied);
  // Blob 5 was viewed only on the other device, yet it is offered again, because a snapshot covers
  // views from any source.
  EXPECT_THAT(PendingViews(), ElementsAre(Blob(1), Blob(5)));
}

// The media cleaner keeps what any table still refers to; a pin that is not JSON refers to
// nothing and must not make the whole query fail.
TEST_F(AttachmentsTest, RetainedReferencesCoverEveryTableThatKeepsMedia) {
  Attachment att = Row(31);
  att.local_path = "/a/file";
  att.thumb_path = "/a/thumb";
  AddAttachment(att);
  payload::Attachment pin;
  // The pin names blob 42 while the favorite's own column holds 41, so each must reach the result
  // by its own branch of the query. The pin's other fields are filler.
  pin.blob_id = HexEncode(Blob(42));
  pin.key = Base64Encode(Bytes(32, 1));
  pin.nonce_prefix = Base64Encode(Bytes(4, 1));
  pin.sha256 = Base64Encode(Bytes(32, 1));
  pin.size = 10;
  pin.chunk_size = 1048576;
  pin.chunks = 1;
  Exec(
      "INSERT INTO favorite (favID, kind, createdAt, updatedAt, blobID, localPath, pin) "
      "VALUES (?, 'image', 1, 1, ?, '/f/copy', ?)",
      TestID(40), Blob(41), payload::ToJson(pin).dump());
  // Has neither blob nor path besides the unreadable pin, so this favorite must add nothing to
  // either set.
  Exec(
      "INSERT INTO favorite (favID, kind, createdAt, updatedAt, pin) "
      "VALUES (?, 'image', 1, 1, 'not json')",
      TestID(43));
  Exec(
      "INSERT INTO momentPost (postID, authorUserID, epochID, createdAt, fetchedAt) "
      "VALUES (?, ?, 1, 1, 1)",
      TestID(50), TestID(8));
  Exec("INSERT INTO momentAttachment (blobID, postID, localPath) VALUES (?, ?, '/m/pic')", Blob(51),
       TestID(50));
  ASSERT_TRUE(store().profile_assets().PrepareProfileAssets(ctx_).has_value());
  // Blob 60 is the current image and must be kept. Blobs 61 and 62, retired and pending, must not
  // appear below.
  Exec(
      "INSERT INTO profileAsset (userID, kind, blobID, localPath, retiredBlobID, pendingBlobID) "
      "VALUES (?, 'avatar', ?, '/p/avatar', ?, ?)",
      TestID(8), Blob(60), Blob(61), Blob(62));
  // A profile row that names neither blob nor path; it must not add an empty entry.
  Exec("INSERT INTO profileAsset (userID, kind) VALUES (?, 'cover')", TestID(8));

  auto refs = store().attachments().RetainedAttachmentReferences(ctx_);
  ASSERT_TRUE(refs.has_value()) << refs.error().Text();
  // Whole sets are compared, so an extra path fails the test just as a missing one does.
  EXPECT_EQ(refs->local_paths,
            (std::set<std::string>{"/a/file", "/a/thumb", "/f/copy", "/m/pic", "/p/avatar"}));
  // One ID comes from each source: the attachment, the favorite's column, its pin, the moment and
  // the profile image.
  EXPECT_EQ(refs->blob_ids,
            (std::set<std::string>{HexEncode(Blob(31)), HexEncode(Blob(41)), HexEncode(Blob(42)),
                                   HexEncode(Blob(51)), HexEncode(Blob(60))}));
}

}  // namespace
}  // namespace norvalet::store

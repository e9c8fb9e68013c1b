/*
 * Tests the drains of attachment_tiering.cpp against a real store. Most tests insert attachment
 * rows with Add, replace the fetches through TieringSeam and call a drain directly, so its result
 * and the list of fetched blobs are settled when it returns. The concurrency tests go through
 * StartAttachmentTiering and watch the connection's count of running tasks to learn which drains
 * have ended. The last test uses two accounts and real transfers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/codec.h"
#include "core/session/attachments.h"
#include "core/session/connection.h"
#include "core/session/session_test_util.h"
#include "core/session/test_seams.h"
#include "testing/support/wait.h"

namespace norvalet::session {
namespace {

namespace fs = std::filesystem;
using testing::Device;
using testing::RandomID;
using testing::SessionEnv;
using testing::TestContext;

constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1024 * 1024;

// size is just the recorded number: no data of that size exists. updated_at decides the order in
// which the drains take the rows.
struct Row {
  std::string mime;
  int64_t size = 0;
  bool has_thumb = false;
  bool viewed_elsewhere = false;
  int64_t updated_at = 0;
};

// Bob's database with rows put in place directly, and the drains' fetches replaced by ones
// that note what they were asked for.
class TieringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bob_ = env_.NewAccount("bob");
    conv_ = RandomID();
    msg_ = RandomID();
    // The rows of Add all hang on this one conversation and message.
    Exec("INSERT INTO conversation (convID, kind, lastActivityAt) VALUES (?, 0, 0)", conv_);
    Exec(
        "INSERT INTO message (msgID, convID, senderUserID, senderDeviceID, sentAt, receivedAt, "
        "kind, state, outgoing) VALUES (?, ?, ?, ?, 0, 0, 'file', 1, 0)",
        msg_, conv_, RandomID(), RandomID());
  }

  template <class... A>
  void Exec(std::string_view sql, const A&... args) {
    // The writer is held until Exec returns. A failed ASSERT leaves Exec alone; the test that
    // called it goes on with the failure recorded.
    auto lease = bob_->store->AcquireWriter(ctx_);
    ASSERT_TRUE(lease.has_value()) << lease.error().Text();
    auto st = (*lease)->Exec(sql, args...);
    ASSERT_TRUE(st.has_value()) << sql << ": " << st.error().Text();
  }

  ID16 Add(const Row& r) {
    const ID16 blob = RandomID();
    // One chunk is recorded whatever the size, which is enough while the replaced fetches read no
    // data.
    Exec(
        "INSERT INTO attachment (blobID, msgID, convID, mime, size, chunks, chunkSize, state, "
        "updatedAt, hasThumb) VALUES (?, ?, ?, ?, ?, 1, 1048576, 0, ?, ?)",
        blob, msg_, conv_, r.mime, r.size, r.updated_at, static_cast<int64_t>(r.has_thumb));
    if (r.viewed_elsewhere) {
      Exec("INSERT INTO attachmentViewing (blobID, remoteViewed) VALUES (?, 1)", blob);
    }
    names_[blob] = r.mime + "/" + std::to_string(r.size);
    return blob;
  }

  // Full fetches succeed and leave the row ready; thumbnail fetches fail unless told otherwise.
  void RecordFetches(bool thumbnails_succeed = false) {
    // The first function stands for the full fetch, the second for the thumbnail fetch. The full
    // one has to mark the row ready: the drain selects the oldest pending row on each turn, so a
    // success that left it pending would be chosen again and again.
    TieringSeam::SetFetches(
        *bob_->client,
        [this](const Context& ctx, const ID16& blob) -> Status {
          {
            // Drains may run on background tasks while the test reads these lists. The lock ends
            // before the store is called, so a slow write does not block the readers.
            std::lock_guard lock(mu_);
            fetched_.push_back(blob);
          }
          return bob_->store->attachments().SetAttachmentState(
              ctx, blob, store::AttachmentState::kReady, "/tmp/" + HexEncode(blob), std::nullopt);
        },
        [this, thumbnails_succeed](const Context& ctx, const ID16& blob) -> Status {
          {
            std::lock_guard lock(mu_);
            ++thumb_tries_[blob];
          }
          // The try is already counted here, so failed thumbnails show up in the totals too.
          if (!thumbnails_succeed) return Fail(Error("测试：缩略图取不到"));
          return bob_->store->attachments().SetAttachmentThumbPath(ctx, blob,
                                                                  "/tmp/t" + HexEncode(blob));
        });
  }

  std::vector<ID16> Fetched() {
    std::lock_guard lock(mu_);
    return fetched_;
  }
  int ThumbTries(const ID16& blob) {
    std::lock_guard lock(mu_);
    // A blob that was not asked for yet gets an entry with 0.
    return thumb_tries_[blob];
  }
  int AllThumbTries() {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& [blob, tries] : thumb_tries_) n += tries;
    return n;
  }

  SessionEnv env_;
  Context ctx_ = TestContext(std::chrono::seconds(120));
  std::unique_ptr<Device> bob_;
  ID16 conv_{};
  ID16 msg_{};
  std::map<ID16, std::string> names_;

  std::mutex mu_;
  std::vector<ID16> fetched_;
  std::map<ID16, int> thumb_tries_;
};

TEST_F(TieringTest, DefaultOptionsFetchAudioBareImagesAndSmallFiles) {
  RecordFetches();
  // Three times the default limit of 1 MiB, yet fetched: the limit does not apply to audio, nor to
  // the 5 MiB image without a thumbnail below.
  const ID16 voice = Add({.mime = "audio/mp4", .size = 3 * kMiB, .updated_at = 10});
  const ID16 bare_image = Add({.mime = "IMAGE/png", .size = 5 * kMiB, .updated_at = 20});
  const ID16 small_pdf = Add({.mime = "application/pdf", .size = 500 * kKiB, .updated_at = 30});
  // This row and the next have the oldest times, so they would head the list if the drain selected
  // them.
  Add({.mime = "application/pdf", .size = 2 * kMiB, .updated_at = 5});
  Add({.mime = "image/jpeg", .size = 2 * kMiB, .has_thumb = true, .updated_at = 1});

  ASSERT_TRUE(bob_->client->attachments().DrainAutoAttachmentQueue(ctx_));
  // Oldest change first; the large file and the image with a thumbnail stay.
  EXPECT_EQ(Fetched(), (std::vector<ID16>{voice, bare_image, small_pdf}));

  // The requested drain takes every row without a thumbnail, whatever its size or type.
  ASSERT_TRUE(bob_->client->attachments().DrainAttachmentQueue(ctx_));
  // The three from before and the 2 MiB file; the image with a thumbnail is still left out.
  EXPECT_EQ(Fetched().size(), 4u);
}

TEST_F(TieringTest, OptionsDecideWhatTheAutomaticDrainFetches) {
  RecordFetches();
  // The limit itself is excluded: with 1000, a file of 1000 bytes stays and one of 999 is fetched.
  // viewed_elsewhere in the case is the option, the one inside row is the mark on the attachment;
  // both are needed to fetch a row that other rules leave out.
  struct Case {
    std::string name;
    bool include_files;
    int64_t limit;
    bool viewed_elsewhere;
    Row row;
    int64_t stored_limit;
    bool fetched;
  } cases[] = {
      {"a file of the limit", true, 1000, true, {.mime = "text/plain", .size = 1000}, 1000, false},
      {"one byte less", true, 1000, true, {.mime = "text/plain", .size = 999}, 1000, true},
      {"limit 0 is 1 MiB", true, 0, true, {.mime = "text/plain", .size = kMiB - 1}, kMiB, true},
      {"negative is 1 MiB", true, -7, true, {.mime = "text/plain", .size = kMiB}, kMiB, false},
      {"files off", false, kMiB, true, {.mime = "text/plain", .size = 10}, kMiB, false},
      {"audio with files off", false, kMiB, false, {.mime = "audio/ogg", .size = 9 * kMiB}, kMiB,
       true},
      {"viewed elsewhere, on", false, kMiB, true,
       {.mime = "image/jpeg", .size = 9 * kMiB, .has_thumb = true, .viewed_elsewhere = true},
       kMiB, true},
      {"viewed elsewhere, off", true, kMiB, false,
       {.mime = "image/jpeg", .size = 10, .has_thumb = true, .viewed_elsewhere = true}, kMiB,
       false},
      {"viewed elsewhere, a large file", false, kMiB, true,
       {.mime = "application/zip", .size = 50 * kMiB, .viewed_elsewhere = true}, kMiB, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Attachments& a = bob_->client->attachments();
    // This test does not connect, so the drain to watch is the direct call below.
    a.ConfigureAutomaticDownloads(c.include_files, c.limit, c.viewed_elsewhere);
    EXPECT_EQ(a.AutoDownloads().maximum_file_bytes, c.stored_limit);
    // The list grows over all cases, so each one compares with its length beforehand.
    const size_t before = Fetched().size();
    const ID16 blob = Add(c.row);
    ASSERT_TRUE(a.DrainAutoAttachmentQueue(ctx_));
    const std::vector<ID16> fetched = Fetched();
    EXPECT_EQ(fetched.size() - before, c.fetched ? 1u : 0u);
    // The size check keeps back() from an empty list when the expectation above has failed.
    if (c.fetched && fetched.size() > before) {
      EXPECT_EQ(fetched.back(), blob);
    }
    // A row refused in one case must not stay for the next: the 1000 byte file would be fetched as
    // soon as the limit is 1 MiB.
    Exec("DELETE FROM attachmentViewing");
    Exec("DELETE FROM attachment");
  }
}

TEST_F(TieringTest, AFailedFetchEndsTheDrain) {
  const ID16 first = Add({.mime = "audio/mp4", .size = 10, .updated_at = 1});
  // The newer row shows that the drain stops: it would be next if a failure were skipped.
  Add({.mime = "audio/mp4", .size = 10, .updated_at = 2});
  int tries = 0;
  TieringSeam::SetFetches(
      *bob_->client,
      [&](const Context&, const ID16& blob) -> Status {
        ++tries;
        EXPECT_EQ(blob, first);
        return Fail(Error("测试：下载失败"));
      },
      nullptr);
  Status st = bob_->client->attachments().DrainAutoAttachmentQueue(ctx_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "测试：下载失败");
  // One try means that the failed row was not repeated and the second not reached.
  EXPECT_EQ(tries, 1);

  // The drain gives the transfer gate back on the way out.
  auto hold = bob_->client->attachments().LockAttachments(TestContext(std::chrono::seconds(10)));
  // If the gate were still held, the wait would end with its context after ten seconds instead of
  // blocking the test.
  EXPECT_TRUE(hold);
}

TEST_F(TieringTest, AThumbnailBatchRunsAgainOnlyAfterProgress) {
  // A batch holds 64 rows. With 65 successes the first is full and made progress, so a second
  // takes the last row. With 65 failures the first is full but made none, so the drain ends after
  // 64 tries. With 63 the batch is not full and no other follows.
  struct Case {
    std::string name;
    bool succeed;
    int rows;
    int tries;
  } cases[] = {
      {"65 that succeed: a second batch", true, 65, 65},
      {"65 that fail: one batch", false, 65, 64},
      {"63 that succeed: one batch", true, 63, 63},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exec("DELETE FROM attachment");
    bob_->client->attachments().ResetThumbnailFailures();
    {
      std::lock_guard lock(mu_);
      thumb_tries_.clear();
    }
    RecordFetches(c.succeed);
    for (int i = 0; i < c.rows; ++i) {
      Add({.mime = "image/jpeg", .size = 100, .has_thumb = true, .updated_at = i});
    }
    ASSERT_TRUE(bob_->client->attachments().DrainThumbnailQueue(ctx_));
    EXPECT_EQ(AllThumbTries(), c.tries);
  }
}

TEST_F(TieringTest, TwoStartsRunOneThumbnailDrain) {
  // The one thumbnail succeeds without recording its path, so a second drain would fetch it
  // again; it is held inside its fetch until the second start has come and gone.
  const ID16 blob = Add({.mime = "image/png", .size = 100, .has_thumb = true});
  // These locals are used by the fetch on a task's thread, hence the lock for release and the
  // atomic counter.
  std::mutex gate_mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> tries{0};
  // No full fetch is given: the one row has a thumbnail, so the automatic drain passes it by.
  TieringSeam::SetFetches(
      *bob_->client, nullptr, [&](const Context&, const ID16& got) -> Status {
        EXPECT_EQ(got, blob);
        ++tries;
        std::unique_lock lock(gate_mu);
        // The predicate makes the order harmless: if release is set before the wait begins, the
        // fetch does not sleep at all.
        cv.wait(lock, [&] { return release; });
        return Ok();
      });
  auto open = [&] {
    {
      std::lock_guard lock(gate_mu);
      release = true;
    }
    cv.notify_all();
  };
  // A failed ASSERT returns early, and the held fetch would then wait for ever. Declared after the
  // mutex and the condition variable, this object runs its destructor before they go.
  struct OpenOnExit {
    std::function<void()> open;
    ~OpenOnExit() { open(); }
  } open_on_exit{open};
  Attachments& a = bob_->client->attachments();
  WaitGroup& tasks = bob_->client->connection().pump_wg();

  a.StartAttachmentTiering(ctx_);
  ASSERT_TRUE(testsupport::Eventually([&] { return tries.load() == 1; }));
  // The first drain is known to be inside its fetch by now, so this start is sure to find the flag
  // set.
  a.StartAttachmentTiering(ctx_);
  // The second thumbnail task and both automatic drains end; only the held fetch is left.
  ASSERT_TRUE(testsupport::Eventually([&] { return tasks.count() == 1; }));
  open();
  // Waiting for the first drain makes the count below final.
  tasks.Wait();
  EXPECT_EQ(tries.load(), 1);
}

// While a transfer holds the gate, one automatic drain waits for it and further starts end at
// once; the waiting one fetches what they were started for.
TEST_F(TieringTest, OneAutomaticDrainWaitsBehindATransfer) {
  RecordFetches();
  Attachments& a = bob_->client->attachments();
  // The test holds the gate itself in place of a transfer.
  auto hold = a.LockAttachments(ctx_);
  ASSERT_TRUE(hold);
  WaitGroup& tasks = bob_->client->connection().pump_wg();

  a.StartAttachmentTiering(ctx_);
  // Its thumbnail task finds nothing and ends; the automatic drain waits for the gate.
  ASSERT_TRUE(testsupport::Eventually([&] { return tasks.count() == 1; }));
  // Added once the first drain is already waiting, so fetching it shows that the rows are selected
  // after the gate is obtained, not when the drain starts.
  const ID16 late = Add({.mime = "audio/mp4", .size = 10});
  // Three starts make six more tasks. The thumbnail ones find no work and the automatic ones see a
  // drain waiting, so the count falls back to one.
  for (int i = 0; i < 3; ++i) a.StartAttachmentTiering(ctx_);
  ASSERT_TRUE(testsupport::Eventually([&] { return tasks.count() == 1; }));
  // The waiting drain must not fetch while the gate is held.
  EXPECT_TRUE(Fetched().empty());

  hold->Release();
  tasks.Wait();
  EXPECT_EQ(Fetched(), std::vector<ID16>{late});
}

TEST_F(TieringTest, AFailedThumbnailIsTriedOncePerConnection) {
  RecordFetches(/*thumbnails_succeed=*/false);
  const ID16 blob = Add({.mime = "image/png", .size = 100, .has_thumb = true});
  Attachments& a = bob_->client->attachments();
  ASSERT_TRUE(a.DrainThumbnailQueue(ctx_));
  // The first drain put the blob into the failed set, so this one skips it and the count stays at
  // 1.
  ASSERT_TRUE(a.DrainThumbnailQueue(ctx_));
  EXPECT_EQ(ThumbTries(blob), 1);

  // Every connect forgets the failures and starts the drains.
  for (int connects = 1; connects <= 2; ++connects) {
    SCOPED_TRACE(connects);
    ASSERT_TRUE(bob_->client->connection().Connect(ctx_));
    // The drains run in the background after Connect, so the count is polled. It is 2 after the
    // first connect and 3 after the second.
    EXPECT_TRUE(testsupport::Eventually([&] { return ThumbTries(blob) == 1 + connects; }));
    // Disconnect waits for the counted tasks, so no drain of this connection adds a try during the
    // next round.
    bob_->client->connection().Disconnect();
  }
  EXPECT_EQ(ThumbTries(blob), 3);
}

// Through the server with real uploads and downloads: what arrives is fetched by itself as the
// options say, and a larger limit set while connected fetches the rest at once.
TEST_F(TieringTest, ReceivedAttachmentsComeByThemselves) {
  // RecordFetches is not called here, so the drains use their real fetches.
  auto alice = env_.NewAccount("alice");
  const fs::path dir = env_.root() / "sources";
  fs::create_directories(dir);
  auto send = [&](const std::string& name, int64_t size) {
    const fs::path path = dir / name;
    {
      std::ofstream out(path, std::ios::binary);
      // The bytes depend on the position and on the length of the name, so the three files differ
      // in content as well as in size.
      for (int64_t i = 0; i < size; ++i) out.put(static_cast<char>((i * 13 + name.size()) & 0xff));
    }
    auto sent =
        alice->client->attachments().SendAttachment(ctx_, path, "file", "", false, bob_->user());
    EXPECT_TRUE(sent) << sent.error().Text();
    // Without this return, the lines below would read a result that is not there.
    if (!sent) return ID16{};
    // The blob's ID is taken from the payload that alice stored for the message, where it is
    // written in hex.
    auto msg = alice->store->messages().Message(ctx_, *sent).value();
    auto body = payload::Parse(*msg->payload).value();
    return HexDecodeFixed<16>(body.att.at(0).blob_id).value();
  };
  auto state_of = [&](const ID16& blob) -> std::optional<store::AttachmentState> {
    auto row = bob_->store->attachments().Attachment(ctx_, blob);
    // No value means that the row has not arrived or could not be read, which differs from a row
    // that is not downloaded.
    if (!row || !*row) return std::nullopt;
    return (*row)->state;
  };
  constexpr auto kReady = store::AttachmentState::kReady;

  ASSERT_TRUE(alice->client->connection().Connect(ctx_));
  ASSERT_TRUE(bob_->client->connection().Connect(ctx_));
  // Under the default options the memo comes because it is audio and the report because 500 KiB is
  // below 1 MiB; the 2 MiB file has to stay.
  const ID16 memo = send("memo.m4a", 3 * kMiB);
  const ID16 report = send("report.pdf", 500 * kKiB);
  const ID16 big = send("big.pdf", 2 * kMiB);
  EXPECT_TRUE(testsupport::Eventually([&] { return state_of(memo) == kReady; }));
  EXPECT_TRUE(testsupport::Eventually([&] { return state_of(report) == kReady; }));
  ASSERT_TRUE(testsupport::Eventually([&] { return state_of(big).has_value(); }));
  // The row is known to exist by now, so this tells a file left alone from a message that is still
  // on its way.
  EXPECT_EQ(state_of(big), store::AttachmentState::kNotDownloaded);

  // 4 MiB is above the size of the big file. The call starts the drains itself while connected, so
  // no new message is needed.
  bob_->client->attachments().ConfigureAutomaticDownloads(true, 4 * kMiB, true);
  ASSERT_TRUE(testsupport::Eventually([&] { return state_of(big) == kReady; }));
  auto row = bob_->store->attachments().Attachment(ctx_, big).value();
  std::ifstream got(*row->local_path, std::ios::binary), want(dir / "big.pdf", std::ios::binary);
  // Both ranges are given with their ends, so a shorter or longer copy fails as well as a changed
  // byte.
  EXPECT_TRUE(std::equal(std::istreambuf_iterator<char>(got), {},
                         std::istreambuf_iterator<char>(want), {}));
}

}  // namespace
}  // namespace norvalet::session

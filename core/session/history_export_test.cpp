/*
 * Runs the export against a real store seeded with a small account and checks the resulting file.
 * Most tests go through the fixture's Export helper, then split the archive into its metadata line
 * and its rows and compare these as text. A fixed clock makes the cutoff and the export time
 * predictable, and a special clock ends the context at a known point. The tests also check what
 * remains on disk, since success and failure alike must leave no body file.
 */
#include "core/session/history_export.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/base/clock.h"
#include "core/session/history_test_util.h"
#include "core/store/store.h"
#include "testing/support/temp_dir.h"

namespace norvalet::session {
namespace {

namespace fs = std::filesystem;
using namespace history_testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int64_t kNow = 1'800'000'000'000;

// A clock whose every reading also ends a context: the export reads the time for the metadata
// line once the rows are out, so the context ends right before the compression.
class EndingClock final : public Clock {
 public:
  explicit EndingClock(CancelFunc cancel) : cancel_(std::move(cancel)) {}
  // Cancels before it answers, so the caller already holds an ended context when it gets the time.
  TimePoint Now() const override {
    cancel_();
    return FromUnixMillis(kNow);
  }
  // Answers at once without waiting.
  SleepResult Sleep(const Context&, Duration, WakeSignal*) override {
    return SleepResult::kElapsed;
  }

 private:
  CancelFunc cancel_;
};

// Members are built in the order written and destroyed in reverse. The directory therefore exists
// before the archive path is formed from it, and is removed after the store is gone.
class HistoryExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = OpenStore(dir_.path(), "export");
    ASSERT_TRUE(store_);
  }

  // Each call writes to the same path, so a second export in one test replaces the first.
  Result<HistoryStats> Export(std::optional<int64_t> window_days, bool favorites = true) {
    return ExportHistoryArchive(ctx_, *store_, clock_, archive_, window_days, favorites);
  }

  testsupport::TempDir dir_{"norvalet-history-export"};
  fs::path archive_ = dir_ / "archive";
  std::unique_ptr<store::Store> store_;
  FakeClock clock_{FromUnixMillis(kNow)};
  Context ctx_ = Context::Background();
};

TEST_F(HistoryExportTest, WritesTheMetadataLineThenOneDeflateStreamOfSortedRows) {
  SeedAccount(*store_, kNow);
  auto stats = Export(std::nullopt);
  ASSERT_TRUE(stats.has_value()) << stats.error().Text();
  // The group notice and its attachment never enter; everything else does.
  EXPECT_EQ(*stats, (HistoryStats{.messages = 2,
                                  .conversations = 2,
                                  .contacts = 2,
                                  .group_ops = 1,
                                  .attachments = 2,
                                  .favorites = 2}));
  // The 14 rows expected below are 2 contacts, 2 conversations, 2 messages, 1 group operation, 1
  // group member, 1 moment key, 1 profile asset, 2 attachments and 2 favorites. Three of them
  // belong to tables that the statistics do not count.
  const ArchiveParts parts = SplitArchive(archive_);
  // The fake clock stands still, so the time in the metadata line is exactly kNow.
  EXPECT_EQ(parts.meta, HistoryMetaLine(*stats, kNow));
  EXPECT_FALSE(fs::exists(dir_ / "archive.body"));
  struct stat st {};
  ASSERT_EQ(::stat(archive_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Tables in their order, rows in theirs, keys in ascending byte order with "t" among them.
  ASSERT_EQ(parts.rows.size(), 14u);
  const std::string alice = B64(Id(0xA1)), bob = B64(Id(0xB0));
  // Covers every class but one plain case: ids and keys as base64 (AQE= is the bytes 1, 1), text,
  // a boolean, integers, and null for unset columns.
  EXPECT_EQ(parts.rows[0],
            "{\"dirHead\":null,\"dirVersion\":null,\"identityChangedAt\":null,\"ikDhPub\":\"AgI=\","
            "\"ikSigPub\":\"AQE=\",\"note\":null,\"pinnedAt\":5,\"t\":\"contact\",\"userID\":\"" +
                alice + "\",\"username\":\"alice\",\"verified\":true,\"verifiedAt\":6}");
  EXPECT_THAT(parts.rows[1], HasSubstr("\"note\":\"friend\""));
  EXPECT_THAT(parts.rows[1], HasSubstr("\"verified\":false"));
  // Index 2 is the first conversation because the two contacts come before it. The zeros here are
  // stored values and are written as 0, unlike the unset texts, which are null.
  EXPECT_EQ(parts.rows[2],
            "{\"convID\":\"" + B64(Id(0xC1)) +
                "\",\"draft\":null,\"groupEpoch\":0,\"kind\":0,\"lastActivityAt\":10,"
                "\"lastPreview\":null,\"muted\":false,\"peerUserID\":\"" +
                alice +
                "\",\"pinned\":true,\"readWatermark\":0,\"t\":\"conversation\",\"title\":\"alice\","
                "\"unreadCount\":0}");
  // Messages oldest first; texts escaped as JSON.
  const auto messages = RowsOf(parts.rows, "message");
  ASSERT_EQ(messages.size(), 2u);
  // The message with the higher id comes first, which shows that sentAt decides before msgID.
  EXPECT_THAT(messages[0], HasSubstr("\"msgID\":\"" + B64(Id(0x02)) + "\""));
  EXPECT_THAT(messages[1], HasSubstr(R"("body":"recent \"hi\"")"));
  // Three neighbours in key order: a false flag stays false, and an unset payload is null rather
  // than an empty string.
  EXPECT_THAT(messages[1], HasSubstr("\"outgoing\":false,\"payload\":null,\"recalled\":false"));
  for (const std::string& row : parts.rows) EXPECT_THAT(row, Not(HasSubstr("groupNotice")));
  EXPECT_THAT(RowsOf(parts.rows, "groupMember"), ElementsAre(HasSubstr("\"isAdmin\":true")));
  EXPECT_EQ(RowsOf(parts.rows, "momentEpochKey").size(), 1u);
  EXPECT_EQ(RowsOf(parts.rows, "profileAsset").size(), 1u);
  // Local paths go as stored: the importer clears them.
  EXPECT_THAT(RowsOf(parts.rows, "attachment"),
              ElementsAre(HasSubstr("\"localPath\":\"/x/a\""), HasSubstr("\"hasThumb\":false")));
  // Favorites are ordered by favID, so video may stand before text.
  EXPECT_THAT(RowsOf(parts.rows, "favorite"),
              ElementsAre(HasSubstr("\"kind\":\"video\""), HasSubstr("\"kind\":\"text\"")));
  EXPECT_THAT(parts.rows.back(), HasSubstr("\"t\":\"favorite\""));

  // Without favorites the archive has none and counts none.
  auto without = Export(std::nullopt, /*favorites=*/false);
  ASSERT_TRUE(without.has_value());
  EXPECT_EQ(without->favorites, 0);
  // The archive is read again because the second export has overwritten the one split above.
  EXPECT_TRUE(RowsOf(SplitArchive(archive_).rows, "favorite").empty());
}

// A 30-day window drops the message of 31 days ago with its attachment, and nothing else.
TEST_F(HistoryExportTest, TheWindowKeepsRecentMessagesAndEveryOtherRow) {
  SeedAccount(*store_, kNow);
  // The cutoff is kNow less 2,592,000,000 ms. The older message lies one more day, 86,400,000 ms,
  // before it.
  auto stats = Export(30);
  ASSERT_TRUE(stats.has_value()) << stats.error().Text();
  EXPECT_EQ(*stats, (HistoryStats{.messages = 1,
                                  .conversations = 2,
                                  .contacts = 2,
                                  .group_ops = 1,
                                  .attachments = 1,
                                  .favorites = 2}));
  const ArchiveParts parts = SplitArchive(archive_);
  EXPECT_THAT(RowsOf(parts.rows, "message"),
              ElementsAre(HasSubstr("\"msgID\":\"" + B64(Id(0x01)) + "\"")));
  EXPECT_THAT(RowsOf(parts.rows, "attachment"),
              ElementsAre(HasSubstr("\"blobID\":\"" + B64(Id(0x11)) + "\"")));
  // Both conversations remain, including any whose messages are all too old: the window applies to
  // messages and attachments alone.
  EXPECT_THAT(RowsOf(parts.rows, "conversation"),
              ElementsAre(HasSubstr(B64(Id(0xC1))), HasSubstr(B64(Id(0xC2)))));
  EXPECT_EQ(RowsOf(parts.rows, "contact").size(), 2u);
  EXPECT_EQ(RowsOf(parts.rows, "favorite").size(), 2u);  // the 90-day-old one too

  // A window wider than time itself keeps everything.
  auto wide = Export(std::numeric_limits<int64_t>::max());
  // Multiplying the largest integer by the milliseconds of a day overflows, and the cutoff falls
  // back to the smallest integer instead of wrapping around.
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(wide->messages, 2);
}

TEST_F(HistoryExportTest, AnAccountWithoutMessagesStillCarriesItsOtherRows) {
  SeedAccount(*store_, kNow);
  // Attachments are selected through their message, so they leave the archive together with it,
  // whether or not their own rows still exist.
  ExecSql(*store_, "DELETE FROM message");
  auto stats = Export(30);
  ASSERT_TRUE(stats.has_value());
  EXPECT_EQ(stats->messages, 0);
  EXPECT_EQ(stats->attachments, 0);
  // The 14 rows of the full archive less 2 messages and 2 attachments.
  EXPECT_EQ(SplitArchive(archive_).rows.size(), 10u);
}

TEST_F(HistoryExportTest, ANegativeWindowWritesNothing) {
  auto stats = Export(-1);
  ASSERT_FALSE(stats.has_value());
  EXPECT_EQ(stats.error().Text(), "历史范围不能为负数");
  // The window is checked before any path is opened, so neither file may appear.
  EXPECT_FALSE(fs::exists(archive_));
  EXPECT_FALSE(fs::exists(dir_ / "archive.body"));
}

TEST_F(HistoryExportTest, AnEndedContextStopsTheCompressionAndLeavesNoBody) {
  SeedAccount(*store_, kNow);
  auto [ctx, cancel] = WithCancel(ctx_);
  EndingClock ending(cancel);
  // No window is given on purpose. The cutoff is then found without reading the clock, and the
  // first reading is the one for the metadata line. With a window, the context would end before
  // the first row.
  auto stats = ExportHistoryArchive(ctx, *store_, ending, archive_, std::nullopt, true);
  ASSERT_FALSE(stats.has_value());
  // The cancellation arrives as the cause's own error, so a caller can tell it from a failed
  // write.
  EXPECT_TRUE(stats.error().Is(kErrCanceled)) << stats.error().Text();
  EXPECT_FALSE(fs::exists(dir_ / "archive.body"));
  EXPECT_TRUE(fs::exists(archive_));  // partly written: the caller removes it
}

}  // namespace
}  // namespace norvalet::session

/*
 * Runs the history import against real stores, first from archive files on disk and then through a
 * whole download from a test server. The first fixture writes an archive, imports it into a fresh
 * store and reads the tables back with SQL. The second seals an exported archive, puts it on the
 * server and lets DownloadHistory fetch it. Failure tests check the error and also what is left
 * behind: no rows, no folder in the cache, and a writer that can be used again.
 */
#include "core/session/history_import.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/base/codec.h"
#include "core/e2ee/blob_file.h"
#include "core/session/attachments.h"
#include "core/session/history_export.h"
#include "core/session/history_test_util.h"
#include "core/session/session_test_util.h"
#include "core/store/store.h"
#include "core/transport/rest_client.h"
#include "testing/support/temp_dir.h"

namespace norvalet::session {
namespace {

namespace fs = std::filesystem;
using namespace history_testing;
using ::testing::HasSubstr;

constexpr int64_t kImportNow = 1'800'000'000'000;

// The line ends with its line feed, so rows can follow directly. Its counts are all zero even when
// rows follow: the import takes its statistics from the rows it inserts, not from this header.
std::string ValidMeta() { return HistoryMetaLine(HistoryStats{}, 1); }

// One contact row without a line feed, so that callers choose whether the line is terminated. The
// name goes into the JSON unescaped and must not contain quotes or backslashes.
std::string ContactLine(uint8_t seed, std::string_view name) {
  return "{\"t\":\"contact\",\"userID\":\"" + B64(Id(seed)) + "\",\"username\":\"" +
         std::string(name) +
         "\",\"ikSigPub\":\"AQE=\",\"ikDhPub\":\"AgI=\",\"pinnedAt\":1,\"verified\":false,"
         "\"verifiedAt\":null,\"note\":null,\"dirVersion\":null,\"dirHead\":null,"
         "\"identityChangedAt\":null}";
}

class HistoryImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = OpenStore(dir_.path(), "import");
    // A failed assertion here keeps the test body from running, so the tests can dereference
    // store_ without a check.
    ASSERT_TRUE(store_);
  }
  Result<HistoryStats> Import(const fs::path& archive) {
    return ImportHistoryArchive(ctx_, *store_, archive);
  }
  // The count comes back as text, which is why the tests compare it with "0" or "2" in quotes.
  std::string Contacts() { return QueryText(*store_, "SELECT count(*) FROM contact"); }

  // Declared first because archive_ is built from it. Members are destroyed in reverse order, so
  // the store is closed before its folder is deleted.
  testsupport::TempDir dir_{"norvalet-history-import"};
  fs::path archive_ = dir_ / "plain.archive";
  std::unique_ptr<store::Store> store_;
  Context ctx_ = Context::Background();
};

// From one device's store to another's and back again: the second import inserts nothing.
TEST_F(HistoryImportTest, ARoundTripCarriesEveryRowOnceAndClearsLocalState) {
  auto source = OpenStore(dir_.path(), "source");
  ASSERT_TRUE(source);
  SeedAccount(*source, kImportNow);
  FakeClock clock(FromUnixMillis(kImportNow));
  auto exported = ExportHistoryArchive(ctx_, *source, clock, archive_, std::nullopt, true);
  ASSERT_TRUE(exported.has_value()) << exported.error().Text();

  std::vector<int64_t> progress;
  auto first = ImportHistoryArchive(ctx_, *store_, archive_,
                                    [&](int64_t rows) { progress.push_back(rows); });
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  // Export and import count the same tables, so equal statistics show that no exported row was
  // skipped or already present.
  EXPECT_EQ(*first, *exported);
  // Progress is reported once for each line read, with the running total, so 14 lines give 14
  // calls and the last value is 14. Rows such as groupMember raise it too, although no statistic
  // counts them.
  ASSERT_EQ(progress.size(), 14u);
  EXPECT_EQ(progress.back(), 14);
  EXPECT_EQ(QueryText(*store_, "SELECT kind FROM favorite WHERE favID = " + Sql(Id(0xF1))),
            "video");
  EXPECT_EQ(QueryText(*store_, "SELECT pinned FROM conversation WHERE convID = " + Sql(Id(0xC1))),
            "1");
  EXPECT_EQ(QueryText(*store_, "SELECT body FROM message WHERE msgID = " + Sql(Id(0x01))),
            "recent \"hi\"");
  EXPECT_EQ(QueryText(*store_, "SELECT count(*) FROM groupMember"), "1");
  EXPECT_EQ(QueryText(*store_, "SELECT count(*) FROM momentEpochKey"), "1");
  EXPECT_EQ(QueryText(*store_, "SELECT count(*) FROM profileAsset"), "1");
  // The other device's files and download states mean nothing here.
  EXPECT_EQ(QueryText(*store_,
                      "SELECT coalesce(localPath, 'none') || state FROM attachment "
                      "WHERE blobID = " +
                          Sql(Id(0x11))),
            "none0");

  auto second = Import(archive_);
  ASSERT_TRUE(second.has_value()) << second.error().Text();
  // Rows whose key exists are neither inserted nor refused, so even skipped_lines stays at zero.
  EXPECT_EQ(*second, HistoryStats{});
}

// Lines the store refuses, and a line too long to hold, are counted and passed over; the rows
// around them, the last one without its line feed, go in.
TEST_F(HistoryImportTest, RefusedLinesAreSkippedAndCounted) {
  const std::string long_line =
      "{\"t\":\"contact\",\"note\":\"" + std::string(kHistoryLineLimit, 'x') + "\"}\n";
  const std::string body = ContactLine(1, "first") + "\n" + "{\"t\":\"outbox\",\"msgID\":\"" +
                           B64(Id(2)) + "\"}\n" +                         // unknown t
                           "\n" +                                         // empty
                           "{\"t\":\"contact\",\"userID\":\"AAEC\"}\n" +  // malformed ID
                           "{\"t\":\"conversation\",\"convID\":\"" + B64(Id(3)) +
                           "\",\"kind\":2,\"peerUserID\":null,\"title\":null,\"pinned\":false,"
                           "\"muted\":false,\"unreadCount\":0,\"lastActivityAt\":1,"
                           "\"lastPreview\":null,\"draft\":null,\"readWatermark\":0,"
                           "\"groupEpoch\":0}\n" +  // bad enum
                           long_line +              //
                           ContactLine(4, "last");  // no line feed
  WriteArchive(archive_, ValidMeta(), body);
  auto stats = Import(archive_);
  ASSERT_TRUE(stats.has_value()) << stats.error().Text();
  // The five skipped lines are the unknown type, the empty line, the short ID, the kind out of
  // range and the overlong line. Had the reader lost its place after the long line, the last
  // contact would be missing here.
  EXPECT_EQ(*stats, (HistoryStats{.contacts = 2, .skipped_lines = 5}));
  EXPECT_EQ(Contacts(), "2");
  EXPECT_EQ(QueryText(*store_, "SELECT username FROM contact WHERE userID = " + Sql(Id(4))),
            "last");
  EXPECT_EQ(QueryText(*store_, "SELECT count(*) FROM conversation"), "0");
}

// Reads one field of the process status, which the kernel gives in kB, and returns it in MiB.
// std::stod skips the blanks before the number and stops at the unit. The answer is -1 when no
// line starts with field.
double StatusMib(std::string_view field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field)) return std::stod(line.substr(field.size())) / 1024.0;
  }
  return -1;
}

// A small archive whose one line inflates to 128 MiB: it is read past, never held, so the
// import's peak memory stays far below the line's size.
TEST_F(HistoryImportTest, ALineThatInflatesHugeIsSkippedWithoutBeingHeld) {
  {
    std::ofstream out(archive_, std::ios::binary);
    out << ValidMeta();
    z_stream z{};
    // Negative window bits select raw DEFLATE without a zlib header, the form the importer's
    // inflateInit2 expects.
    ASSERT_EQ(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY),
              Z_OK);
    std::string chunk(1 << 20, 'x');
    std::string buf(1 << 16, '\0');
    auto put = [&](std::string_view in, int flush) {
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
      z.avail_in = static_cast<uInt>(in.size());
      // A full output buffer means deflate may hold more output for the same input, so the loop
      // goes on until a call leaves room in the buffer. Stopping earlier would lose compressed
      // bytes.
      do {
        z.next_out = reinterpret_cast<Bytef*>(buf.data());
        z.avail_out = static_cast<uInt>(buf.size());
        deflate(&z, flush);
        out.write(buf.data(), static_cast<std::streamsize>(buf.size() - z.avail_out));
      } while (z.avail_out == 0);
    };
    put("{\"t\":\"contact\",\"note\":\"", Z_NO_FLUSH);
    for (int i = 0; i < 128; ++i) put(chunk, Z_NO_FLUSH);
    // Z_FINISH writes the end of the stream, without which the import would report a truncated
    // one. The contact after the huge line shows that reading resumes at the next line.
    put("\"}\n" + ContactLine(1, "after") + "\n", Z_FINISH);
    deflateEnd(&z);
  }
  // The enclosing block has closed the file by now, so its full size is on disk. The small size
  // shows that the memory measured below comes from inflating and not from reading the archive.
  ASSERT_LT(fs::file_size(archive_), 1u << 20);
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
  const double start = StatusMib("VmRSS:");
  auto stats = Import(archive_);
  ASSERT_TRUE(stats.has_value()) << stats.error().Text();
  EXPECT_EQ(*stats, (HistoryStats{.contacts = 1, .skipped_lines = 1}));
  // VmHWM is the peak and VmRSS the level before the import, so the difference is what the import
  // added. The reader may hold up to 16 MiB of a line before giving it up, which fits under 64
  // MiB, while the whole line of 128 MiB would not.
  EXPECT_LT(StatusMib("VmHWM:") - start, 64.0);
}

// The first two cases fail inside the transaction, where contacts may already have been inserted,
// so a count of 0 depends on the rollback. The other three fail at the metadata line, before the
// writer is acquired. In the corrupt stream the first byte 0xff names a reserved block type, which
// inflate rejects at once. In the 64 KiB case the line feed is byte 65537, one past the limit.
TEST_F(HistoryImportTest, ABrokenArchiveImportsNothing) {
  const std::string rows = ContactLine(1, "a") + "\n" + ContactLine(2, "b") + "\n";
  const std::string whole = RawDeflate(rows);
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"truncated stream", ValidMeta() + whole.substr(0, whole.size() - 4), "解压历史包: "},
      {"corrupt stream", ValidMeta() + std::string("\xff\xff\xff\xff", 4) + whole, "解压历史包: "},
      {"no line feed in the first 64 KiB", std::string(kHistoryMetaLimit, ' ') + "\n" + whole,
       "历史包头部无效: "},
      {"no line feed at all", ValidMeta().substr(0, 20), "历史包头部无效: "},
      {"version 2",
       R"({"compression":"raw-deflate","counts":{"messages":0,"conversations":0,"contacts":0,"groupOps":0,"attachments":0,"favorites":0,"skippedLines":0},"exportedAt":1,"t":"meta","v":2})"
       "\n" +
           whole,
       "不支持的历史包版本: 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(archive_, c.bytes);
    auto stats = Import(archive_);
    ASSERT_FALSE(stats.has_value());
    EXPECT_THAT(stats.error().Text(), ::testing::StartsWith(c.error));
    EXPECT_EQ(Contacts(), "0");
  }
  // A metadata line of exactly 64 KiB with its line feed is still read.
  std::string meta = ValidMeta();
  // The padding goes in front of the final line feed, so the line feed itself is the last byte
  // within the limit. Blanks after the closing brace are still valid JSON.
  meta.insert(meta.size() - 1, kHistoryMetaLimit - meta.size(), ' ');
  WriteArchive(archive_, meta, rows);
  auto fits = Import(archive_);
  ASSERT_TRUE(fits.has_value()) << fits.error().Text();
  EXPECT_EQ(fits->contacts, 2);
}

// The callback cancels after the first contact is in, and the import checks its context before it
// reads the next line. One inserted row is therefore waiting to be undone, and the rollback has to
// work although the caller's context has ended.
TEST_F(HistoryImportTest, AnEndedContextRollsEverythingBack) {
  WriteArchive(archive_, ValidMeta(), ContactLine(1, "a") + "\n" + ContactLine(2, "b") + "\n");
  auto [ctx, cancel] = WithCancel(ctx_);
  auto stats = ImportHistoryArchive(ctx, *store_, archive_, [&](int64_t) { cancel(); });
  ASSERT_FALSE(stats.has_value());
  EXPECT_TRUE(stats.error().Is(kErrCanceled));
  EXPECT_EQ(Contacts(), "0");
  // The writer is free again.
  ExecSql(*store_, "SELECT 1");
  // Only the derived context was cancelled, so ctx_ can still be used for this import.
  ASSERT_TRUE(Import(archive_).has_value());
}

// The download: a sealed archive on the loopback server, fetched into cache and imported.
class HistoryDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alice_ = env_.NewAccount("alice");
    ASSERT_TRUE(alice_);
    // The same path DownloadHistory builds for its folder, so CacheEntries sees whatever a run
    // leaves behind.
    cache_ = alice_->client->attachments().Root() / "cache";
  }

  // An exported archive of a seeded store, sealed with 1 MiB chunks and put on the server.
  LinkHistoryRef Upload(e2ee::SealedBlob* sealed_out = nullptr) {
    // This folder is gone when Upload returns. The server gets the sealed bytes as a copy, so a
    // later import can only get them by downloading.
    testsupport::TempDir work("norvalet-history-upload");
    auto source = OpenStore(work.path(), "source");
    SeedAccount(*source, kImportNow);
    FakeClock clock(FromUnixMillis(kImportNow));
    auto exported =
        ExportHistoryArchive(ctx_, *source, clock, work / "archive", std::nullopt, true);
    // ASSERT_TRUE returns without a value and does not compile in a function that returns a
    // reference, hence EXPECT_TRUE.
    EXPECT_TRUE(exported.has_value());
    auto sealed = e2ee::SealFile(work / "archive", work / "archive.sealed", 1 << 20);
    EXPECT_TRUE(sealed.has_value());
    env_.server().PutBlob(sealed->BlobID, AsBytesCopy(ReadFile(work / "archive.sealed")),
                          alice_->user());
    // Callers that need the sealed size or the binary blob ID take them from here.
    if (sealed_out) *sealed_out = *sealed;
    return HistoryRefOf(*sealed);
  }
  static Bytes AsBytesCopy(const std::string& s) { return Bytes(s.begin(), s.end()); }

  std::vector<std::string> CacheEntries() {
    std::vector<std::string> out;
    // With an error code a missing cache folder gives an empty iteration instead of an exception,
    // so it counts as having no entries.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(cache_, ec)) out.push_back(e.path().filename());
    return out;
  }
  // Counts over the whole life of the server, so a later check in the same test includes earlier
  // downloads.
  size_t BlobGets() {
    size_t n = 0;
    for (const auto& q : env_.server().Requests()) {
      if (q.method == "GET" && q.path.starts_with("/v1/blobs/")) ++n;
    }
    return n;
  }

  // Declared before alice_ and so destroyed after it: the server outlives the client that talks to
  // it.
  testing::SessionEnv env_;
  std::unique_ptr<testing::Device> alice_;
  fs::path cache_;
  Context ctx_ = testing::TestContext();
};

TEST_F(HistoryDownloadTest, DownloadsImportsAndDeletesTheBlob) {
  const LinkHistoryRef ref = Upload();
  auto stats = DownloadHistory(ctx_, *alice_->client, ref);
  ASSERT_TRUE(stats.has_value()) << stats.error().Text();
  EXPECT_EQ(stats->messages, 2);
  EXPECT_EQ(stats->favorites, 2);
  EXPECT_EQ(QueryText(*alice_->store, "SELECT kind FROM favorite WHERE favID = " + Sql(Id(0xF1))),
            "video");
  // The blob is deleted only after the import has committed, so its absence shows that the last
  // step ran.
  EXPECT_FALSE(env_.server().Blob(HexDecodeFixed<16>(ref.blob_id).value()));
  EXPECT_TRUE(CacheEntries().empty());
}

// Each case spoils one field of a valid reference, so the error can only come from that field. The
// key of 31 bytes and the nonce of 3 are valid base64 of the wrong length, while the digest is no
// base64 at all.
TEST_F(HistoryDownloadTest, TheReferenceIsCheckedBeforeAnyRequest) {
  const LinkHistoryRef good = Upload();
  struct Case {
    std::string name;
    std::function<void(LinkHistoryRef&)> change;
    std::string error;
  } cases[] = {
      {"blob ID", [](LinkHistoryRef& r) { r.blob_id = "abc"; }, "历史包 blobId 不是 32 位十六进制"},
      {"key", [](LinkHistoryRef& r) { r.key = Base64Encode(Bytes(31, 1)); },
       "授权材料里的 history.key 不是 32 字节的合法 base64"},
      {"nonce", [](LinkHistoryRef& r) { r.nonce_prefix = "AQID"; },
       "授权材料里的 history.noncePrefix 不是 4 字节的合法 base64"},
      {"digest", [](LinkHistoryRef& r) { r.sha256 = "???"; },
       "授权材料里的 history.sha256 不是 32 字节的合法 base64"},
      {"no chunks", [](LinkHistoryRef& r) { r.chunks = 0; }, "历史包分块参数无效"},
      {"chunk size past 32 bits", [](LinkHistoryRef& r) { r.chunk_size = int64_t{1} << 32; },
       "历史包分块参数无效"},
      {"201 chunks of 1 MiB",
       [](LinkHistoryRef& r) {
         r.chunk_size = 1 << 20;
         // Both values are in range on their own, and only together do they exceed the limit: (200
         // MiB - 1) / 1 MiB + 1 allows 200 chunks, and 201 is one more.
         r.chunks = 201;
       },
       "e2ee: 附件超过 200 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkHistoryRef ref = good;
    c.change(ref);
    auto stats = DownloadHistory(ctx_, *alice_->client, ref);
    ASSERT_FALSE(stats.has_value());
    EXPECT_EQ(stats.error().Text(), c.error);
  }
  EXPECT_EQ(BlobGets(), 0u);
  // The reference is checked before the folder is made, so a refused one leaves nothing to clean
  // up.
  EXPECT_TRUE(CacheEntries().empty());

  // 200 chunks of 1 MiB pass the checks: the download is made (and fails at the header, which
  // states the real count).
  LinkHistoryRef at_limit = good;
  at_limit.chunks = 200;
  auto stats = DownloadHistory(ctx_, *alice_->client, at_limit);
  ASSERT_FALSE(stats.has_value());
  EXPECT_FALSE(stats.error().Is(e2ee::kErrAttachmentTooLarge)) << stats.error().Text();
  // One request in total: this download made it, and the refused references above added none.
  EXPECT_EQ(BlobGets(), 1u);
  EXPECT_TRUE(CacheEntries().empty());
}

TEST_F(HistoryDownloadTest, ABlobPastItsBudgetOrDigestFailsAndLeavesNoFile) {
  e2ee::SealedBlob sealed;
  const LinkHistoryRef ref = Upload(&sealed);
  // What the reference allows: its whole chunks sealed.
  const int64_t budget = ref.chunk_size * ref.chunks + 16 * ref.chunks + 16;
  // The extra bytes bring the body to budget + 1, the smallest size that must be refused. With one
  // chunk of 1 MiB the budget is 1048576 + 16 + 16 = 1048608 bytes.
  env_.server().OversizeBlobDownloads(sealed.BlobID, static_cast<size_t>(budget - sealed.Size + 1));
  auto over = DownloadHistory(ctx_, *alice_->client, ref);
  ASSERT_FALSE(over.has_value());
  // The size error, not a digest error, shows that the transfer was stopped by the budget before
  // the file was hashed.
  EXPECT_TRUE(over.error().Is(e2ee::kErrAttachmentSize)) << over.error().Text();
  EXPECT_NE(over.error().Detail<transport::ServerError>(), nullptr);
  EXPECT_TRUE(CacheEntries().empty());
  EXPECT_TRUE(env_.server().Blob(sealed.BlobID));  // kept: nothing was imported

  env_.server().OversizeBlobDownloads(sealed.BlobID, 0);
  LinkHistoryRef wrong_digest = ref;
  // The replacement has the right length and passes the reference check, so the mismatch is found
  // only once the whole blob has been downloaded.
  wrong_digest.sha256 = Base64Encode(Bytes(32, 0));
  auto mismatch = DownloadHistory(ctx_, *alice_->client, wrong_digest);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_TRUE(mismatch.error().Is(e2ee::kErrAttachmentSHA256));
  EXPECT_TRUE(CacheEntries().empty());
  EXPECT_EQ(QueryText(*alice_->store, "SELECT count(*) FROM message"), "0");
}

}  // namespace
}  // namespace norvalet::session

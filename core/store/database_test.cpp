// The handle's life cycle: locked and unlocked states, keys, the conversion of an unencrypted
// file, file removal, and the value rules of the connection layer.
#include "core/store/database.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/codec.h"
#include "core/store/schema.h"
#include "core/store/store.h"
#include "core/store/store_test_util.h"
#include "core/store/vfs.h"

namespace norvalet::store {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::TempDir;
using testing::TestKey;

using testing::kNotes;

// The constructor of Database is protected, so the tests need a subclass to build a bare handle on
// a small schema. It takes the parent directory as root_dir just as spelled, without
// ResolveDatabasePath, so links in the path stay unresolved here. The migrations are held as a
// span: a list passed in must outlive the handle.
class TestDatabase final : public Database {
 public:
  explicit TestDatabase(const std::string& path, std::span<const Migration> migrations = kNotes)
      : Database(path, fs::path(path).parent_path().string(), migrations) {}
};

// A file that cannot be opened reads as empty bytes, not as a failure. A before-and-after
// comparison therefore proves something only when the first snapshot is known to hold data.
Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// symlink_status does not follow a link, so a dangling link still counts as present.
bool Present(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

// The clamp matters for files under 16 bytes: a 13-byte file answers its 13 bytes and so can never
// equal the 16-byte header.
std::string Head16(const std::string& path) {
  const Bytes b = ReadAll(path);
  return std::string(b.begin(), b.begin() + std::min<size_t>(16, b.size()));
}

// The explicit length keeps the closing NUL, which belongs to the header. Built from the bare
// literal, the string would end after 15 characters, and every comparison with Head16 would come
// out unequal.
const std::string kSqliteHeader("SQLite format 3\0", 16);

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = dir_.string() + "/norvalet.db"; }

  // Uses Write, so the insert has no transaction of its own: called alone it commits by itself,
  // and called inside a WriteBatch of the same thread it lands on the batch's connection and
  // commits or vanishes with it.
  static Status AddNote(Database& db, const Context& ctx, std::string_view body) {
    return db.Write(
        ctx, [&](SqlConnection& c) { return c.Exec("INSERT INTO note (body) VALUES (?)", body); });
  }
  static Result<std::vector<std::string>> Notes(Database& db, const Context& ctx) {
    return testing::ReadNotes(db, ctx);
  }
  // An unencrypted database in WAL mode, as older builds wrote it.
  void MakePlaintext(const std::string& path, std::string_view script) {
    // The URI names no vfs, so the engine's default file layer writes plain pages. The function
    // returns void because the ASSERT macros need that; a failed one ends this helper, not the
    // test that called it.
    auto c = SqlConnection::Open(SqliteFileURI(path, "mode=rwc"),
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(c) << c.error().Text();
    ASSERT_TRUE((*c)->QueryText("PRAGMA journal_mode = WAL"));
    auto st = (*c)->ExecScript(script);
    ASSERT_TRUE(st) << st.error().Text();
  }

  Context ctx_ = Context::Background();
  TempDir dir_;
  std::string path_;
};

TEST(StoreNewTest, RefusesWhatIsNotAFilePath) {
  for (const char* bad : {"", ":memory:", "file:norvalet.db", "file:/tmp/x.db?mode=rwc"}) {
    auto s = Store::New(bad);
    ASSERT_FALSE(s.has_value()) << bad;
    EXPECT_EQ(s.error().Text(), "数据库路径必须是非空文件路径") << bad;
  }
  // The path has an acceptable form here; it fails because its directory, which New has to
  // resolve, does not exist.
  EXPECT_FALSE(Store::New("/nonexistent-dir-of-norvalet/sub/norvalet.db").has_value());
}

TEST(StoreNewTest, ResolvesTheDataRootAndStaysLocked) {
  TempDir dir;
  fs::create_directory(dir.string() + "/real");
  fs::create_directory_symlink(dir.string() + "/real", dir.string() + "/link");
  auto s = Store::New(dir.string() + "/link/norvalet.db");
  ASSERT_TRUE(s) << s.error().Text();
  // path() keeps the link as the caller wrote it, while root_dir() is resolved. The expected root
  // goes through canonical as well, since the temporary directory may itself lie behind a link.
  EXPECT_EQ((*s)->path(), dir.string() + "/link/norvalet.db");
  EXPECT_EQ((*s)->root_dir(), fs::canonical(dir.string() + "/real").string());
  EXPECT_FALSE((*s)->IsUnlocked());
  EXPECT_FALSE((*s)->Exists());
}

// Reads made together see what is committed, and inside a write batch still see that batch's own
// writes; a locked database runs none of them.
TEST_F(DatabaseTest, ReadsMadeTogetherSeeWhatTheirThreadMaySee) {
  testing::NotesDatabase db(path_);
  bool ran = false;
  // With no reader to lease, ReadTogether fails before it calls the function, which is why ran
  // stays false.
  ASSERT_TRUE(db.ReadTogether(ctx_, [&] { ran = true; }).error().Is(kErrLocked));
  EXPECT_FALSE(ran);
  ASSERT_TRUE(db.Unlock(ctx_, testing::TestKey()));
  ASSERT_TRUE(AddNote(db, ctx_, "committed"));

  std::vector<std::vector<std::string>> seen;
  // Returns nothing so that ASSERT_TRUE can be used inside. Each call adds two readings to seen,
  // which makes the position in seen tell which step took them.
  auto read_twice = [&] {
    for (int i = 0; i < 2; ++i) {
      auto notes = Notes(db, ctx_);
      ASSERT_TRUE(notes) << notes.error().Text();
      seen.push_back(*notes);
    }
  };
  ASSERT_TRUE(db.ReadTogether(ctx_, read_twice));
  ASSERT_TRUE(db.WriteBatch(ctx_, [&] {
    ASSERT_TRUE(db.WriteTransaction(ctx_, [](SqlConnection& c) {
      return c.Exec("INSERT INTO note (body) VALUES ('in batch')");
    }));
    ASSERT_TRUE(db.ReadTogether(ctx_, read_twice));
  }));
  // Nested in another, a set of reads joins it.
  ASSERT_TRUE(db.ReadTogether(ctx_, [&] { ASSERT_TRUE(db.ReadTogether(ctx_, read_twice)); }));
  const std::vector<std::string> committed{"committed"}, both{"committed", "in batch"};
  // Three calls of read_twice give six readings: two before the batch, two inside it, where the
  // uncommitted insert already shows, and two in the nested set after the commit.
  EXPECT_EQ(seen,
            (std::vector<std::vector<std::string>>{committed, committed, both, both, both, both}));
}

TEST_F(DatabaseTest, NewFileBecomesAnEncryptedDatabaseWithEveryMigration) {
  auto store = Store::New(path_);
  ASSERT_TRUE(store);
  auto st = (*store)->Unlock(ctx_, TestKey());
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_TRUE((*store)->Exists());
  auto versions = (*store)->Read(ctx_, [](SqlConnection& c) -> Result<std::vector<std::string>> {
    // Rowid order is the order in which the versions were recorded, so the comparison below checks
    // the sequence of the migrations and not just their presence.
    ASSIGN_OR_RETURN(Stmt s, c.Prepare("SELECT version FROM schema_migrations ORDER BY rowid"));
    std::vector<std::string> out;
    while (true) {
      ASSIGN_OR_RETURN(bool row, s.Step());
      if (!row) return out;
      out.push_back(s.Text(0));
    }
  });
  ASSERT_TRUE(versions) << versions.error().Text();
  std::vector<std::string> expected;
  for (const Migration& m : SchemaMigrations()) expected.emplace_back(m.version);
  EXPECT_EQ(*versions, expected);
  // Locked before the raw bytes are read: while the pools are open, committed pages may still sit
  // in the log instead of the database file.
  ASSERT_TRUE((*store)->Lock());
  EXPECT_NE(Head16(path_), kSqliteHeader);
  EXPECT_EQ(ReadAll(path_).size() % kPageBlockSize, 0u);
}

// Every file of the database is the user's alone, whatever the process umask lets through and
// however the database came to be.
TEST_F(DatabaseTest, EveryFileOfTheDatabaseIsOwnerOnly) {
  struct Case {
    const char* name;
    bool from_plaintext;
  };
  for (const Case& c : {Case{"new file", false}, Case{"converted unencrypted file", true}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.string() + "/norvalet.db";
    // Under this mask a file created with the usual 0666 ends up as 0644, so a mode of 600 below
    // has to come from the store itself. The mask belongs to the whole process, so it has to be
    // put back afterwards.
    const mode_t old_mask = ::umask(022);
    if (c.from_plaintext) {
      // Migrate skips versions that are already recorded. Recording 'notes' beside the finished
      // table keeps a migration of that name from trying to create the table a second time.
      MakePlaintext(path, "CREATE TABLE schema_migrations (version TEXT NOT NULL PRIMARY KEY);"
                          "INSERT INTO schema_migrations VALUES ('notes');"
                          "CREATE TABLE note (id INTEGER PRIMARY KEY, body TEXT NOT NULL);");
    }
    TestDatabase db(path);
    // The two results are kept and asserted after the mask is restored, because an ASSERT at this
    // point would return with the mask still changed.
    const Status unlocked = db.Unlock(ctx_, TestKey());
    const Status added = unlocked ? AddNote(db, ctx_, "written through the log") : unlocked;
    std::vector<std::string> seen;
    // Listed while the database is unlocked: the -wal and -shm files exist during use, and the
    // engine normally removes them when the last connection closes.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      struct stat st {};
      ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
      seen.push_back(entry.path().filename().string() + " " +
                     fmt::format("{:o}", st.st_mode & 0777));
    }
    ::umask(old_mask);
    ASSERT_TRUE(unlocked) << unlocked.error().Text();
    ASSERT_TRUE(added) << added.error().Text();
    // Directory order is unspecified. After sorting, the bare name comes first, since the space
    // before its mode sorts ahead of the '-' of the suffixes. Comparing the full list also shows
    // that a conversion leaves no further file behind.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"norvalet.db 600", "norvalet.db-shm 600",
                                              "norvalet.db-wal 600"}));
    ASSERT_TRUE(db.Lock());
  }
}

TEST_F(DatabaseTest, UnlockTwiceWithOneKeyAndRefuseAnother) {
  TestDatabase db(path_);
  ASSERT_TRUE(db.Unlock(ctx_, TestKey(1)));
  ASSERT_TRUE(AddNote(db, ctx_, "first"));
  EXPECT_TRUE(db.Unlock(ctx_, TestKey(1)));

  // A refused key must not disturb the open store: the insert after it and the reading of both
  // notes show that the pools still work under the first key.
  auto other = db.Unlock(ctx_, TestKey(2));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().Text(), "store: 本地库已用另一把密钥解锁");
  EXPECT_TRUE(db.IsUnlocked());
  ASSERT_TRUE(AddNote(db, ctx_, "second"));
  EXPECT_EQ(Notes(db, ctx_).value(), (std::vector<std::string>{"first", "second"}));

  // The 31 bytes are a prefix of the key in use, so a comparison over the shared length alone
  // would wrongly accept them.
  auto short_key = db.Unlock(ctx_, ByteView(TestKey(1)).first(31));
  EXPECT_FALSE(short_key);
}

TEST_F(DatabaseTest, WrongKeyLeavesEveryFileAsItWas) {
  // A log that another connection still holds: the snapshot of db and log is what a crash leaves.
  const std::string copy = dir_.string() + "/copy.db";
  {
    TestDatabase db(path_);
    ASSERT_TRUE(db.Unlock(ctx_, TestKey(1)));
    ASSERT_TRUE(AddNote(db, ctx_, "in the file"));
    // Moves the first note into the database file and cuts the log to zero length, so that the
    // second note exists in the log alone. It runs through Write because a checkpoint cannot run
    // inside a write transaction.
    ASSERT_TRUE(db.Write(
        ctx_, [](SqlConnection& c) { return c.ExecScript("PRAGMA wal_checkpoint(TRUNCATE)"); }));
    ASSERT_TRUE(AddNote(db, ctx_, "only in the log"));
    // Copied while the handle is open, since closing the last connection would fold the log into
    // the file and remove it. The -shm file is not needed: the engine rebuilds that index from the
    // log.
    fs::copy_file(path_, copy);
    fs::copy_file(path_ + "-wal", copy + "-wal");
  }
  const Bytes file = ReadAll(copy);
  const Bytes log = ReadAll(copy + "-wal");
  // Guards the comparisons in the loop: ReadAll answers empty for a missing file, and two empty
  // results would compare equal.
  ASSERT_FALSE(log.empty());

  TestDatabase db(copy);
  // Two wrong keys in a row on one handle show that a failed Unlock leaves it able to try again;
  // the right key after the loop uses the same handle.
  for (uint8_t wrong : {2, 3}) {
    auto st = db.Unlock(ctx_, TestKey(wrong));
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(kErrKeyMismatch)) << st.error().Text();
    EXPECT_FALSE(db.IsUnlocked());
    EXPECT_TRUE(db.AcquireWriter(ctx_).error().Is(kErrLocked));
    EXPECT_EQ(ReadAll(copy), file);
    EXPECT_EQ(ReadAll(copy + "-wal"), log);
  }
  ASSERT_TRUE(db.Unlock(ctx_, TestKey(1)));
  // The second note comes from the log alone, so reading it shows that the attempts with wrong
  // keys neither dropped nor reset the log.
  EXPECT_EQ(Notes(db, ctx_).value(), (std::vector<std::string>{"in the file", "only in the log"}));
}

TEST_F(DatabaseTest, FileNeitherOursNorUnencryptedIsAMismatch) {
  Bytes noise(2 * kPageBlockSize);
  // A fixed pattern rather than random bytes, so each run tests the same file. It starts 7, 138,
  // 13 (2 * 131 + 7 = 269, less 256), which is not the SQLite header, and it fills two whole
  // blocks, so an odd size cannot be the reason for the refusal.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 131 + 7);
  std::ofstream(path_, std::ios::binary)
      .write(reinterpret_cast<const char*>(noise.data()),
             static_cast<std::streamsize>(noise.size()));
  TestDatabase db(path_);
  auto st = db.Unlock(ctx_, TestKey());
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(kErrKeyMismatch)) << st.error().Text();
  EXPECT_EQ(ReadAll(path_), noise);
}

TEST_F(DatabaseTest, ConvertsAnUnencryptedDatabase) {
  MakePlaintext(path_,
                "CREATE TABLE schema_migrations (version TEXT NOT NULL PRIMARY KEY);"
                "INSERT INTO schema_migrations VALUES ('notes');"
                "CREATE TABLE note (id INTEGER PRIMARY KEY, body TEXT NOT NULL);"
                "INSERT INTO note (body) VALUES ('kept across'), ('the conversion');");
  ASSERT_EQ(Head16(path_), kSqliteHeader);

  TestDatabase db(path_);
  auto st = db.Unlock(ctx_, TestKey());
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(Notes(db, ctx_).value(), (std::vector<std::string>{"kept across", "the conversion"}));
  EXPECT_FALSE(Present(path_ + std::string(kEncryptingSuffix)));
  ASSERT_TRUE(db.Lock());
  EXPECT_NE(Head16(path_), kSqliteHeader);
  // Checked on the locked file by key alone, so the answer does not depend on the handle that did
  // the conversion.
  EXPECT_TRUE(PageKeyOpens(path_, TestKey()).value());
}

TEST_F(DatabaseTest, FailedCheckOfTheCopyKeepsTheUnencryptedFile) {
  // A NULL under a NOT NULL that the schema gained later: VACUUM INTO copies the row as it is,
  // and the check of the copy reports it.
  MakePlaintext(path_,
                "PRAGMA journal_mode = DELETE;"
                "CREATE TABLE note (id INTEGER PRIMARY KEY, body TEXT);"
                "INSERT INTO note (body) VALUES (NULL);"
                "PRAGMA writable_schema = ON;"
                "UPDATE sqlite_schema SET sql = "
                "'CREATE TABLE note (id INTEGER PRIMARY KEY, body TEXT NOT NULL)' "
                "WHERE name = 'note';");
  // The script has left WAL mode, so the main file holds all the content and comparing this one
  // file covers the whole database.
  const Bytes before = ReadAll(path_);

  TestDatabase db(path_);
  auto st = db.Unlock(ctx_, TestKey());
  ASSERT_FALSE(st);
  // The outer prefix is the conversion's and the inner one is that of the check on the copy, so
  // the text shows that the copy had been written before the attempt was given up.
  EXPECT_EQ(st.error().Text(), "迁移明文本地库: 加密副本校验失败: NULL value in note.body");
  EXPECT_FALSE(db.IsUnlocked());
  EXPECT_EQ(ReadAll(path_), before);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    EXPECT_FALSE(Present(path_ + std::string(kEncryptingSuffix) + suffix)) << suffix;
  }
}

TEST_F(DatabaseTest, ShortFileIsNotTakenForUnencrypted) {
  // These 13 bytes are a true prefix of the 16-byte header. A check over just the bytes present
  // would take the file for an unencrypted database and start a conversion.
  const std::string head = "SQLite format";
  std::ofstream(path_, std::ios::binary)
      .write(head.data(), static_cast<std::streamsize>(head.size()));
  TestDatabase db(path_);
  auto st = db.Unlock(ctx_, TestKey());
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(kErrKeyMismatch)) << st.error().Text();
  // Head16 returns a file of 13 bytes whole, so equality here also shows that nothing was
  // appended.
  EXPECT_EQ(Head16(path_), head);
  EXPECT_FALSE(Present(path_ + std::string(kEncryptingSuffix)));
}

// The conversion's last step renames the verified copy over the removed original; when that
// rename fails, the copy is all that is left, and the next Unlock must find it.
TEST_F(DatabaseTest, UnlockPutsALeftOverVerifiedCopyIntoPlace) {
  const std::string copy = path_ + std::string(kEncryptingSuffix);
  {
    TestDatabase db(path_);
    ASSERT_TRUE(db.Unlock(ctx_, TestKey()));
    ASSERT_TRUE(AddNote(db, ctx_, "only copy"));
  }
  // Stands in for the failed rename: a complete encrypted database now lies under the copy's name
  // and nothing lies under its own.
  fs::rename(path_, copy);

  struct Case {
    const char* what;
    bool empty_original;
  };
  for (const Case& c : {Case{"database missing", false}, Case{"database empty", true}}) {
    SCOPED_TRACE(c.what);
    // Opening the stream creates a file of zero bytes. Unlock has to treat it like a missing one
    // and put the copy in its place.
    if (c.empty_original) std::ofstream(path_).flush();
    TestDatabase db(path_);
    auto st = db.Unlock(ctx_, TestKey());
    ASSERT_TRUE(st) << st.error().Text();
    EXPECT_EQ(Notes(db, ctx_).value(), (std::vector<std::string>{"only copy"}));
    EXPECT_FALSE(Present(copy));
    ASSERT_TRUE(db.Lock());
    // Restores the starting state for the next case: the copy is back under its suffix and the
    // database's own name is free.
    fs::rename(path_, copy);
  }
}

TEST_F(DatabaseTest, CopyUnderAnotherKeyStaysWhereItIs) {
  const std::string copy = path_ + std::string(kEncryptingSuffix);
  {
    TestDatabase db(path_);
    ASSERT_TRUE(db.Unlock(ctx_, TestKey(1)));
    ASSERT_TRUE(AddNote(db, ctx_, "someone else's"));
  }
  fs::rename(path_, copy);
  const Bytes copy_bytes = ReadAll(copy);

  TestDatabase db(path_);
  // The copy does not open with this key, so it is not moved into place. Unlock goes on as for a
  // missing file and creates a new, empty database beside it.
  ASSERT_TRUE(db.Unlock(ctx_, TestKey(2)));
  EXPECT_TRUE(Notes(db, ctx_).value().empty());
  EXPECT_EQ(ReadAll(copy), copy_bytes);
  ASSERT_TRUE(db.Lock());
  // DeleteFiles leaves the copy too.
  ASSERT_TRUE(db.DeleteFiles());
  EXPECT_EQ(ReadAll(copy), copy_bytes);
}

TEST_F(DatabaseTest, LockedStoreRefusesEveryOperation) {
  auto store = Store::New(path_);
  ASSERT_TRUE(store);
  Store& s = **store;
  // Run twice, for a handle that was never unlocked and for one locked again, as both must answer
  // alike. The functions passed in return Ok, so an error can come only from the handle.
  auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_FALSE(s.IsUnlocked());
    EXPECT_TRUE(s.AcquireWriter(ctx_).error().Is(kErrLocked));
    EXPECT_TRUE(s.AcquireReader(ctx_).error().Is(kErrLocked));
    auto tx = s.WriteTransaction(ctx_, [](SqlConnection&) -> Status { return Ok(); });
    EXPECT_TRUE(tx.error().Is(kErrLocked));
    auto rd = s.ReadTransaction(ctx_, [](SqlConnection&) -> Status { return Ok(); });
    EXPECT_TRUE(rd.error().Is(kErrLocked));
    // A table's method must pass the handle's error kind on, so that callers can recognise a
    // locked store at this level too.
    auto account = s.account().Account(ctx_);
    ASSERT_FALSE(account);
    EXPECT_TRUE(account.error().Is(kErrLocked)) << account.error().Text();
  };
  check("never unlocked");
  // Locking a store that is already locked succeeds, so callers need not check the state first;
  // Close at the end relies on the same rule.
  EXPECT_TRUE(s.Lock());
  ASSERT_TRUE(s.Unlock(ctx_, TestKey()));
  ASSERT_TRUE(s.account().Account(ctx_));
  EXPECT_TRUE(s.Lock());
  check("locked again");
  EXPECT_TRUE(s.Close());
}

TEST_F(DatabaseTest, FailedMigrationLeavesTheStoreLocked) {
  // Static, because the handle keeps a span to the list. The first step is valid and the second
  // has a syntax error, so the failure comes after a table was created and the shared transaction
  // has something to undo.
  static constexpr Migration kBroken[] = {
      {"notes", "CREATE TABLE note (id INTEGER PRIMARY KEY, body TEXT NOT NULL);"},
      {"broken", "CREATE TABLE nonsense (;"},
  };
  TestDatabase db(path_, kBroken);
  auto st = db.Unlock(ctx_, TestKey());
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Text(), StartsWith("执行迁移 broken: "));
  EXPECT_FALSE(db.IsUnlocked());
  EXPECT_TRUE(db.AcquireReader(ctx_).error().Is(kErrLocked));

  // The same file then opens with a list that works, and the failed run left nothing behind.
  TestDatabase good(path_);
  ASSERT_TRUE(good.Unlock(ctx_, TestKey()));
  EXPECT_TRUE(Notes(good, ctx_).value().empty());
}

TEST_F(DatabaseTest, DeleteFilesOnlyWhileLocked) {
  TestDatabase db(path_);
  ASSERT_TRUE(db.Unlock(ctx_, TestKey()));
  auto refused = db.DeleteFiles();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "store: 本地库仍在使用，不能删除文件");
  EXPECT_TRUE(db.Exists());

  ASSERT_TRUE(db.Lock());
  // Empty side files are made by hand so that all four names exist, whatever Lock left on disk.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) std::ofstream(path_ + suffix).flush();
  ASSERT_TRUE(db.DeleteFiles());
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    EXPECT_FALSE(Present(path_ + suffix)) << suffix;
  }
  EXPECT_FALSE(db.Exists());
  EXPECT_TRUE(db.DeleteFiles()) << "nothing left to delete";

  // A file that cannot be removed is reported; the others still go.
  std::ofstream(path_).flush();
  // A directory that is not empty cannot be removed like a file, which forces a failure for this
  // one name even when the tests run as root.
  fs::create_directory(path_ + "-wal");
  std::ofstream(path_ + "-wal/keep").flush();
  auto partial = db.DeleteFiles();
  ASSERT_FALSE(partial);
  EXPECT_THAT(partial.error().Text(), HasSubstr(path_ + "-wal"));
  EXPECT_FALSE(Present(path_));
}

TEST_F(DatabaseTest, FailedWriteTransactionLeavesNoTrace) {
  TestDatabase db(path_);
  ASSERT_TRUE(db.Unlock(ctx_, TestKey()));
  static const ErrorKind kStop{"test: stop"};
  // The insert succeeds before the function fails, so there is a row to undo. kStop is static,
  // which lets the lambda use it without a capture, and the error must come back through the group
  // with its kind intact.
  auto st = db.WriteTransaction(ctx_, [](SqlConnection& c) -> Status {
    RETURN_IF_ERROR(c.Exec("INSERT INTO note (body) VALUES ('never')"));
    return Fail(kStop);
  });
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(kStop));
  EXPECT_TRUE(Notes(db, ctx_).value().empty());
  // The writer connection is fit for the next caller.
  ASSERT_TRUE(AddNote(db, ctx_, "after"));
  EXPECT_EQ(Notes(db, ctx_).value(), (std::vector<std::string>{"after"}));
}

TEST_F(DatabaseTest, AWriteBatchCommitsItsWritesOnceAndUndoesAFailedStepAlone) {
  TestDatabase db(path_);
  ASSERT_TRUE(db.Unlock(ctx_, TestKey()));
  static const ErrorKind kStop{"test: stop"};
  std::vector<std::string> seen_inside;
  // Starts with a marker so that the empty result expected later proves that the other thread
  // really read.
  std::vector<std::string> seen_elsewhere{"not read"};
  Status failed_step;
  // The function returns nothing, so the results of its steps go to variables outside. The failing
  // step has a savepoint of its own: undoing it removes 'undone', while 'a' before it and 'b' and
  // 'c' after it stay, and the batch itself still answers success.
  auto st = db.WriteBatch(ctx_, [&] {
    ASSERT_TRUE(AddNote(db, ctx_, "a"));
    // Not yet committed: another thread's reader sees nothing of the batch, while the batch's
    // own reads see what it wrote so far.
    std::thread([&] { seen_elsewhere = Notes(db, ctx_).value(); }).join();
    seen_inside = Notes(db, ctx_).value();
    failed_step = db.WriteTransaction(ctx_, [](SqlConnection& c) -> Status {
      RETURN_IF_ERROR(c.Exec("INSERT INTO note (body) VALUES ('undone')"));
      return Fail(kStop);
    });
    // A batch inside the batch joins it.
    ASSERT_TRUE(db.WriteBatch(ctx_, [&] { ASSERT_TRUE(AddNote(db, ctx_, "b")); }));
    ASSERT_TRUE(db.WriteTransaction(
        ctx_, [](SqlConnection& c) { return c.Exec("INSERT INTO note (body) VALUES ('c')"); }));
  });
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_TRUE(seen_elsewhere.empty());
  EXPECT_EQ(seen_inside, (std::vector<std::string>{"a"}));
  ASSERT_FALSE(failed_step);
  EXPECT_TRUE(failed_step.error().Is(kStop));
  EXPECT_EQ(Notes(db, ctx_).value(), (std::vector<std::string>{"a", "b", "c"}));
  // The writer is fit for the next caller, outside any batch.
  ASSERT_TRUE(AddNote(db, ctx_, "d"));
  EXPECT_EQ(Notes(db, ctx_).value().size(), 4u);
}

// Open descriptors of this process on the file at path itself.
int OpenDescriptorsOn(const std::string& path) {
  int n = 0;
  std::error_code ec;
  // Each entry is a link to the file that a descriptor has open. The comparison takes the exact
  // path, so -wal and -shm are not counted. If the directory cannot be opened, the error code
  // overload gives an empty range and the count is 0.
  for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    // A descriptor may close between the listing and this call; that error is ignored and the
    // entry not counted.
    std::error_code lec;
    if (fs::read_symlink(e.path(), lec) == fs::path(path) && !lec) ++n;
  }
  return n;
}

TEST_F(DatabaseTest, ConcurrentReadsAreBoundedAndWaitWithinTheirContext) {
  TestDatabase db(path_);
  ASSERT_TRUE(db.Unlock(ctx_, TestKey()));
  ASSERT_TRUE(AddNote(db, ctx_, "n"));

  // Sixteen readers at once, each holding its connection until the gate opens; with nest, each
  // reads once more inside its read once all four connections are taken.
  for (const bool nest : {false, true}) {
    // mu guards all the counters, the gate flag and the failures; cv is notified on each arrival,
    // on each finished reader and when the gate opens.
    std::mutex mu;
    std::condition_variable cv;
    int inside = 0, most = 0, done = 0;
    bool open_gate = false;
    std::vector<std::string> failures;
    constexpr int kReaders = 16;
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) {
      readers.emplace_back([&] {
        auto st = db.Read(ctx_, [&](SqlConnection&) -> Status {
          std::unique_lock lock(mu);
          most = std::max(most, ++inside);
          cv.notify_all();
          if (nest) {
            // Waiting for four inside means the nested read starts with no connection free. The
            // gate is the second way out for the twelve later readers, which may never see four
            // inside at once.
            cv.wait(lock, [&] { return inside == 4 || open_gate; });
            // The mutex is released for the nested read; held across it, it would stop the other
            // readers from counting themselves in or leaving.
            lock.unlock();
            // Never waits for the bound that the outer read is part of.
            auto nested = Notes(db, ctx_);
            lock.lock();
            if (!nested) failures.push_back(nested.error().Text());
          }
          cv.wait(lock, [&] { return open_gate; });
          --inside;
          return Ok();
        });
        std::lock_guard lock(mu);
        if (!st) failures.push_back(st.error().Text());
        ++done;
        cv.notify_all();
      });
    }
    {
      std::unique_lock lock(mu);
      // The time limit turns a reader that never gets its connection into a failed assertion
      // instead of a test that hangs.
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return inside == 4; }));
    }
    if (!nest) {
      // Every connection is taken: a reader waits, and gives up when its context ends.
      auto [short_ctx, cancel] = WithTimeout(ctx_, std::chrono::milliseconds(50));
      // This thread is not inside a read, so the bound applies to it: all four connections are
      // held behind the closed gate, and the wait can end only with the 50 ms context.
      auto waited = Notes(db, short_ctx);
      cancel();
      ASSERT_FALSE(waited);
      EXPECT_TRUE(short_ctx.Err().has_value());
    }
    {
      std::unique_lock lock(mu);
      // Still four: none left before the gate opened, and none of the other twelve got past the
      // bound.
      EXPECT_EQ(inside, 4);
      open_gate = true;
      cv.notify_all();
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return done == kReaders; }));
    }
    // The threads refer to variables of this loop iteration, so they must be joined before it
    // ends.
    for (auto& t : readers) t.join();
    // Equality checks both sides: never more than four readers at once, and four really did run
    // together.
    EXPECT_EQ(most, 4) << nest;
    EXPECT_THAT(failures, ::testing::IsEmpty()) << nest;
    // The writer's file and at most the bound of readers', whose files the engine reuses.
    if (!nest) {
      EXPECT_LE(OpenDescriptorsOn(path_), 1 + 4);
    }
  }
}

TEST_F(DatabaseTest, SecretsStayOutOfErrors) {
  // An export target that cannot be opened: the engine names it by the URI it was given.
  auto conn = SqlConnection::Open("file::memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(conn);
  // The target URI names this vfs, so it has to be registered first; otherwise the statement could
  // fail for the unknown name and not for the missing directory.
  ASSERT_TRUE(RegisterAdiantumVfs());
  // The key is part of the URI as hexkey, which is the form in which an error that quotes the file
  // name would reveal it.
  const Key32 key = TestKey(77);
  auto st =
      (*conn)->Exec("VACUUM INTO ?", DatabaseURI(dir_.string() + "/missing/dir/x.db", key, "rwc"));
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Text(), ::testing::Not(HasSubstr(HexEncode(key))));
}

TEST(ValueRulesTest, EmptyBlobAndNullReadBackAbsent) {
  auto conn = SqlConnection::Open("file::memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(conn);
  SqlConnection& c = **conn;
  ASSERT_TRUE(c.ExecScript("CREATE TABLE v (k INTEGER PRIMARY KEY, b BLOB, f BOOLEAN)"));
  const std::optional<Bytes> absent;
  // An optional without a value is stored as NULL, while the empty Bytes of the next row is stored
  // as a blob of length zero. typeof tells the two apart in the file, yet Blob() answers nullopt
  // for both, so a reader cannot distinguish them.
  ASSERT_TRUE(c.Exec("INSERT INTO v VALUES (1, ?, ?)", absent, true));
  ASSERT_TRUE(c.Exec("INSERT INTO v VALUES (2, ?, ?)", Bytes{}, false));
  ASSERT_TRUE(c.Exec("INSERT INTO v VALUES (3, ?, ?)", Bytes{1, 2}, true));
  auto s = c.Prepare("SELECT b, typeof(b), f, typeof(f) FROM v ORDER BY k");
  ASSERT_TRUE(s);
  struct Want {
    std::optional<Bytes> blob;
    const char* type;
    int64_t flag;
  };
  for (const Want& w : {Want{std::nullopt, "null", 1}, Want{std::nullopt, "blob", 0},
                        Want{Bytes{1, 2}, "blob", 1}}) {
    ASSERT_TRUE(s->Step().value());
    EXPECT_EQ(s->Blob(0), w.blob);
    EXPECT_EQ(s->Text(1), w.type);
    EXPECT_EQ(s->Int(2), w.flag);
    EXPECT_EQ(s->Text(3), "integer");
  }
}

TEST(DecodeIDTest, NeedsSixteenBytes) {
  ID16 out{};
  const Bytes id(16, 0x5a);
  ASSERT_TRUE(DecodeID(id, out));
  EXPECT_TRUE(Equal(out, id));
  // One byte too few and one too many show that the length must match exactly; an absent value is
  // reported as length 0.
  for (const auto& [value, text] : std::vector<std::pair<std::optional<Bytes>, std::string>>{
           {Bytes(15, 1), "记录里的 ID 长度异常: 15"},
           {Bytes(17, 1), "记录里的 ID 长度异常: 17"},
           {std::nullopt, "记录里的 ID 长度异常: 0"}}) {
    auto st = DecodeID(value, out);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), text);
  }
}

TEST(UriTest, EscapesThePathAndSortsParameters) {
  // The space becomes %20 and the percent sign %25. Left as it was, the percent sign could be read
  // as the start of an escape and name another file.
  EXPECT_EQ(SqliteFileURI("/data/my db/n%.db", "mode=ro"), "file:/data/my%20db/n%25.db?mode=ro");
  Key32 key{};
  key[0] = 0xAB;
  // 32 key bytes make 64 hex digits: "ab" for the first byte and 62 zeros for the other 31. The
  // parameters follow in name order: hexkey, mode, vfs.
  EXPECT_EQ(DatabaseURI("/d/n.db", key, "rwc"),
            "file:/d/n.db?hexkey=ab" + std::string(62, '0') + "&mode=rwc&vfs=adiantum");
}

}  // namespace
}  // namespace norvalet::store

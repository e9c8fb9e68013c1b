// The page format at the level of raw files: what the encrypting layer leaves on disk for the
// database, its rollback journal and its write-ahead log, and how it rewrites blocks.
#include "core/store/vfs.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/base/codec.h"
#include "core/crypto/adiantum.h"
#include "core/store/database.h"
#include "core/store/fault_vfs.h"
#include "core/store/store_test_util.h"

namespace norvalet::store {
namespace {

using ::testing::HasSubstr;
using testing::TempDir;
using testing::TestKey;

constexpr size_t kB = kPageBlockSize;

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Contains(ByteView hay, std::string_view needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// Every block decrypted with key and the tweak of its own offset.
int64_t BlockEndOf(int64_t pos) { return (pos + kB - 1) / kB * kB; }

Bytes DecryptFile(ByteView raw, ByteView key) {
  EXPECT_EQ(raw.size() % kB, 0u) << "a file of whole blocks";
  const crypto::Adiantum cipher(key);
  Bytes plain(raw.begin(), raw.end());
  for (size_t off = 0; off + kB <= plain.size(); off += kB) {
    EXPECT_TRUE(cipher.Decrypt(BlockTweak(off), std::span<uint8_t>(plain.data() + off, kB)));
  }
  return plain;
}

TEST(BlockTweakTest, IsTheOffsetLittleEndian) {
  EXPECT_EQ(BlockTweak(0), (FixedBytes<8>{0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(BlockTweak(4096), (FixedBytes<8>{0x00, 0x10, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(BlockTweak(4096ull * 0x123456789ull),
            (FixedBytes<8>{0x00, 0x90, 0x78, 0x56, 0x34, 0x12, 0, 0}));
}

// --- the layer's file methods, driven directly --------------------------------------------

class VfsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RegisterAdiantumVfs());
    vfs_ = sqlite3_vfs_find(kAdiantumVfsName.data());
    ASSERT_NE(vfs_, nullptr);
    path_ = dir_.string() + "/file.db";
  }
  void TearDown() override {
    for (auto& f : open_) {
      if (f->pMethods) f->pMethods->xClose(f.get());
    }
    for (const char* name : filenames_) sqlite3_free_filename(name);
  }

  struct FileDeleter {
    void operator()(sqlite3_file* f) const { ::operator delete(f); }
  };

  // A file name as the engine lays it out, with the given URI parameters.
  const char* Name(std::vector<const char*> params) {
    const char* name = sqlite3_create_filename(path_.c_str(), (path_ + "-journal").c_str(),
                                               (path_ + "-wal").c_str(),
                                               static_cast<int>(params.size() / 2), params.data());
    filenames_.push_back(name);
    return name;
  }
  const char* KeyedName() { return Name({"hexkey", key_hex_.c_str()}); }

  int Open(const char* name, int flags, sqlite3_file** out) {
    std::unique_ptr<sqlite3_file, FileDeleter> f(
        static_cast<sqlite3_file*>(::operator new(static_cast<size_t>(vfs_->szOsFile))));
    std::memset(static_cast<void*>(f.get()), 0, static_cast<size_t>(vfs_->szOsFile));
    int out_flags = 0;
    const int rc = vfs_->xOpen(vfs_, name, f.get(),
                               flags | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &out_flags);
    *out = f.get();
    open_.push_back(std::move(f));
    return rc;
  }
  sqlite3_file* OpenMain() {
    sqlite3_file* f = nullptr;
    EXPECT_EQ(Open(KeyedName(), SQLITE_OPEN_MAIN_DB, &f), SQLITE_OK);
    return f;
  }
  void CloseFile(sqlite3_file* f) {
    ASSERT_NE(f->pMethods, nullptr);
    EXPECT_EQ(f->pMethods->xClose(f), SQLITE_OK);
    f->pMethods = nullptr;
  }

  static int Write(sqlite3_file* f, ByteView data, int64_t off) {
    return f->pMethods->xWrite(f, data.data(), static_cast<int>(data.size()), off);
  }
  static int Read(sqlite3_file* f, Bytes& out, int64_t off) {
    return f->pMethods->xRead(f, out.data(), static_cast<int>(out.size()), off);
  }

  static Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
    return b;
  }

  TempDir dir_;
  std::string path_;
  sqlite3_vfs* vfs_ = nullptr;
  Key32 key_ = TestKey();
  std::string key_hex_ = HexEncode(TestKey());
  std::vector<std::unique_ptr<sqlite3_file, FileDeleter>> open_;
  std::vector<const char*> filenames_;
};

TEST_F(VfsFileTest, OpenNeedsSixtyFourLowerCaseHexDigits) {
  std::string upper = key_hex_;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  const std::string shorter = key_hex_.substr(2);
  const std::string longer = key_hex_ + "00";
  const std::string not_hex = "zz" + key_hex_.substr(2);
  struct Case {
    const char* what;
    std::vector<const char*> params;
  };
  const Case cases[] = {
      {"no key", {}},
      {"empty", {"hexkey", ""}},
      {"upper case", {"hexkey", upper.c_str()}},
      {"31 bytes", {"hexkey", shorter.c_str()}},
      {"33 bytes", {"hexkey", longer.c_str()}},
      {"not hex", {"hexkey", not_hex.c_str()}},
  };
  for (const Case& c : cases) {
    sqlite3_file* f = nullptr;
    EXPECT_EQ(Open(Name(c.params), SQLITE_OPEN_MAIN_DB, &f), SQLITE_CANTOPEN) << c.what;
    EXPECT_EQ(f->pMethods, nullptr) << c.what;
  }
  sqlite3_file* f = nullptr;
  EXPECT_EQ(Open(KeyedName(), SQLITE_OPEN_MAIN_DB, &f), SQLITE_OK);
}

TEST_F(VfsFileTest, EveryBlockIsEncryptedUnderItsOwnOffset) {
  const Bytes plain = Pattern(3 * kB, 1);
  sqlite3_file* f = OpenMain();
  ASSERT_EQ(Write(f, plain, 0), SQLITE_OK);
  CloseFile(f);

  const Bytes raw = ReadAll(path_);
  ASSERT_EQ(raw.size(), 3 * kB);
  const crypto::Adiantum cipher(key_);
  for (size_t n = 0; n < 3; ++n) {
    Bytes block(raw.begin() + n * kB, raw.begin() + (n + 1) * kB);
    EXPECT_FALSE(Equal(block, ByteView(plain).subspan(n * kB, kB))) << n;
    ASSERT_TRUE(cipher.Decrypt(BlockTweak(n * kB), block));
    EXPECT_TRUE(Equal(block, ByteView(plain).subspan(n * kB, kB))) << "block " << n;
  }
  // The same plaintext at another offset gives other ciphertext: the tweak is in effect.
  Bytes again(raw.begin(), raw.begin() + kB);
  ASSERT_TRUE(cipher.Decrypt(BlockTweak(kB), again));
  EXPECT_FALSE(Equal(again, ByteView(plain).first(kB)));
}

TEST_F(VfsFileTest, OneByteRewritesExactlyItsBlock) {
  sqlite3_file* f = OpenMain();
  Bytes plain = Pattern(3 * kB, 9);
  ASSERT_EQ(Write(f, plain, 0), SQLITE_OK);
  const Bytes before = ReadAll(path_);

  const uint8_t one[] = {0xEE};
  ASSERT_EQ(Write(f, one, kB + 1000), SQLITE_OK);
  plain[kB + 1000] = 0xEE;
  const Bytes after = ReadAll(path_);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + kB, after.begin()));
  EXPECT_FALSE(std::equal(before.begin() + kB, before.begin() + 2 * kB, after.begin() + kB));
  EXPECT_TRUE(std::equal(before.begin() + 2 * kB, before.end(), after.begin() + 2 * kB));
  EXPECT_EQ(DecryptFile(after, key_), plain);

  // Reads that start and end inside blocks see the patched plaintext.
  Bytes got(5000);
  ASSERT_EQ(Read(f, got, 4000), SQLITE_OK);
  EXPECT_TRUE(Equal(got, ByteView(plain).subspan(4000, 5000)));
}

TEST_F(VfsFileTest, PastTheEndBlocksStartAsZeros) {
  sqlite3_file* f = OpenMain();
  const Bytes head = Pattern(100, 3);
  ASSERT_EQ(Write(f, head, 2 * kB + 50), SQLITE_OK);

  const Bytes raw = ReadAll(path_);
  ASSERT_EQ(raw.size(), 3 * kB);
  Bytes expected(3 * kB, 0);
  std::copy(head.begin(), head.end(), expected.begin() + 2 * kB + 50);
  // Blocks 0 and 1 were never written: the lower layer left holes of raw zeros there.
  const Bytes plain = DecryptFile(raw, key_);
  EXPECT_TRUE(std::equal(plain.begin() + 2 * kB, plain.end(), expected.begin() + 2 * kB));

  // A read past the end answers a short read with the missing bytes zeroed.
  Bytes got(200, 0xAA);
  EXPECT_EQ(Read(f, got, 3 * kB - 100), SQLITE_IOERR_SHORT_READ);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 100, expected.end() - 100));
  EXPECT_TRUE(std::all_of(got.begin() + 100, got.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(VfsFileTest, TruncationKeepsWholeBlocks) {
  sqlite3_file* f = OpenMain();
  const Bytes plain = Pattern(3 * kB, 5);
  ASSERT_EQ(Write(f, plain, 0), SQLITE_OK);
  for (const auto& [to, size] : std::vector<std::pair<int64_t, int64_t>>{
           {2 * kB + 1, 3 * kB}, {kB + 1000, 2 * kB}, {kB, kB}, {0, 0}}) {
    ASSERT_EQ(f->pMethods->xTruncate(f, to), SQLITE_OK);
    sqlite3_int64 got = -1;
    ASSERT_EQ(f->pMethods->xFileSize(f, &got), SQLITE_OK);
    EXPECT_EQ(got, size) << "truncate to " << to;
  }
}

TEST_F(VfsFileTest, ClaimsNoAtomicOrPowerSafeWrites) {
  sqlite3_file* f = OpenMain();
  const int sector = f->pMethods->xSectorSize(f);
  EXPECT_GE(sector, 4096);
  EXPECT_EQ(sector % 4096, 0);
  const int caps = f->pMethods->xDeviceCharacteristics(f);
  EXPECT_EQ(caps & SQLITE_IOCAP_POWERSAFE_OVERWRITE, 0);
  EXPECT_EQ(caps & (SQLITE_IOCAP_ATOMIC | SQLITE_IOCAP_ATOMIC512 | SQLITE_IOCAP_ATOMIC4K |
                    SQLITE_IOCAP_ATOMIC64K | SQLITE_IOCAP_BATCH_ATOMIC | SQLITE_IOCAP_SAFE_APPEND),
            0);
  // No memory mapping: it would hand the engine ciphertext as pages.
  EXPECT_LT(f->pMethods->iVersion, 3);
}

TEST_F(VfsFileTest, JournalAndLogUseTheirDatabasesKey) {
  const char* name = KeyedName();
  const Bytes plain = Pattern(kB, 11);
  sqlite3_file* main = nullptr;
  ASSERT_EQ(Open(name, SQLITE_OPEN_MAIN_DB, &main), SQLITE_OK);  // journals take its file mode
  for (const auto& [kind, file_name, path] :
       {std::tuple{SQLITE_OPEN_MAIN_JOURNAL, sqlite3_filename_journal(name), path_ + "-journal"},
        std::tuple{SQLITE_OPEN_WAL, sqlite3_filename_wal(name), path_ + "-wal"}}) {
    sqlite3_file* f = nullptr;
    ASSERT_EQ(Open(file_name, kind, &f), SQLITE_OK) << path;
    ASSERT_EQ(Write(f, plain, 0), SQLITE_OK);
    CloseFile(f);
    EXPECT_EQ(DecryptFile(ReadAll(path), key_), plain) << path;
  }
}

TEST_F(VfsFileTest, NamelessTemporaryFilesWorkUnderAKeyOfTheirOwn) {
  sqlite3_file* f = nullptr;
  ASSERT_EQ(Open(nullptr, SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_DELETEONCLOSE, &f), SQLITE_OK);
  const Bytes plain = Pattern(2 * kB + 77, 13);
  ASSERT_EQ(Write(f, plain, 10), SQLITE_OK);
  Bytes got(plain.size());
  ASSERT_EQ(Read(f, got, 10), SQLITE_OK);
  EXPECT_EQ(got, plain);
}

// A nameless file is written by its one handle alone, which keeps the block its last write left
// half written: records of a 4-byte number and a page, as the engine's statement journal
// writes them, started over from 0 on the bytes of earlier rounds, with every other call in
// between, read back as written.
TEST_F(VfsFileTest, NamelessFilesReadBackWhatWasWrittenWhateverComesNext) {
  sqlite3_file* f = nullptr;
  ASSERT_EQ(Open(nullptr, SQLITE_OPEN_SUBJOURNAL | SQLITE_OPEN_DELETEONCLOSE, &f), SQLITE_OK);
  constexpr int64_t kRecord = 4 + kB;
  Bytes expected;
  auto put = [&](ByteView data, int64_t off) {
    ASSERT_EQ(Write(f, data, off), SQLITE_OK);
    const auto end = static_cast<size_t>(off) + data.size();
    if (expected.size() < end) expected.resize(end, 0);
    std::copy(data.begin(), data.end(), expected.begin() + off);
  };
  auto check = [&] {
    Bytes got(expected.size());
    ASSERT_EQ(Read(f, got, 0), SQLITE_OK);
    EXPECT_EQ(got, expected);
  };
  put(Pattern(3 * kB + 100, 1), 0);  // what the engine kept in memory until it spilled
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const int records = 3 + round;
    for (int r = 0; r < records; ++r) {
      const int64_t off = r * kRecord;
      put(Pattern(4, static_cast<uint8_t>(20 + r)), off);
      put(Pattern(kB, static_cast<uint8_t>(40 + round * 8 + r)), off + 4);
    }
    switch (round) {
      case 0:
        check();
        break;
      case 1: {
        sqlite3_int64 size = 0;
        ASSERT_EQ(f->pMethods->xFileSize(f, &size), SQLITE_OK);
        EXPECT_GE(size, records * kRecord);
        break;
      }
      case 2:
        ASSERT_EQ(f->pMethods->xTruncate(f, 2 * kRecord), SQLITE_OK);
        expected.resize(2 * kRecord);
        check();
        break;
      case 3:
        ASSERT_EQ(f->pMethods->xSync(f, SQLITE_SYNC_NORMAL), SQLITE_OK);
        break;
    }
  }
  check();
}

TEST_F(VfsFileTest, ReadersNeverSeeABlockHalfRewritten) {
  // Two connections' handles on one log: one keeps patching the second half of block 0 (as an
  // append does to the block the previous frame ended in), the other reads the first half,
  // whose plaintext never changes. Without the file's guard a read that races the rewrite gets
  // a mix of old and new ciphertext and decrypts it to noise.
  OpenMain();  // the log takes its mode from its database file
  const char* wal = sqlite3_filename_wal(KeyedName());
  sqlite3_file* writer = nullptr;
  sqlite3_file* reader = nullptr;
  ASSERT_EQ(Open(wal, SQLITE_OPEN_WAL, &writer), SQLITE_OK);
  ASSERT_EQ(Open(wal, SQLITE_OPEN_WAL, &reader), SQLITE_OK);
  const Bytes stable = Pattern(2048, 3);
  ASSERT_EQ(Write(writer, stable, 0), SQLITE_OK);
  ASSERT_EQ(Write(writer, Pattern(2048, 9), 2048), SQLITE_OK);

  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread read_loop([&] {
    Bytes got(stable.size());
    while (!done.load()) {
      if (Read(reader, got, 0) != SQLITE_OK || got != stable) torn.fetch_add(1);
    }
  });
  for (int i = 0; i < 20000 && torn.load() == 0; ++i) {
    ASSERT_EQ(Write(writer, Pattern(100, static_cast<uint8_t>(i)), 3000), SQLITE_OK);
  }
  done.store(true);
  read_loop.join();
  EXPECT_EQ(torn.load(), 0);
}

// A log opened after its database, as the engine opens them: its writes of frame headers and
// pages land in the file as the engine wrote them, whatever call comes next.
class LinkedLogTest : public VfsFileTest {
 protected:
  void TearDown() override {
    for (sqlite3_file* db : mapped_) db->pMethods->xShmUnmap(db, 0);
    VfsFileTest::TearDown();
  }
  struct Connection {
    sqlite3_file* db = nullptr;
    sqlite3_file* log = nullptr;
  };
  // Each connection has a name of its own, as each of the engine's connections has.
  Connection Connect() {
    const char* name = KeyedName();
    Connection c;
    EXPECT_EQ(Open(name, SQLITE_OPEN_MAIN_DB, &c.db), SQLITE_OK);
    EXPECT_EQ(Open(sqlite3_filename_wal(name), SQLITE_OPEN_WAL, &c.log), SQLITE_OK);
    void volatile* shm = nullptr;
    EXPECT_EQ(c.db->pMethods->xShmMap(c.db, 0, 32768, 1, &shm), SQLITE_OK);
    mapped_.push_back(c.db);
    return c;
  }
  static int ShmLock(sqlite3_file* db, int offset, int flags) {
    return db->pMethods->xShmLock(db, offset, 1, flags);
  }
  static constexpr int kWriteLock = 0;
  static constexpr int kTake = SQLITE_SHM_LOCK | SQLITE_SHM_EXCLUSIVE;
  static constexpr int kDrop = SQLITE_SHM_UNLOCK | SQLITE_SHM_EXCLUSIVE;

  Bytes LogPlaintext() { return DecryptFile(ReadAll(path_ + "-wal"), key_); }

  std::vector<sqlite3_file*> mapped_;
};

// A frame header as the engine writes it: bytes 4 to 7 are the database's size after a commit
// frame and zero in every other.
Bytes FrameHeader(uint8_t seed, bool commit) {
  Bytes h(24);
  for (size_t i = 0; i < h.size(); ++i) h[i] = static_cast<uint8_t>(seed + i * 7 + 1);
  if (!commit) std::fill(h.begin() + 4, h.begin() + 8, 0);
  return h;
}

// Over commit frames and over the frames before a commit alike.
class LinkedLogFramesTest : public LinkedLogTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool commit() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Frames, LinkedLogFramesTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Commit" : "BeforeCommit"; });

TEST_P(LinkedLogFramesTest, LandAsWrittenWhateverComesNext) {
  Connection c = Connect();
  constexpr int64_t kFrame = 24 + kB;
  Bytes expected(32 + 6 * kFrame, 0);
  auto put = [&](ByteView data, int64_t off) {
    ASSERT_EQ(Write(c.log, data, off), SQLITE_OK);
    std::copy(data.begin(), data.end(), expected.begin() + off);
  };
  put(Pattern(32, 1), 0);
  // What follows a frame header: its page, another header, a read, a sync, the size, a lock
  // change of the database, an overwrite of an earlier page.
  for (int frame = 0; frame < 6; ++frame) {
    const int64_t off = 32 + frame * kFrame;
    put(FrameHeader(static_cast<uint8_t>(10 + frame), commit()), off);
    switch (frame) {
      case 1: {
        Bytes got(24);
        ASSERT_EQ(Read(c.log, got, off), SQLITE_OK);
        EXPECT_TRUE(Equal(got, ByteView(expected).subspan(static_cast<size_t>(off), 24)));
        break;
      }
      case 2:
        ASSERT_EQ(c.log->pMethods->xSync(c.log, SQLITE_SYNC_NORMAL), SQLITE_OK);
        break;
      case 3: {
        sqlite3_int64 size = 0;
        ASSERT_EQ(c.log->pMethods->xFileSize(c.log, &size), SQLITE_OK);
        EXPECT_GE(size, off + 24);
        break;
      }
      case 4:
        ASSERT_EQ(ShmLock(c.db, 3, SQLITE_SHM_LOCK | SQLITE_SHM_SHARED), SQLITE_OK);
        EXPECT_TRUE(
            std::equal(expected.begin(), expected.begin() + off + 24, LogPlaintext().begin()));
        ASSERT_EQ(ShmLock(c.db, 3, SQLITE_SHM_UNLOCK | SQLITE_SHM_SHARED), SQLITE_OK);
        break;
      case 5:
        put(Pattern(kB, 77), 32 + 24);
        break;
    }
    put(Pattern(kB, static_cast<uint8_t>(40 + frame)), off + 24);
  }
  ASSERT_EQ(Write(c.log, Pattern(24, 99), 32 + 6 * kFrame), SQLITE_OK);
  CloseFile(c.log);
  expected.resize(32 + 6 * kFrame + 24);
  std::copy_n(Pattern(24, 99).begin(), 24, expected.end() - 24);

  Bytes plain = LogPlaintext();
  ASSERT_EQ(plain.size() % kB, 0u);
  ASSERT_GE(plain.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), plain.begin()));
  EXPECT_TRUE(std::all_of(plain.begin() + static_cast<int64_t>(expected.size()), plain.end(),
                          [](uint8_t b) { return b == 0; }));
}

// The engine makes a commit visible to other connections right after writing its last frame,
// through shared memory alone: by then every byte of the transaction's frames is in the file,
// also those of the frames before the commit frame.
TEST_F(LinkedLogTest, ACommitIsInTheFileWhenItsLastWriteReturns) {
  constexpr int64_t kFrame = 24 + kB;
  constexpr int kFrames = 5;
  Connection c = Connect();
  Bytes expected(32 + kFrames * kFrame);
  auto put = [&](ByteView data, int64_t off) {
    ASSERT_EQ(Write(c.log, data, off), SQLITE_OK);
    std::copy(data.begin(), data.end(), expected.begin() + off);
  };
  ASSERT_EQ(ShmLock(c.db, kWriteLock, kTake), SQLITE_OK);
  put(Pattern(32, 1), 0);
  ASSERT_EQ(c.log->pMethods->xSync(c.log, SQLITE_SYNC_NORMAL), SQLITE_OK);
  for (int frame = 0; frame < kFrames; ++frame) {
    const int64_t off = 32 + frame * kFrame;
    put(FrameHeader(static_cast<uint8_t>(10 + frame), frame == kFrames - 1), off);
    put(Pattern(kB, static_cast<uint8_t>(40 + frame)), off + 24);
  }
  const Bytes plain = LogPlaintext();
  ASSERT_GE(plain.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), plain.begin()));
  ASSERT_EQ(ShmLock(c.db, kWriteLock, kDrop), SQLITE_OK);
}

// Two connections take turns writing one log, each under the write lock, as the engine does: the
// second writer's bytes survive the first writer's next patch of the same block, and a writer's
// own bytes its next one.
TEST_F(LinkedLogTest, TakingTheWriteLockForgetsWhatAnotherWriterChanged) {
  Connection a = Connect();
  Connection b = Connect();
  Bytes expected(kB + 550, 0);
  auto put = [&](Connection& c, ByteView data, int64_t off) {
    ASSERT_EQ(ShmLock(c.db, kWriteLock, kTake), SQLITE_OK);
    ASSERT_EQ(Write(c.log, data, off), SQLITE_OK);
    ASSERT_EQ(ShmLock(c.db, kWriteLock, kDrop), SQLITE_OK);
    std::copy(data.begin(), data.end(), expected.begin() + off);
  };
  put(a, Pattern(kB + 100, 1), 0);
  put(b, Pattern(150, 2), kB + 100);
  put(a, Pattern(24, 3), kB + 250);  // held back, then written when the lock goes
  put(b, Pattern(100, 4), kB + 274);
  put(a, Pattern(126, 5), kB + 374);
  put(a, Pattern(50, 6), kB + 500);  // after its own write: the block is as it left it
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), LogPlaintext().begin()));

  Bytes got(expected.size());
  ASSERT_EQ(Read(a.log, got, 0), SQLITE_OK);
  EXPECT_EQ(got, expected);
}

TEST_F(LinkedLogTest, TruncationForgetsTheTail) {
  Connection c = Connect();
  ASSERT_EQ(ShmLock(c.db, kWriteLock, kTake), SQLITE_OK);
  ASSERT_EQ(Write(c.log, Pattern(kB + 100, 1), 0), SQLITE_OK);
  ASSERT_EQ(c.log->pMethods->xTruncate(c.log, 0), SQLITE_OK);
  const Bytes later = Pattern(50, 2);
  ASSERT_EQ(Write(c.log, later, kB + 200), SQLITE_OK);

  // Block 0 is a hole now; block 1 starts again from zeros, not from what it held.
  const Bytes raw = ReadAll(path_ + "-wal");
  ASSERT_EQ(raw.size(), 2 * kB);
  Bytes expected(kB, 0);
  std::copy(later.begin(), later.end(), expected.begin() + 200);
  const Bytes plain = DecryptFile(raw, key_);
  EXPECT_EQ(Bytes(plain.begin() + kB, plain.end()), expected);
  ASSERT_EQ(ShmLock(c.db, kWriteLock, kDrop), SQLITE_OK);
}

// Counts the reads that reach the disk below the layer while it lives.
class DiskReads {
 public:
  DiskReads() {
    testing::FaultDisk::Arm(testing::FaultOp::kRead, INT64_MAX, testing::FaultKind::kIoError,
                            testing::FaultSpan::kOnce);
  }
  ~DiskReads() { testing::FaultDisk::Clear(); }
  int64_t Count() const { return testing::FaultDisk::Seen(); }
};

// A log used before and started anew from offset 0, as the engine restarts it: the appends of the
// new transaction never read back the blocks they half cover, since what lies past the new end is
// left over; the new bytes land as written, zeros follow them in the last block, and blocks past
// that keep what they held. A frame the transaction rewrites in place keeps the frames after it.
TEST_F(LinkedLogTest, AppendsToAReusedLogReadNothingBack) {
  constexpr int64_t kFrame = 24 + kB;
  Connection c = Connect();
  const Bytes old_log = Pattern(10 * kB, 200);
  ASSERT_EQ(ShmLock(c.db, kWriteLock, kTake), SQLITE_OK);
  ASSERT_EQ(Write(c.log, old_log, 0), SQLITE_OK);
  ASSERT_EQ(ShmLock(c.db, kWriteLock, kDrop), SQLITE_OK);

  Bytes expected = old_log;
  auto put = [&](ByteView data, int64_t off) {
    ASSERT_EQ(Write(c.log, data, off), SQLITE_OK);
    std::copy(data.begin(), data.end(), expected.begin() + off);
  };
  ASSERT_EQ(ShmLock(c.db, kWriteLock, kTake), SQLITE_OK);
  {
    DiskReads reads;
    put(Pattern(32, 1), 0);
    for (int frame = 0; frame < 4; ++frame) {
      put(Pattern(24, static_cast<uint8_t>(10 + frame)), 32 + frame * kFrame);
      put(Pattern(kB, static_cast<uint8_t>(40 + frame)), 32 + frame * kFrame + 24);
    }
    EXPECT_EQ(reads.Count(), 0);
  }
  const int64_t end = 32 + 4 * kFrame;
  std::fill(expected.begin() + end, expected.begin() + BlockEndOf(end), 0);
  // Frame 1 again: its last block also holds frame 2's start, which must survive.
  put(Pattern(kB, 77), 32 + kFrame + 24);
  ASSERT_EQ(ShmLock(c.db, kWriteLock, kDrop), SQLITE_OK);
  EXPECT_EQ(LogPlaintext(), expected);
}

// Bytes past a write that may still matter are read back and kept: the frames after one that the
// transaction rewrites in place, and everything once a truncation or a failed write left the
// layer unsure where the log ends.
TEST_F(LinkedLogTest, WritesKeepTheBytesPastThemThatMayMatter) {
  Connection c = Connect();
  ASSERT_EQ(ShmLock(c.db, kWriteLock, kTake), SQLITE_OK);
  Bytes expected = Pattern(3 * kB, 5);
  ASSERT_EQ(Write(c.log, expected, 0), SQLITE_OK);
  auto put = [&](ByteView data, int64_t off) {
    ASSERT_EQ(Write(c.log, data, off), SQLITE_OK);
    std::copy(data.begin(), data.end(), expected.begin() + off);
  };
  put(Pattern(100, 6), kB);  // inside what this lock's writes put there
  ASSERT_EQ(c.log->pMethods->xTruncate(c.log, 3 * kB), SQLITE_OK);
  put(Pattern(100, 7), 2 * kB);
  testing::FaultDisk::Arm(testing::FaultOp::kWrite, 1, testing::FaultKind::kIoError,
                          testing::FaultSpan::kOnce);
  EXPECT_NE(Write(c.log, Pattern(kB, 8), 3 * kB), SQLITE_OK);
  testing::FaultDisk::Clear();
  put(Pattern(100, 9), 0);
  ASSERT_EQ(ShmLock(c.db, kWriteLock, kDrop), SQLITE_OK);
  const Bytes plain = LogPlaintext();
  ASSERT_GE(plain.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), plain.begin()));
}

// A log's reads keep decrypted blocks for the rest of the read transaction: reading the next
// frame's page reads only the block it does not share with the page before it, and the same page
// again reads nothing. Any change of the database's locks, and any write, empties the cache, so a
// new transaction sees what another connection wrote meanwhile.
TEST_F(LinkedLogTest, LogReadsReuseDecryptedBlocksWithinOneReadTransaction) {
  constexpr int64_t kFrame = 24 + kB;
  constexpr int kReadSlot = 3;
  Connection writer = Connect();
  Connection reader = Connect();
  Bytes log = Pattern(32 + 4 * kFrame, 9);
  ASSERT_EQ(ShmLock(writer.db, kWriteLock, kTake), SQLITE_OK);
  ASSERT_EQ(Write(writer.log, log, 0), SQLITE_OK);
  ASSERT_EQ(ShmLock(writer.db, kWriteLock, kDrop), SQLITE_OK);
  auto page = [&](int frame) {
    const auto off = static_cast<size_t>(32 + frame * kFrame + 24);
    return Bytes(log.begin() + off, log.begin() + off + kB);
  };
  auto read_page = [&](Connection& c, int frame) {
    Bytes got(kB);
    EXPECT_EQ(Read(c.log, got, 32 + frame * kFrame + 24), SQLITE_OK);
    return got;
  };

  ASSERT_EQ(ShmLock(reader.db, kReadSlot, SQLITE_SHM_LOCK | SQLITE_SHM_SHARED), SQLITE_OK);
  EXPECT_EQ(read_page(reader, 0), page(0));
  {
    DiskReads reads;
    EXPECT_EQ(read_page(reader, 1), page(1));
    EXPECT_EQ(reads.Count(), 1);
    EXPECT_EQ(read_page(reader, 1), page(1));
    EXPECT_EQ(read_page(reader, 0), page(0));
    EXPECT_EQ(reads.Count(), 1);
  }
  ASSERT_EQ(ShmLock(reader.db, kReadSlot, SQLITE_SHM_UNLOCK | SQLITE_SHM_SHARED), SQLITE_OK);

  // The writer changes frame 1's page; the reader's next transaction reads it anew.
  const Bytes changed = Pattern(kB, 99);
  ASSERT_EQ(ShmLock(writer.db, kWriteLock, kTake), SQLITE_OK);
  ASSERT_EQ(Write(writer.log, changed, 32 + kFrame + 24), SQLITE_OK);
  std::copy(changed.begin(), changed.end(), log.begin() + 32 + kFrame + 24);
  // The writer's own reads see its writes at once.
  EXPECT_EQ(read_page(writer, 1), changed);
  ASSERT_EQ(ShmLock(writer.db, kWriteLock, kDrop), SQLITE_OK);
  ASSERT_EQ(ShmLock(reader.db, kReadSlot, SQLITE_SHM_LOCK | SQLITE_SHM_SHARED), SQLITE_OK);
  EXPECT_EQ(read_page(reader, 1), changed);
  EXPECT_EQ(read_page(reader, 0), page(0));
  ASSERT_EQ(ShmLock(reader.db, kReadSlot, SQLITE_SHM_UNLOCK | SQLITE_SHM_SHARED), SQLITE_OK);
}

TEST(DeviceCharacteristicsTest, PowerSafeOverwriteOnlyOverAtomicWholeBlocks) {
  constexpr int kPsow = SQLITE_IOCAP_POWERSAFE_OVERWRITE;
  struct Case {
    int lower;
    int want;
  };
  const Case cases[] = {
      {0, 0},
      {kPsow, 0},  // what the unix layer says: a torn block would still lose the bytes around
      {SQLITE_IOCAP_ATOMIC4K, 0},
      {kPsow | SQLITE_IOCAP_ATOMIC4K, kPsow},
      {kPsow | SQLITE_IOCAP_ATOMIC, kPsow},
      {kPsow | SQLITE_IOCAP_ATOMIC512 | SQLITE_IOCAP_ATOMIC1K, 0},  // smaller than a block
      {kPsow | SQLITE_IOCAP_SAFE_APPEND | SQLITE_IOCAP_BATCH_ATOMIC, 0},
      {kPsow | SQLITE_IOCAP_ATOMIC4K | SQLITE_IOCAP_SEQUENTIAL | SQLITE_IOCAP_IMMUTABLE,
       kPsow | SQLITE_IOCAP_SEQUENTIAL | SQLITE_IOCAP_IMMUTABLE},
      {SQLITE_IOCAP_UNDELETABLE_WHEN_OPEN, SQLITE_IOCAP_UNDELETABLE_WHEN_OPEN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncryptedDeviceCharacteristics(c.lower), c.want) << "lower " << c.lower;
  }
}

// --- what a database leaves on disk -------------------------------------------------------

using testing::kNotes;

class NotesDatabase final : public Database {
 public:
  explicit NotesDatabase(const std::string& path) : Database(path, "", kNotes) {}
};

constexpr std::string_view kMarker = "MARKER-7c1f-plaintext-must-not-reach-the-disk";

class EncryptedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.string() + "/notes.db";
    db_ = std::make_unique<NotesDatabase>(path_);
    ASSERT_TRUE(db_->Unlock(ctx_, key_));
  }
  Status Insert(SqlConnection& c, int n) {
    for (int i = 0; i < n; ++i) {
      RETURN_IF_ERROR(c.Exec("INSERT INTO note (body) VALUES (?)",
                             fmt::format("{} {} {}", kMarker, i, std::string(3000, 'x'))));
    }
    return Ok();
  }
  // The raw file holds no marker; decrypted block by block, it does.
  void ExpectEncryptedWithMarker(const std::string& path) {
    const Bytes raw = ReadAll(path);
    ASSERT_FALSE(raw.empty()) << path;
    EXPECT_FALSE(Contains(raw, kMarker)) << path;
    EXPECT_TRUE(Contains(DecryptFile(raw, key_), kMarker)) << path;
  }

  Context ctx_ = Context::Background();
  TempDir dir_;
  std::string path_;
  Key32 key_ = TestKey(42);
  std::unique_ptr<NotesDatabase> db_;
};

TEST_F(EncryptedFilesTest, DatabaseFileDecryptsToASqliteFile) {
  ASSERT_TRUE(db_->WriteTransaction(ctx_, [&](SqlConnection& c) { return Insert(c, 3); }));
  ASSERT_TRUE(db_->Lock());  // the last close checkpoints the log into the file

  const Bytes raw = ReadAll(path_);
  ASSERT_GE(raw.size(), 2 * kB);
  EXPECT_NE(std::string(raw.begin(), raw.begin() + 16), std::string("SQLite format 3\0", 16));
  const Bytes plain = DecryptFile(raw, key_);
  EXPECT_EQ(std::string(plain.begin(), plain.begin() + 16), std::string("SQLite format 3\0", 16));
  ExpectEncryptedWithMarker(path_);
}

TEST_F(EncryptedFilesTest, LogHoldsOnlyCiphertextWhilePendingAndAfterCommit) {
  // A tiny page cache spills the open transaction into the log before it commits.
  ASSERT_TRUE(
      db_->Write(ctx_, [](SqlConnection& c) { return c.ExecScript("PRAGMA cache_size = 4"); }));
  auto st = db_->WriteTransaction(ctx_, [&](SqlConnection& c) -> Status {
    RETURN_IF_ERROR(Insert(c, 40));
    ExpectEncryptedWithMarker(path_ + "-wal");
    return Ok();
  });
  ASSERT_TRUE(st) << st.error().Text();

  ExpectEncryptedWithMarker(path_ + "-wal");
  const Bytes log = DecryptFile(ReadAll(path_ + "-wal"), key_);
  const uint32_t magic = uint32_t{log[0]} << 24 | uint32_t{log[1]} << 16 | log[2] << 8 | log[3];
  EXPECT_TRUE(magic == 0x377f0682 || magic == 0x377f0683) << std::hex << magic;
  // The shared-memory index stays as the unix layer wrote it.
  EXPECT_FALSE(ReadAll(path_ + "-shm").empty());
}

TEST_F(EncryptedFilesTest, RollbackJournalHoldsOnlyCiphertext) {
  ASSERT_TRUE(db_->Lock());
  auto conn = SqlConnection::Open(DatabaseURI(path_, key_, "rwc"),
                                  SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(conn) << conn.error().Text();
  SqlConnection& c = **conn;
  auto mode = c.QueryText("PRAGMA journal_mode = DELETE");
  ASSERT_TRUE(mode);
  ASSERT_EQ(mode->value_or(""), "delete");
  ASSERT_TRUE(Insert(c, 2));

  // The journal takes the original pages, marker and all, as soon as they change.
  ASSERT_TRUE(c.ExecScript("BEGIN IMMEDIATE; UPDATE note SET body = 'gone';"));
  ExpectEncryptedWithMarker(path_ + "-journal");
  ASSERT_TRUE(c.ExecScript("ROLLBACK"));
}

// Two writer connections of one database take turns, with commits of one or a few pages, under
// every synchronous mode, and restart and truncate the log between them: every row survives and
// the file checks out, read back through a new connection.
TEST(AlternatingWritersTest, KeepEveryCommit) {
  ASSERT_TRUE(RegisterAdiantumVfs());
  for (const char* sync : {"OFF", "NORMAL", "FULL"}) {
    SCOPED_TRACE(sync);
    TempDir dir;
    const std::string path = dir.string() + "/w.db";
    const Key32 key = TestKey(5);
    const std::string uri = DatabaseURI(path, key, "rwc");
    std::unique_ptr<SqlConnection> conns[2];
    for (auto& c : conns) {
      auto opened = SqlConnection::Open(uri, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
      ASSERT_TRUE(opened) << opened.error().Text();
      c = std::move(*opened);
      ASSERT_TRUE(
          c->ExecScript(fmt::format("PRAGMA busy_timeout = 5000; PRAGMA synchronous = {}", sync)));
    }
    auto mode = conns[0]->QueryText("PRAGMA journal_mode = WAL");
    ASSERT_TRUE(mode);
    ASSERT_EQ(mode->value_or(""), "wal");
    ASSERT_TRUE(conns[0]->ExecScript("CREATE TABLE t (id INTEGER PRIMARY KEY, v BLOB NOT NULL)"));

    constexpr int kRows = 240;
    for (int i = 0; i < kRows; ++i) {
      SqlConnection& c = *conns[(i / 3) % 2];
      // Rows of a few bytes up to several pages, so frames end anywhere in a block.
      const size_t size = static_cast<size_t>((i * 977) % 9000 + 1);
      const Status st =
          c.Exec("INSERT INTO t (id, v) VALUES (?, ?)", i, Bytes(size, static_cast<uint8_t>(i)));
      ASSERT_TRUE(st) << i << ": " << st.error().Text();
      if (i % 37 == 36) {
        ASSERT_TRUE(c.ExecScript(i % 74 == 73 ? "PRAGMA wal_checkpoint(TRUNCATE)"
                                              : "PRAGMA wal_checkpoint(RESTART)"));
      }
    }
    for (auto& c : conns) ASSERT_TRUE(c->Close());

    auto check = SqlConnection::Open(DatabaseURI(path, key, "ro"), SQLITE_OPEN_READONLY);
    ASSERT_TRUE(check) << check.error().Text();
    auto ok = (*check)->QueryText("PRAGMA integrity_check");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->value_or(""), "ok");
    auto stmt = (*check)->Prepare("SELECT id, v FROM t ORDER BY id");
    ASSERT_TRUE(stmt);
    int rows = 0;
    for (;;) {
      auto row = stmt->Step();
      ASSERT_TRUE(row);
      if (!*row) break;
      const int id = static_cast<int>(stmt->Int(0));
      const std::optional<Bytes> v = stmt->Blob(1);
      ASSERT_TRUE(v.has_value());
      EXPECT_EQ(id, rows);
      EXPECT_EQ(*v, Bytes(static_cast<size_t>((id * 977) % 9000 + 1), static_cast<uint8_t>(id)))
          << id;
      ++rows;
    }
    EXPECT_EQ(rows, kRows);
  }
}

TEST(PageKeyOpensTest, JudgesTheFirstBlock) {
  TempDir dir;
  const std::string path = dir.string() + "/k.db";
  {
    NotesDatabase db(path);
    ASSERT_TRUE(db.Unlock(Context::Background(), TestKey(1)));
  }
  const std::string empty = dir.string() + "/empty.db";
  const std::string torn = dir.string() + "/torn.db";
  std::ofstream(empty, std::ios::binary).flush();
  {
    std::ofstream out(torn, std::ios::binary);
    const Bytes half(kB / 2, 1);
    out.write(reinterpret_cast<const char*>(half.data()),
              static_cast<std::streamsize>(half.size()));
  }
  struct Case {
    std::string path;
    Key32 key;
    bool opens;
  };
  const Case cases[] = {
      {path, TestKey(1), true},
      {path, TestKey(2), false},
      {dir.string() + "/missing.db", TestKey(2), true},
      {empty, TestKey(2), true},
      {torn, TestKey(1), false},
  };
  for (const Case& c : cases) {
    auto got = PageKeyOpens(c.path, c.key);
    ASSERT_TRUE(got) << c.path << ": " << got.error().Text();
    EXPECT_EQ(*got, c.opens) << c.path;
  }
  auto dir_itself = PageKeyOpens(dir.path(), TestKey(1));
  EXPECT_FALSE(dir_itself.has_value());
}

}  // namespace
}  // namespace norvalet::store

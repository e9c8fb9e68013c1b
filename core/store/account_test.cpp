/*
 * Exercises the account record and the media folders against a real store and real files. The
 * record tests cover the round trip, malformed IDs written by raw SQL and a locked store. The
 * media tests build small trees with links leading in and out, then check what is deleted, what
 * survives and which paths count as owned.
 */
#include "core/store/account.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/store/store_test_util.h"

namespace norvalet::store {
namespace {

namespace fs = std::filesystem;
using testing::TestID;

// The seed varies every field, so a column left over from an earlier save shows up; seed 1 gives
// "user1" and a time of 1700000000001. The device ID uses seed + 1 to differ from the user ID,
// which would expose swapped columns.
Account SampleAccount(uint8_t seed) {
  Account a;
  a.user_id = TestID(seed);
  a.username = "user" + std::to_string(seed);
  a.device_id = TestID(seed + 1);
  a.server_url = "https://chat" + std::to_string(seed) + ".example.org";
  a.created_at = 1700000000000 + seed;
  return a;
}

// Compares field by field so that a failure names the field that differs.
void ExpectSame(const Account& got, const Account& want) {
  EXPECT_EQ(got.user_id, want.user_id);
  EXPECT_EQ(got.username, want.username);
  EXPECT_EQ(got.device_id, want.device_id);
  EXPECT_EQ(got.server_url, want.server_url);
  EXPECT_EQ(got.created_at, want.created_at);
}

// Creates the parent folders too, so a test can lay out a nested tree with one call per file.
void Touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

using AccountTest = testing::StoreTest;

TEST_F(AccountTest, SaveReadReplaceDelete) {
  auto none = store().account().Account(ctx_);
  ASSERT_TRUE(none.has_value()) << none.error().Text();
  EXPECT_FALSE(none->has_value());
  ASSERT_TRUE(store().account().DeleteAccount(ctx_).has_value());  // no row is no error

  // The second round saves over the first without deleting it, so reading back seed 5 proves the
  // replacement.
  for (uint8_t seed : {1, 5}) {
    const Account want = SampleAccount(seed);
    ASSERT_TRUE(store().account().SaveAccount(ctx_, want).has_value());
    auto got = store().account().Account(ctx_);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    ASSERT_TRUE(got->has_value());
    ExpectSame(**got, want);
  }

  ASSERT_TRUE(store().account().DeleteAccount(ctx_).has_value());
  auto gone = store().account().Account(ctx_);
  ASSERT_TRUE(gone.has_value());
  EXPECT_FALSE(gone->has_value());
}

// The lengths in the message let each case tell which of the two IDs was wrong.
TEST_F(AccountTest, StoredIDsOfAnotherLengthFailTheRead) {
  struct Case {
    const char* user_id;
    const char* device_id;
    const char* want;
  };
  const Case cases[] = {
      {"X'000102030405060708090A0B0C0D0E0F'", "X'000102030405060708090A0B0C0D0E'",
       "账号记录里的 ID 长度异常: userID 16, deviceID 15"},
      {"X'00'", "X'000102030405060708090A0B0C0D0E0F00'",
       "账号记录里的 ID 长度异常: userID 1, deviceID 17"},
      // A zero-length blob reads back absent, so it counts as no ID at all.
      {"X''", "X'000102030405060708090A0B0C0D0E0F'",
       "账号记录里的 ID 长度异常: userID 0, deviceID 16"},
  };
  for (const Case& c : cases) {
    // Raw SQL is needed because SaveAccount takes fixed-size IDs and could not store these
    // lengths. REPLACE on id 1 lets each case overwrite the one before.
    auto st = store().Write(ctx_, [&](SqlConnection& conn) {
      return conn.ExecScript(std::string("INSERT OR REPLACE INTO account VALUES (1, ") + c.user_id +
                             ", 'u', " + c.device_id + ", 'https://x', 1)");
    });
    ASSERT_TRUE(st.has_value()) << st.error().Text();
    auto got = store().account().Account(ctx_);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

// Each error must still match kErrLocked after the wrapping, while its text starts with the
// operation that failed.
TEST_F(AccountTest, LockedStoreRefusesEveryRecordOperation) {
  ASSERT_TRUE(store().Lock().has_value());
  auto save = store().account().SaveAccount(ctx_, SampleAccount(1));
  ASSERT_FALSE(save.has_value());
  EXPECT_TRUE(save.error().Is(kErrLocked));
  EXPECT_THAT(save.error().Text(), ::testing::StartsWith("保存账号记录: "));
  auto read = store().account().Account(ctx_);
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(read.error().Is(kErrLocked));
  EXPECT_THAT(read.error().Text(), ::testing::StartsWith("读取账号记录: "));
  auto del = store().account().DeleteAccount(ctx_);
  ASSERT_FALSE(del.has_value());
  EXPECT_TRUE(del.error().Is(kErrLocked));
  EXPECT_THAT(del.error().Text(), ::testing::StartsWith("删除账号记录: "));
}

// Makes removing entries of a directory fail, also for root (through the immutable flag), and
// undoes it on destruction; active() is false where neither way is available.
class Undeletable {
 public:
  explicit Undeletable(const fs::path& dir) : dir_(dir) {
    // Without root, taking away the directory's write permission is enough to block removing its
    // entries. Root bypasses permission bits, so the branch below uses the inode's immutable flag.
    if (::geteuid() != 0) {
      active_ = ::chmod(dir.c_str(), 0500) == 0;
      return;
    }
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    // Returning early leaves active_ false, for instance on a file system without these flags; the
    // destructor still closes an opened descriptor.
    if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &flags_) != 0) return;
    // Adds the flag to those already set, and flags_ keeps the original value for the destructor
    // to write back.
    int set = flags_ | FS_IMMUTABLE_FL;
    active_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &set) == 0;
  }
  ~Undeletable() {
    // An open descriptor marks the root branch. What was changed is undone only if the change
    // succeeded, and it has to be undone before the test's folder can be cleaned up.
    if (fd_ >= 0) {
      if (active_) (void)::ioctl(fd_, FS_IOC_SETFLAGS, &flags_);
      ::close(fd_);
    } else if (active_) {
      (void)::chmod(dir_.c_str(), 0700);
    }
  }
  bool active() const { return active_; }

 private:
  fs::path dir_;
  int fd_ = -1;
  int flags_ = 0;
  bool active_ = false;
};

// Starts with no media folders at all, then fills all four and adds a neighbour that must survive.
TEST_F(AccountTest, DeleteAllAccountMediaFiles) {
  const fs::path root = store().root_dir();
  ASSERT_TRUE(store().account().DeleteAllAccountMediaFiles().has_value());  // none present

  testing::TempDir elsewhere;
  const fs::path outside = fs::path(elsewhere.path()) / "keep.txt";
  Touch(outside);
  Touch(root / "blobs" / "ab" / "cd");
  Touch(root / "cache" / "thumbs" / "t.jpg");
  Touch(root / "favorites" / "f.bin");
  Touch(root / "attachments" / "a" / "b" / "c.bin");
  Touch(root / "unrelated" / "u.txt");
  // The link sits inside a folder to be deleted and leads to the directory of keep.txt, so
  // following it would delete that file.
  fs::create_symlink(elsewhere.path(), root / "cache" / "link-out");

  ASSERT_TRUE(store().account().DeleteAllAccountMediaFiles().has_value());
  for (const char* folder : {"blobs", "cache", "favorites", "attachments"}) {
    EXPECT_FALSE(fs::exists(root / folder)) << folder;
  }
  // Only the folders themselves: no link is followed and nothing else in the root is touched.
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(root / "unrelated" / "u.txt"));
  EXPECT_TRUE(fs::exists(root / "norvalet.db"));
  EXPECT_TRUE(store().Exists());
}

// The failure is placed in the third folder of the list, so that the test sees both the folders
// before it and the one after it.
TEST_F(AccountTest, DeleteAllAccountMediaFilesStopsAtTheFirstFailure) {
  const fs::path root = store().root_dir();
  Touch(root / "blobs" / "b");
  Touch(root / "cache" / "c");
  Touch(root / "favorites" / "stuck" / "f");
  Touch(root / "attachments" / "a");
  {
    // The inner scope restores the directory before the fixture removes the tree, also when an
    // assertion or the skip returns early.
    Undeletable stuck(root / "favorites" / "stuck");
    if (!stuck.active()) GTEST_SKIP() << "cannot make a directory undeletable here";
    auto st = store().account().DeleteAllAccountMediaFiles();
    ASSERT_FALSE(st.has_value());
    // The message names the media folder being removed, not the nested directory that caused the
    // failure.
    EXPECT_THAT(st.error().Text(), ::testing::HasSubstr((root / "favorites").string()));
  }
  // "blobs" and "cache" come before "favorites" and are already gone; "attachments" comes after it
  // and was never reached.
  EXPECT_FALSE(fs::exists(root / "blobs"));
  EXPECT_FALSE(fs::exists(root / "cache"));
  EXPECT_TRUE(fs::exists(root / "favorites" / "stuck" / "f"));
  EXPECT_TRUE(fs::exists(root / "attachments" / "a"));
}

TEST_F(AccountTest, IsOwnedMediaPath) {
  const fs::path root = store().root_dir();
  testing::TempDir elsewhere;
  const fs::path outside = fs::path(elsewhere.path());
  Touch(outside / "x.bin");
  Touch(root / "attachments" / "a" / "b" / "file.bin");
  Touch(root / "cache" / "c.jpg");
  Touch(root / "favorites" / "f.txt");
  // Shares its leading characters with "attachments", so a plain string-prefix check would wrongly
  // accept it.
  Touch(root / "attachments2" / "x.bin");
  fs::create_symlink(outside, root / "blobs");  // the folder itself is a link
  // Lies inside a media folder by name but resolves to the database file, so it must not count as
  // owned.
  fs::create_symlink(root / "norvalet.db", root / "attachments" / "to-db");
  fs::create_symlink(root / "attachments" / "a", root / "cache" / "to-attachments");

  struct Case {
    std::string path;
    bool owned;
  };
  // Ownership follows the resolved target: "attachments/a/../../cache/c.jpg" ends up in "cache"
  // and counts, while "attachments/../norvalet.db" ends up in the root and does not. The media
  // folder itself is refused with or without a trailing slash, because only what lies below it
  // counts.
  const Case cases[] = {
      {(root / "attachments" / "a" / "b" / "file.bin").string(), true},
      {(root / "cache" / "c.jpg").string(), true},
      {(root / "favorites" / "f.txt").string(), true},
      {(root / "attachments" / "a").string(), true},  // a folder inside counts
      // a link inside one media folder to a file inside another
      {(root / "cache" / "to-attachments" / "b" / "file.bin").string(), true},
      {(root / "attachments").string(), false},
      {(root / "attachments").string() + "/", false},
      {(root / "norvalet.db").string(), false},
      {(root / "attachments" / ".." / "norvalet.db").string(), false},
      {(root / "attachments" / "a" / ".." / ".." / "cache" / "c.jpg").string(), true},
      {(root / "attachments" / "missing.bin").string(), false},
      {(root / "blobs" / "x.bin").string(), false},
      {(root / "attachments" / "to-db").string(), false},
      {(root / "attachments2" / "x.bin").string(), false},
      {(outside / "x.bin").string(), false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(store().account().IsOwnedMediaPath(c.path), c.owned) << c.path;
  }
  // Without a root nothing is owned, even when the path names an existing file in a media folder.
  EXPECT_FALSE(detail::IsOwnedMediaPath("", (root / "cache" / "c.jpg").string()));
}

}  // namespace
}  // namespace norvalet::store

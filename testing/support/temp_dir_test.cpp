/*
 * Checks that a TempDir deletes its folder at the end of its scope, and that moves pass that duty
 * on.
 */
#include "testing/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <utility>

namespace norvalet::testsupport {
namespace {

namespace fs = std::filesystem;

TEST(TempDirTest, RemovedWithItsContentsAlsoReadOnlyFolders) {
  fs::path kept;
  {
    TempDir dir("temp-dir-test");
    kept = dir.path();
    EXPECT_TRUE(fs::is_directory(kept));
    EXPECT_EQ(kept.filename().string().rfind("temp-dir-test-", 0), 0u);
    fs::create_directories(dir / "a" / "b");
    std::ofstream(dir / "a" / "b" / "file") << "x";
    // Without write permission on "a", an ordinary user cannot delete "b" from it until Remove
    // restores the permission.
    fs::permissions(dir / "a", fs::perms::owner_read | fs::perms::owner_exec);
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(TempDirTest, MovedFolderIsRemovedOnceByItsLastOwner) {
  TempDir first;
  const fs::path path = first.path();
  TempDir second = std::move(first);
  EXPECT_TRUE(first.path().empty());
  EXPECT_EQ(second.path(), path);
  {
    TempDir third;
    const fs::path other = third.path();
    third = std::move(second);
    // Assignment deletes the folder third had before it takes over the other one.
    EXPECT_FALSE(fs::exists(other));
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace norvalet::testsupport

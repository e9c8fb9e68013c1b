// The data-directory lock within one process: a second taker is refused with the folder named,
// and the lock is free again once its holder is gone. The lock across two real cores, one of
// them killed, is tested with the program (core/cmd).
#include "core/rpc/data_dir_lock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "testing/support/temp_dir.h"

namespace norvalet::rpc {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

TEST(DataDirLockTest, OneHolderAtATime) {
  testsupport::TempDir dir;
  std::optional<DataDirLock> first;
  {
    auto taken = DataDirLock::Take(dir.path());
    ASSERT_TRUE(taken) << taken.error().Text();
    first.emplace(std::move(*taken));
  }
  struct stat st{};
  ASSERT_EQ(::stat((dir.path() / kDataDirLockName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto second = DataDirLock::Take(dir.path());
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().Is(kErrDataDirInUse));
  EXPECT_THAT(second.error().Text(), HasSubstr(dir.path().string()));

  first.reset();
  EXPECT_TRUE(DataDirLock::Take(dir.path()));
}

TEST(DataDirLockTest, FolderThatCannotHoldTheFileIsAnError) {
  testsupport::TempDir dir;
  auto taken = DataDirLock::Take(dir.path() / "missing");
  ASSERT_FALSE(taken);
  EXPECT_FALSE(taken.error().Is(kErrDataDirInUse));
  EXPECT_THAT(taken.error().Text(), HasSubstr("missing"));
}

}  // namespace
}  // namespace norvalet::rpc

#include "core/session/transfer_leftovers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/support/temp_dir.h"

namespace norvalet::session {
namespace {

namespace fs = std::filesystem;

TEST(TransferLeftoversTest, NamesOnlyTheTemporariesTheCoreMakes) {
  EXPECT_TRUE(IsAttachmentTempName("norvalet-attachment-0123456789abcdef"));
  for (const char* other : {"norvalet-attachment-0123456789ABCDEF", "norvalet-attachment-00",
                            "norvalet-attachment-0123456789abcdef0", "norvalet-attachment-",
                            "x-norvalet-attachment-0123456789abcdef"}) {
    EXPECT_FALSE(IsAttachmentTempName(other)) << other;
  }
}

// A link with a leftover's name is removed itself; a link in the place of a folder is never
// entered, so nothing where it leads is touched.
TEST(TransferLeftoversTest, NeverFollowsALink) {
  testsupport::TempDir data("leftovers-data");
  testsupport::TempDir outside("leftovers-outside");
  const std::string temp = "norvalet-attachment-0123456789abcdef";
  std::ofstream(outside / temp) << "outside";
  fs::create_directories(data / "blobs");
  fs::create_symlink(outside / temp, data / "blobs" / temp);
  fs::create_directory_symlink(outside.path(), data / "cache");

  const Status st = RemoveTransferLeftovers(data.path());
  EXPECT_FALSE(st.has_value());  // "cache" is a link, which is refused
  EXPECT_FALSE(fs::exists(fs::symlink_status(data / "blobs" / temp)));
  EXPECT_TRUE(fs::exists(outside / temp));
}

TEST(TransferLeftoversTest, MissingFoldersAreNoFailure) {
  testsupport::TempDir data("leftovers-data");
  EXPECT_TRUE(RemoveTransferLeftovers(data.path()).has_value());
  EXPECT_TRUE(RemoveTransferLeftovers(data / "missing").has_value());
}

}  // namespace
}  // namespace norvalet::session

/*
 * Tests LocalEntryPath directly and ExtractZip on real archives. MakeZip builds the bytes in
 * memory; Unpack writes them to pkg.zip in a temporary folder and extracts into "out" beside it,
 * so an entry "../x" that got through would appear next to "out", where the tests look. Entry
 * modes are octal Unix modes including the file type, or std::nullopt.
 */
#include "core/update/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/update/errors.h"
#include "core/update/update_test_util.h"
#include "testing/support/temp_dir.h"

namespace norvalet::update {
namespace {

namespace fs = std::filesystem;
using testing::MakeZip;
using testing::ReadFile;
using testing::ZipEntry;
using testsupport::TempDir;

// Unpacks archive bytes from a file into dir/"out".
Status Unpack(const TempDir& dir, const std::string& archive, int64_t limit = 0) {
  testing::WriteFile(dir / "pkg.zip", archive);
  const int fd = ::open((dir / "pkg.zip").c_str(), O_RDONLY | O_CLOEXEC);
  Status st = ExtractZip(fd, dir / "out", limit);
  ::close(fd);
  return st;
}

// lstat reports a link itself, not its target, and the mask drops the file type, leaving only the
// permission bits to compare.
unsigned Mode(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(ExtractTest, RefusedArchives) {
  struct Case {
    std::string name;
    std::vector<ZipEntry> entries;
    std::string error;
  };
  // The modes carry the type: 0100644 is a regular file, 0120777 a symbolic link, 0010644 a FIFO,
  // 0020644 a character device. In the last case "./a" reduces to "a", so the second creation
  // finds the first file and fails.
  const std::vector<Case> cases = {
      {"absolute", {{"/abs", "x", 0100644}}, "安装包含越界路径 /abs"},
      {"parent", {{"../x", "x", 0100644}}, "安装包含越界路径 ../x"},
      {"parent deeper", {{"a/../../x", "x", 0100644}}, "安装包含越界路径 a/../../x"},
      {"backslash parent", {{"a\\..\\..\\x", "x", 0100644}}, "安装包含越界路径 a\\..\\..\\x"},
      {"drive", {{"C:x", "x", 0100644}}, "安装包含越界路径 C:x"},
      {"device", {{"CON", "x", 0100644}}, "安装包含越界路径 CON"},
      {"device with extension", {{"sub/nul.txt", "x", 0100644}}, "安装包含越界路径 sub/nul.txt"},
      {"symbolic link", {{"link", "/etc/passwd", 0120777}}, "安装包含非普通文件 link"},
      {"FIFO", {{"fifo", "", 0010644}}, "安装包含非普通文件 fifo"},
      {"character device", {{"dev", "", 0020644}}, "安装包含非普通文件 dev"},
      {"name twice", {{"a", "1", 0100644}, {"./a", "2", 0100644}}, "写入 a 失败: File exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Status st = Unpack(dir, MakeZip(c.entries));
    ASSERT_FALSE(st.has_value());
    // A substring, because refusals made through Invalid have its prefix and the duplicate name's
    // error does not.
    EXPECT_THAT(st.error().Text(), ::testing::HasSubstr(c.error));
    // Nothing was written outside the folder.
    EXPECT_FALSE(fs::exists(dir.path() / "x"));
  }
}

// A volume case of its own, so that the sanitizer stage can leave it out.
TEST(ExtractTest, TooManyEntries) {
  std::vector<ZipEntry> many;
  // One more than kMaxArchiveEntries, the smallest count that is refused.
  for (int i = 0; i < 20001; ++i) many.push_back({"f" + std::to_string(i), "", 0100644});
  TempDir dir;
  Status st = Unpack(dir, MakeZip(many));
  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().Text(), ::testing::HasSubstr("安装包文件数过多"));
  EXPECT_FALSE(fs::exists(dir.path() / "x"));
}

TEST(ExtractTest, NotAZip) {
  TempDir dir;
  Status st = Unpack(dir, "PK not really");
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(kErrInvalidUpdate));
  EXPECT_EQ(st.error().Text(), "更新包校验失败：安装包不是合法 zip");
}

TEST(ExtractTest, BackslashNamesUnpackLikeSlashNames) {
  // The backslash round also covers the folder entry whose name ends in a backslash: it must
  // become a folder, not an empty file.
  for (std::string sep : {"/", "\\"}) {
    SCOPED_TRACE(sep);
    TempDir dir;
    ASSERT_TRUE(Unpack(dir, MakeZip({{"lib" + sep, "", std::nullopt},
                                     {"lib" + sep + "plugins" + sep + "a.so", "so", std::nullopt},
                                     {"top.txt", "t", std::nullopt}}))
                    .has_value());
    EXPECT_EQ(ReadFile(dir / "out/lib/plugins/a.so"), "so");
    EXPECT_EQ(ReadFile(dir / "out/top.txt"), "t");
    EXPECT_TRUE(fs::is_directory(dir / "out/lib"));
  }
}

TEST(ExtractTest, ExecutableBitsAndTheTwoPrograms) {
  TempDir dir;
  ASSERT_TRUE(Unpack(dir, MakeZip({{"norvalet", "a", std::nullopt},
                                   {"norvalet-core", "b", 0100644},
                                   {"bin/tool", "c", 0100750},
                                   {"doc.txt", "d", 0100600},
                                   {"sub/norvalet", "e", std::nullopt}}))
                  .has_value());
  EXPECT_EQ(Mode(dir / "out/norvalet"), 0755u);
  EXPECT_EQ(Mode(dir / "out/norvalet-core"), 0755u);
  // Modes are not copied: 0750 has an execute bit and becomes 0755, 0600 has none and becomes
  // 0644.
  EXPECT_EQ(Mode(dir / "out/bin/tool"), 0755u);
  EXPECT_EQ(Mode(dir / "out/doc.txt"), 0644u);
  EXPECT_EQ(Mode(dir / "out/sub/norvalet"), 0644u);
}

TEST(ExtractTest, TheLimitCountsDecompressedBytes) {
  // 4 KiB of zeros compress to a few bytes: the headers' small sizes must not be what counts.
  const std::string archive = MakeZip({{"a", std::string(4096, '\0'), 0100644},
                                       {"b", std::string(4096, '\0'), 0100644}});
  {
    // Two files of 4096 bytes fill 8192 exactly, which is allowed.
    TempDir dir;
    EXPECT_TRUE(Unpack(dir, archive, 8192).has_value());
  }
  TempDir dir;
  // After "a", 8191 - 4096 leaves 4095 bytes, one too few for "b".
  Status st = Unpack(dir, archive, 8191);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "更新包校验失败：安装包解压后过大");
}

TEST(ExtractTest, ALinkPlantedInTheStagingFolderIsNotFollowed) {
  TempDir dir;
  // ExtractZip accepts an existing "out", so the link is already in place when the entry's parent
  // folder "lib" is opened.
  fs::create_directories(dir / "out");
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "out/lib");
  Status st = Unpack(dir, MakeZip({{"lib/a.so", "so", 0100644}}));
  EXPECT_FALSE(st.has_value());
  EXPECT_FALSE(fs::exists(dir / "elsewhere/a.so"));
}

TEST(ExtractTest, LocalEntryPaths) {
  EXPECT_EQ(LocalEntryPath("a/b/"), "a/b");
  EXPECT_EQ(LocalEntryPath("a\\b"), "a/b");
  EXPECT_EQ(LocalEntryPath("./a"), "a");
  EXPECT_EQ(LocalEntryPath(""), "");
  // The single slash is dropped as a trailing one before the check for absolute paths.
  EXPECT_EQ(LocalEntryPath("/"), "");
  EXPECT_EQ(LocalEntryPath("COM1.txt"), std::nullopt);
  EXPECT_EQ(LocalEntryPath("COM10"), "COM10");
  // Unlike the empty name, which asks to be skipped, "." is refused.
  EXPECT_EQ(LocalEntryPath("."), std::nullopt);
}

}  // namespace
}  // namespace norvalet::update

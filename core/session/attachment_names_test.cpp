/*
 * Checks name cleaning and suffix choice with tables of inputs and wanted results, then the
 * placing of files in a real temporary folder. The placing tests go through the fixture, whose
 * Decrypted makes a source file and whose Place calls PlaceNamedFile with a fixed month. They look
 * at the folder afterwards as well as at the result, since a refused move must leave the source
 * alone and nothing behind.
 */
#include "core/session/attachment_names.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/payload/payload.h"
#include "core/session/mime_types.h"
#include "testing/support/temp_dir.h"

namespace norvalet::session {
namespace {

namespace fs = std::filesystem;

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(AttachmentNamesTest, CleanedNamesAreSafeOnWindows) {
  // Counter 0 adds nothing, so want is the base and extension joined again. The 16 and 17 letter
  // cases therefore look alike here, although the split differs. In the case of 79 letters and a
  // space, the space is within the 80 characters and goes in the last trim.
  struct Case {
    std::string name;
    std::string want;
  } cases[] = {
      {"CON.txt", "_CON.txt"},
      {"con.tar.gz", "_con.tar.gz"},
      {"COM\u00B9.log", "_COM\u00B9.log"},
      {"lpt9", "_lpt9"},
      {" nul .txt", "_nul.txt"},
      {"CONSOLE.txt", "CONSOLE.txt"},
      {"COM10.txt", "COM10.txt"},
      {"a<b>?.txt", "a_b__.txt"},
      {"x:y|z*\".md", "x_y_z__.md"},
      {". . ..", "file"},
      {"", "file"},
      {"evil\u202Etxt.exe", "eviltxt.exe"},
      {"\uFEFFmemo\u2066.txt", "memo.txt"},
      {"tab\there\x7f.txt", "tabhere.txt"},
      {"bad\xff.txt", "bad\uFFFD.txt"},
      {"name.abcdefghijklmnopq", "name.abcdefghijklmnopq"},  // 17 letters: no extension
      {"name.abcdefghijklmnop", "name.abcdefghijklmnop"},    // 16 letters: an extension
      {Repeat("a", 100), Repeat("a", 80)},
      {Repeat("a", 100) + ".txt", Repeat("a", 80) + ".txt"},
      {Repeat("文", 90) + ".pdf", Repeat("文", 65) + ".pdf"},
      {"dir/sub\\inner.txt", "inner.txt"},
      {".bashrc", "bashrc"},
      {"  spaced .txt ", "spaced.txt"},
      {Repeat("a", 79) + " .txt", Repeat("a", 79) + ".txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CandidateFileName(c.name, 0), c.want);
  }
  EXPECT_EQ(CandidateFileName("report.pdf", 1), "report(1).pdf");
  EXPECT_EQ(CandidateFileName("report.pdf", 9999), "report(9999).pdf");
  EXPECT_EQ(CandidateFileName("README", 2), "README(2)");
  const SplitName split = SplitFileName("archive.tar.gz");
  EXPECT_EQ(split.base, "archive.tar");
  EXPECT_EQ(split.ext, "gz");
}

TEST(AttachmentNamesTest, SuffixesComeFromTheNameThenTheType) {
  const MimeTypes types;  // the built-in table only, the same on every machine
  // The name wins over the type whenever SafeExtension leaves something of it: "a.tar.gz" sent as
  // application/pdf gives ".gz".
  struct Case {
    std::string name;
    std::string mime;
    std::string want;
  } cases[] = {
      {"report.PDF", "", ".pdf"},
      {"a.tar.gz", "application/pdf", ".gz"},
      {"photo.abcdefghijk", "image/png", ".png"},  // 11 characters: the type decides
      {"photo.abcdefghij", "image/png", ".abcdefghij"},
      {"noext", "IMAGE/JPEG", ".jpg"},
      {"trailing.", "audio/mp4", ".m4a"},
      {"文件.文档", "text/plain", ".txt"},
      {"x.m-p_4", "", ".mp4"},
      {"", "text/html", ".htm"},  // the registered extensions, first by byte
      {"", "application/x-unknown", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.mime);
    payload::Attachment d;
    d.name = c.name;
    d.mime = c.mime;
    EXPECT_EQ(LocalSuffix(d, types), c.want);
  }
  EXPECT_EQ(SafeExtension("a.JPG"), ".jpg");
  EXPECT_EQ(SafeExtension("a"), "");
  EXPECT_EQ(SafeExtension("a.--"), "");
  // The bytes of the non-ASCII character lie outside a-z and 0-9, so they drop out and "ab" stays.
  EXPECT_EQ(SafeExtension("a.文ab"), ".ab");
}

class PlaceNamedFileTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(blobs_); }

  fs::path Decrypted(const std::string& content = "plain") {
    // The number keeps the sources apart, so name clashes come from the requested names alone.
    const fs::path p = blobs_ / ("blob" + std::to_string(next_++));
    std::ofstream(p) << content;
    return p;
  }
  Result<fs::path> Place(const fs::path& file, std::string_view name) {
    return PlaceNamedFile(blobs_, file, name, month_);
  }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The order of these members matters: blobs_ is built from dir_ and month_dir_ from blobs_.
  testsupport::TempDir dir_;
  fs::path blobs_ = dir_ / "blobs";
  fs::path month_dir_ = blobs_ / "files" / "2027-01";
  // tm counts years from 1900 and months from 0, so this is January 2027 and the folder is
  // "2027-01".
  std::tm month_{.tm_mday = 15, .tm_mon = 0, .tm_year = 127};
  int next_ = 0;
};

TEST_F(PlaceNamedFileTest, EqualNamesCountUpUntilTheyRunOut) {
  auto first = Place(Decrypted("1"), "report.pdf");
  auto second = Place(Decrypted("2"), "report.pdf");
  ASSERT_TRUE(first) << first.error().Text();
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_EQ(*first, month_dir_ / "report.pdf");
  EXPECT_EQ(*second, month_dir_ / "report(1).pdf");
  EXPECT_EQ(Read(*first), "1");
  EXPECT_EQ(Read(*second), "2");
  // The test did not create the month folder, so these are the permissions that PlaceNamedFile
  // gave it.
  EXPECT_EQ(fs::status(month_dir_).permissions() & fs::perms::all, fs::perms::owner_all);

  // With the two files placed above, these 9998 take up all 10000 candidates.
  for (int i = 2; i <= 9999; ++i) {
    std::ofstream(month_dir_ / ("report(" + std::to_string(i) + ").pdf"));
  }
  const fs::path last = Decrypted("last");
  auto full = Place(last, "report.pdf");
  ASSERT_FALSE(full);
  EXPECT_TRUE(full.error().Is(kErrTooManySameNames));
  EXPECT_EQ(Read(last), "last");
  // The last taken file is still empty, so the rename did not replace it.
  EXPECT_EQ(Read(month_dir_ / "report(9999).pdf"), "");
}

TEST_F(PlaceNamedFileTest, NothingLeavesBlobs) {
  const fs::path outside = dir_ / "elsewhere.bin";
  std::ofstream(outside) << "x";
  // In turn: a sibling of blobs, a path that leaves through "..", a relative path, blobs itself
  // and a reserved device name.
  for (const fs::path& p :
       {outside, blobs_ / ".." / "elsewhere.bin", fs::path("blobs/x"), blobs_, blobs_ / "CON"}) {
    SCOPED_TRACE(p.string());
    auto placed = Place(p, "a.txt");
    ASSERT_FALSE(placed);
    EXPECT_TRUE(placed.error().Is(kErrCopyOutsideBlobs));
  }
  EXPECT_TRUE(fs::exists(outside));

  // A month folder replaced by a link to another folder is not followed.
  const fs::path target = dir_ / "planted";
  fs::create_directories(target);
  fs::create_directories(blobs_ / "files");
  fs::create_directory_symlink(target, month_dir_);
  const fs::path src = Decrypted();
  EXPECT_FALSE(Place(src, "a.txt"));
  EXPECT_TRUE(fs::exists(src));
  // Neither the file nor an empty placeholder came through the link.
  EXPECT_TRUE(fs::is_empty(target));

  // Nor a link for the files folder, nor one on the way to the decrypted file.
  fs::remove(month_dir_);
  // Removing the month link leaves its target alone and empties this folder, which remove
  // requires.
  fs::remove(blobs_ / "files");
  fs::create_directory_symlink(target, blobs_ / "files");
  EXPECT_FALSE(Place(src, "a.txt"));
  EXPECT_TRUE(fs::is_empty(target));
  fs::remove(blobs_ / "files");
  std::ofstream(target / "behind.bin") << "x";
  fs::create_directory_symlink(target, blobs_ / "ab");
  // As text this path lies inside blobs and passes the first check, so the refusal has to come
  // from the rename.
  EXPECT_FALSE(Place(blobs_ / "ab" / "behind.bin", "a.txt"));
  EXPECT_TRUE(fs::exists(target / "behind.bin"));
  // The placeholder was created before the rename failed, so its absence shows the clean-up.
  EXPECT_FALSE(fs::exists(month_dir_ / "a.txt"));
}

}  // namespace
}  // namespace norvalet::session

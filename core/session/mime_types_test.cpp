/*
 * Checks the extension table against system files written into a temporary directory, so the
 * results do not depend on the host, and then the shared process table. The cases cover which
 * entry wins a conflict, how letter case and parameters are folded, and the order of the extension
 * lists.
 */
#include "core/session/mime_types.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "testing/support/temp_dir.h"

namespace norvalet::session {
namespace {

using ::testing::ElementsAre;

TEST(MimeTypesTest, CommonExtensionsDoNotDependOnTheMachine) {
  testsupport::TempDir dir;
  // A system file that disagrees with the built-in entries on every common extension, and adds
  // one of its own.
  std::ofstream(dir / "mime.types") << "# comment\n"
                                       "application/x-other jpg png m4a pdf txt wav\n"
                                       "image/jpeg jfif JPX\n"
                                       "chemical/x-pdb pdb # trailing comment\n"
                                       "not-a-type foo\n"
                                       "text/html html shtml\n";
  const MimeTypes with_file = MimeTypes::WithSystemFile(dir / "mime.types");
  const MimeTypes bare;
  // No file of this name is created, so this table must equal the built-in one.
  const MimeTypes missing = MimeTypes::WithSystemFile(dir / "absent");
  struct Case {
    std::string ext;
    std::string want;
  } fixed[] = {
      {".jpg", "image/jpeg"},
      {".JPEG", "image/jpeg"},
      {".png", "image/png"},
      {".m4a", "audio/mp4"},
      {".Mp3", "audio/mpeg"},
      {".pdf", "application/pdf"},
      {".txt", "text/plain"},
      {".wav", "audio/wav"},
      {".mov", "video/quicktime"},
      {".nope", ""},
      {"", ""},
      {"jpg", ""},
  };
  // The file claims jpg, png, m4a, pdf, txt and wav for another type, and each claim must lose in
  // with_file.
  for (const Case& c : fixed) {
    SCOPED_TRACE(c.ext);
    EXPECT_EQ(with_file.TypeOf(c.ext), c.want);
    EXPECT_EQ(bare.TypeOf(c.ext), c.want);
    EXPECT_EQ(missing.TypeOf(c.ext), c.want);
  }
  EXPECT_EQ(with_file.TypeOf(".pdb"), "chemical/x-pdb");
  EXPECT_EQ(with_file.TypeOf(".jfif"), "image/jpeg");
  // The file spells it JPX; the lookup key is lower-cased, so ".jpx" finds it.
  EXPECT_EQ(with_file.TypeOf(".jpx"), "image/jpeg");
  // The line's first word has no slash, so the whole line is ignored.
  EXPECT_EQ(with_file.TypeOf(".foo"), "");
  EXPECT_EQ(bare.TypeOf(".pdb"), "");
}

TEST(MimeTypesTest, ExtensionsOfATypeAreSortedByByte) {
  testsupport::TempDir dir;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read.
  std::ofstream(dir / "mime.types") << "image/jpeg jfif JPX jpg\n"
                                       "Text/HTML shtml\n";
  const MimeTypes types = MimeTypes::WithSystemFile(dir / "mime.types");
  // The file's jpg repeats a built-in entry and is listed once. Capital J has a lower byte value
  // than small j, so ".JPX" leads.
  EXPECT_THAT(types.ExtensionsOf("image/jpeg"),
              ElementsAre(".JPX", ".jfif", ".jpe", ".jpeg", ".jpg"));
  EXPECT_THAT(types.ExtensionsOf("TEXT/html; charset=utf-8"),
              ElementsAre(".htm", ".html", ".shtml"));
  EXPECT_TRUE(types.ExtensionsOf("application/x-unknown").empty());
  EXPECT_EQ(MimeTypes::SuffixOf("video/mp4"), ".mp4");
  // The table does know ".zip", but from the second built-in list, which SuffixOf does not
  // consult.
  EXPECT_EQ(MimeTypes::SuffixOf("application/zip"), "");
}

TEST(MimeTypesTest, TheSystemTableIsBuiltOnce) {
  const MimeTypes& first = MimeTypes::System();
  EXPECT_EQ(&first, &MimeTypes::System());
  // True whatever the host's file says, as the built-in entries are added first.
  EXPECT_EQ(first.TypeOf(".jpg"), "image/jpeg");
}

}  // namespace
}  // namespace norvalet::session

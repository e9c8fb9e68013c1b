/*
 * Feeds byte strings to LoadPPM through temporary files and pins both the pixels that come back
 * and the exact text of the errors. ErrorOf turns a load into a string, so a table of inputs can
 * be checked against expected messages. The corpus replay hands open streams straight to ReadPpm
 * instead.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>

#include "recognizer/ppocr/ocr.h"
#include "recognizer/ppocr/ppm_reader.h"
#include "recognizer/ppocr/test_files.h"
#include "testing/support/tree_paths.h"

namespace tavix {
namespace {

using detail::testing::TempFile;

// An empty result means the load succeeded, so a bad input that is accepted shows up as a
// mismatch.
std::string ErrorOf(const std::string& bytes) {
  TempFile file(bytes);
  try {
    LoadPPM(file.path());
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(LoadPpmTest, CommentAndExactPixels) {
  TempFile file("P6\n# made by hand\n2 1\n255\nabcdef");
  const Image image = LoadPPM(file.path());
  EXPECT_EQ(image.width, 2);
  EXPECT_EQ(image.height, 1);
  EXPECT_EQ(std::string(image.rgb.begin(), image.rgb.end()), "abcdef");
}

TEST(LoadPpmTest, TrailingBytesIgnored) {
  TempFile file("P6\n2 1\n255\nabcdefg");
  EXPECT_EQ(LoadPPM(file.path()).rgb.size(), 6u);
}

// One byte after 255 is dropped, here the carriage return; the newline is then the first of the
// three bytes of the 1 x 1 image.
TEST(LoadPpmTest, CarriageReturnIsTheSeparator) {
  TempFile file("P6 1 1 255\r\nab");
  const Image image = LoadPPM(file.path());
  EXPECT_EQ(std::string(image.rgb.begin(), image.rgb.end()), "\nab");
}

TEST(LoadPpmTest, ErrorTable) {
  struct Case {
    std::string bytes;
    std::string error;
  };
  // The magic is compared as a whole token, and comments are not skipped before it. In 640x480 the
  // conversion stops at the x, so width is 640, height takes 255 and the missing maximum gives the
  // error. The 100000 row ends right after 255, so the stream has no position left to report and
  // the size check refuses it.
  const Case cases[] = {
      {"P6\n2 1\n255\nabcde", "diruv: truncated PPM pixels"},
      {"P3\n2 1\n255\n", "diruv: only binary P6 PPM is supported"},
      {"P6x\n2 1\n255\n", "diruv: only binary P6 PPM is supported"},
      {"# c\nP6\n2 1\n255\n", "diruv: only binary P6 PPM is supported"},
      {"", "diruv: only binary P6 PPM is supported"},
      {"P6", "invalid stoi argument"},
      {"P6 640x480 255", "invalid stoi argument"},
      {"P6 2 1 65535\nabcdef", "diruv: invalid PPM header"},
      {"P6 0 1 255\n", "diruv: invalid PPM header"},
      {"P6 -2 1 255\n", "diruv: invalid PPM header"},
      {"P6 99999999999 1 255\n", "stoi argument out of range"},
      // A 20-byte file whose header claims 30 GB is refused before anything is allocated.
      {"P6 100000 100000 255", "diruv: truncated PPM pixels"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.bytes), c.error) << c.bytes;
}

TEST(LoadPpmTest, MissingFile) {
  // An empty file opens but has no magic, so it too must give an error.
  EXPECT_EQ(ErrorOf("").empty(), false);
  try {
    LoadPPM("/nonexistent/x.ppm");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "diruv: cannot open image /nonexistent/x.ppm");
  }
}

}  // namespace
}  // namespace tavix

namespace tavix::detail {
namespace {

// Replays the reader's fuzz corpus: every file kept there once found a new path through the
// reader, and each must still end in an image that holds its pixels or in one of the reader's
// own errors.
TEST(PpmReaderCorpus, EveryFileReadsOrFailsCleanly) {
  const std::filesystem::path dir =
      std::filesystem::path(::norvalet::testsupport::SourceDir()) / "recognizer/ppocr/testdata/ppm_fuzz_corpus";
  const std::set<std::string> errors = {
      "diruv: only binary P6 PPM is supported", "diruv: invalid PPM header",
      "diruv: truncated PPM pixels", "invalid stoi argument", "stoi argument out of range"};
  size_t files = 0;
  size_t read = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream file(entry.path(), std::ios::binary);
    ++files;
    try {
      const Image image = ReadPpm(file);
      EXPECT_EQ(image.rgb.size(), size_t(image.width) * size_t(image.height) * 3u)
          << entry.path();
      ++read;
    } catch (const std::exception& e) {
      EXPECT_TRUE(errors.contains(e.what())) << entry.path() << ": " << e.what();
    }
  }
  // Without these two checks an empty folder, or a corpus of rejects alone, would pass.
  EXPECT_GT(files, 0u);
  EXPECT_GT(read, 0u);
}

}  // namespace
}  // namespace tavix::detail

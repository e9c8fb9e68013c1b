/*
 * Writes small dictionary files and checks the exact vocabulary read back, plus the error for a
 * missing file.
 */
#include "recognizer/ppocr/dictionary.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "recognizer/ppocr/test_files.h"

namespace tavix::detail {
namespace {

using testing::TempFile;
using Vocab = std::vector<std::string>;

TEST(LoadDictionaryTest, Table) {
  struct Case {
    std::string bytes;
    Vocab vocab;
  };
  // Empty lines keep their entry, since dropping one would shift every later class number.
  // Trailing spaces stay, a final line needs no line end, and only one CR is removed.
  const Case cases[] = {
      {"a\n\nb\n", {"", "a", "", "b", " "}},
      {"a\r\n\r\nb\r\n", {"", "a", "", "b", " "}},
      {"", {"", " "}},
      {"x\ny", {"", "x", "y", " "}},
      {"\xe4\xb8\xad \n", {"", "\xe4\xb8\xad ", " "}},
      {"a\r\r\n", {"", "a\r", " "}},
  };
  for (const Case& c : cases) {
    TempFile file(c.bytes);
    EXPECT_EQ(LoadDictionary(file.path()), c.vocab) << c.bytes;
  }
}

TEST(LoadDictionaryTest, MissingFile) {
  try {
    LoadDictionary("/nonexistent/dict.txt");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "diruv: cannot open dictionary /nonexistent/dict.txt");
  }
}

}  // namespace
}  // namespace tavix::detail

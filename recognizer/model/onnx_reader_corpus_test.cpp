// Replays the reader's fuzz corpus: every file kept there once found a new path through the
// reader, and each must still end in a model or in the reader's own error.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "recognizer/model/onnx_reader.h"
#include "testing/support/tree_paths.h"

namespace tavix::detail {
namespace {

TEST(OnnxReaderCorpus, EveryFileLoadsOrFailsCleanly) {
  const std::filesystem::path dir = std::filesystem::path(::norvalet::testsupport::SourceDir()) /
                                    "recognizer/model/testdata/fuzz_corpus";
  size_t files = 0;
  size_t loaded = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream file(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    ++files;
    try {
      ParseOnnxModel(bytes.data(), bytes.size());
      ++loaded;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("diruv ONNX: ", 0), 0u) << entry.path();
    }
  }
  EXPECT_GT(files, 0u);
  EXPECT_GT(loaded, 0u);
}

}  // namespace
}  // namespace tavix::detail

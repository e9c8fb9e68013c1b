#include "recognizer/lite/lite_engine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace tavix::vesk {
namespace {

namespace fs = std::filesystem;

class LiteFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("lite_folder_" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "with_meta");
    fs::create_directories(root_ / "without_meta");
    fs::create_directories(root_ / "meta_is_folder" / "meta.json");
    std::ofstream(root_ / "with_meta" / "meta.json") << "{}";
    std::ofstream(root_ / "model.onnx") << "x";
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(LiteFolderTest, FolderRule) {
  EXPECT_FALSE(IsLiteModelFolder(""));
  EXPECT_FALSE(IsLiteModelFolder((root_ / "missing").string()));
  EXPECT_FALSE(IsLiteModelFolder((root_ / "model.onnx").string()));
  EXPECT_FALSE(IsLiteModelFolder((root_ / "without_meta").string()));
  EXPECT_TRUE(IsLiteModelFolder((root_ / "with_meta").string()));
  EXPECT_TRUE(IsLiteModelFolder((root_ / "meta_is_folder").string()));
}

TEST_F(LiteFolderTest, ConstructorRefusesWithClearText) {
  try {
    LiteEngine engine((root_ / "with_meta").string(), 4);
    FAIL() << "constructed";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("lite OCR engine is not available"), std::string::npos);
  }
}

}  // namespace
}  // namespace tavix::vesk

#include "recognizer/lite/lite_engine.h"

#include <stdexcept>
#include <system_error>
#include <filesystem>

namespace tavix::detail {

bool IsLiteModelFolder(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) return false;
  return std::filesystem::exists(std::filesystem::path(path) / "meta.json", ec);
}

LiteEngine::LiteEngine(const std::string& folder, int /*threads*/) {
  throw std::runtime_error("lite OCR engine is not available in this build: " + folder);
}

std::vector<LiteLine> LiteEngine::Run(const uint8_t* rgb, int width, int height, int) const {
  if (rgb == nullptr || width <= 0 || height <= 0) throw std::invalid_argument("empty image");
  throw std::runtime_error("lite OCR engine is not available in this build");
}

std::vector<std::vector<LiteLine>> LiteEngine::RunBatch(
    const std::vector<BatchImage>& images) const {
  for (const BatchImage& image : images) {
    if (image.rgb == nullptr || image.width <= 0 || image.height <= 0) {
      throw std::invalid_argument("empty image");
    }
  }
  throw std::runtime_error("lite OCR engine is not available in this build");
}

}  // namespace tavix::detail

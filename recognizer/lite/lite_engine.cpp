#include "recognizer/lite/lite_engine.h"

#include <sys/stat.h>

#include <stdexcept>

namespace tavix::vesk {

bool IsLiteModelFolder(const std::string& path) {
  if (path.empty()) return false;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // Any kind of entry named meta.json marks the folder; what it holds is the engine's concern.
  return stat((path + "/meta.json").c_str(), &st) == 0;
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

}  // namespace tavix::vesk

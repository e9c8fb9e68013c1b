// The lite OCR engine's place: an engine folder recognised by its meta.json. The engine itself
// comes later; until then its constructor refuses with a clear text, so an OCR object asked to
// wrap a lite folder fails instead of running a half-built pipeline.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavix::vesk {

// An axis-aligned text line of the lite engine.
struct LiteLine {
  float x0 = 0.0f;
  float y0 = 0.0f;
  float x1 = 0.0f;
  float y1 = 0.0f;
  std::string text;
  float score = 0.0f;
};

// True when the path is an existing directory that holds "meta.json"; false for an empty path.
bool IsLiteModelFolder(const std::string& path);

class LiteEngine {
 public:
  // One image of a batch call: packed RGB pixels owned by the caller.
  struct BatchImage {
    const uint8_t* rgb = nullptr;
    int width = 0;
    int height = 0;
  };

  LiteEngine(const std::string& folder, int threads);

  const std::string& BackendNote() const { return note_; }
  // tasks: 1 detection only, 2 the whole image as one line, 3 both.
  std::vector<LiteLine> Run(const uint8_t* rgb, int width, int height, int tasks) const;
  // Both tasks on every image; one line list per image, in input order.
  std::vector<std::vector<LiteLine>> RunBatch(const std::vector<BatchImage>& images) const;

 private:
  std::string note_;
};

}  // namespace tavix::vesk

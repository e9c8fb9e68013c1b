// The lite OCR engine: one model folder (meta.json, det.onnx, rec.onnx and the optional
// script.onnx with rec_cjk.onnx, and order.onnx) built into its nets at construction, then
// pages turned into ordered text lines.
#pragma once

#include <cstdint>
#include <memory>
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

  // Builds every net; throws on any failure (no half-built engine).
  LiteEngine(const std::string& folder, int threads);
  // Prints the profile line when DIRUV_LITE_PROF was set at construction.
  ~LiteEngine();
  LiteEngine(const LiteEngine&) = delete;
  LiteEngine& operator=(const LiteEngine&) = delete;

  std::string BackendNote() const;
  // tasks: 1 detection only, 2 the whole image as one line, 3 both.
  std::vector<LiteLine> Run(const uint8_t* rgb, int width, int height, int tasks) const;
  // Both tasks on every image; one line list per image, in input order.
  std::vector<std::vector<LiteLine>> RunBatch(const std::vector<BatchImage>& images) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavix::vesk

// Recognition of the detected lines of one gray page: each box is cut out with margins and
// scaled to the recogniser's height, routed by the script classifier when there is one, batched
// with lines of similar width, recognised, and decoded greedily (repeats collapsed, class 0 the
// blank) into text, a mean-probability score and tokens placed back in page columns.
#pragma once

#include <cstdint>
#include <vector>

#include "recognizer/lite/engine/det_box.h"
#include "recognizer/lite/engine/meta_json.h"
#include "recognizer/lite/engine/text_assembly.h"
#include "recognizer/lite/nets/rec_net.h"
#include "recognizer/lite/nets/script_net.h"

namespace tavix::vesk {

// What recognition uses of an engine; rec_cjk, script and vocab_cjk are null together.
struct RecognitionModels {
  const RecNet* rec = nullptr;
  const LiteVocab* vocab = nullptr;
  const RecNet* rec_cjk = nullptr;
  const ScriptNet* script = nullptr;
  const LiteVocab* vocab_cjk = nullptr;
  int rec_height = 32;
};

struct LineImage {
  int width = 0;              // 8..4096
  std::vector<float> pixels;  // rec_height x width, ink high
};

LineImage PrepareLineImage(const std::vector<uint8_t>& gray, int width, int height,
                           const DetBox& box, int rec_height);
void AssembleRecBatch(const std::vector<LineImage>& images, const std::vector<int>& indexes,
                      int rec_height, std::vector<float>& batch, std::vector<int64_t>& widths,
                      int& padded_width);
std::vector<std::vector<int>> WidthBuckets(const std::vector<int>& widths, int max_lines);
float MeanOf(const float* values, size_t count);

// Greedy CTC decoding of one line's steps 0..length-1: class 0 is the blank and a repeat of
// the step before is dropped; each emitted step gives a token at page column
// ((i + 0.5) * step) * scale + left. With a text vocabulary (the CJK group) a token carries the
// entry's text, and an id outside the vocabulary is skipped; otherwise it carries the class id.
struct GreedyLine {
  std::vector<int64_t> ids;
  std::vector<float> emitted;
  std::vector<RecToken> tokens;
};
GreedyLine GreedyDecode(const int64_t* row, const float* probs, int64_t length, double step,
                        double scale, double left, const LiteVocab* text_vocab);

std::vector<RecResult> RecognizeLines(const RecognitionModels& models,
                                      const std::vector<uint8_t>& gray, int width, int height,
                                      const std::vector<DetBox>& boxes);

}  // namespace tavix::vesk

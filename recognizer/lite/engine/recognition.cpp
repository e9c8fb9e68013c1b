/*
 * Reads the text of detected line boxes from a gray page. PrepareLineImage cuts out each box with
 * a margin and scales it to the net's height; WidthBuckets groups lines of similar width and
 * AssembleRecBatch pads each group into one batch. If there is a script net, RecognizeLines runs
 * it first to share the lines between two recognizers, then groups each share by width again.
 * GreedyDecode turns per-step ids into tokens with page positions. Lines change order on the way,
 * so box indexes are carried along and results end up in box order.
 */
#include "recognizer/lite/engine/recognition.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "recognizer/imgops/tavix_img.h"
#include "recognizer/lite/engine/pairwise_sum.h"
#include "recognizer/lite/lite_switches.h"

namespace tavix::vesk {
namespace {

double LineHeight(const DetBox& box) {
  const double h = static_cast<double>(box.y1) - box.y0;
  return h > 1.0 ? h : 1.0;
}

struct RecGroup {
  const RecNet* net;
  const LiteVocab* vocab;
  std::vector<int> lines;
  // When set, tokens take their text from vocab; otherwise they carry the class id.
  bool carries_text;
};

std::vector<int> WidthsOf(const std::vector<LineImage>& images, const std::vector<int>& lines) {
  std::vector<int> widths;
  for (int k : lines) widths.push_back(images[k].width);
  return widths;
}

}  // namespace

// count must not be 0. Adding 0.0f turns a sum of minus zero into plus zero.
float MeanOf(const float* values, size_t count) {
  return (PairwiseSum(values, count) + 0.0f) / static_cast<float>(count);
}

LineImage PrepareLineImage(const std::vector<uint8_t>& gray, int width, int height,
                           const DetBox& box, int rec_height) {
  const double h = LineHeight(box);
  // The margin is 0.3 of the line height at the sides and 0.2 above and below. A box from (100,
  // 50) to (300, 70) has h = 20 and gives a crop from (94, 46) to (306, 74), 212 x 28.
  // RecognizeLines repeats the left and right formulas to map tokens back, so the two must change
  // together.
  const int left = static_cast<int>(std::floor(box.x0 - 0.3 * h));
  const int right = static_cast<int>(std::ceil(box.x1 + 0.3 * h));
  const int top = static_cast<int>(std::floor(box.y0 - 0.2 * h));
  const int bottom = static_cast<int>(std::ceil(box.y1 + 0.2 * h));
  const int cw = std::max(right - left, 1), ch = std::max(bottom - top, 1);
  // Filled with white, so margin that falls outside the page looks like blank paper; only the
  // overlap with the page is copied.
  std::vector<uint8_t> crop(static_cast<size_t>(cw) * ch, 255);
  const int x0 = std::max(left, 0), x1 = std::min(right, width);
  for (int y = std::max(top, 0); y < std::min(bottom, height) && x0 < x1; ++y) {
    std::copy(gray.begin() + static_cast<size_t>(y) * width + x0,
              gray.begin() + static_cast<size_t>(y) * width + x1,
              crop.begin() + static_cast<size_t>(y - top) * cw + (x0 - left));
  }
  LineImage image;
  const double scaled = std::nearbyint(static_cast<double>(cw) * rec_height / ch);
  image.width = static_cast<int>(std::max(std::min(scaled, 4096.0), 8.0));
  std::vector<uint8_t> resized(static_cast<size_t>(image.width) * rec_height);
  tavix_img_resize_u8(crop.data(), cw, ch, resized.data(), image.width, rec_height,
                      ch > rec_height ? 3 : 1, -1);
  image.pixels.resize(resized.size());
  // Inverted: white becomes 0, the same value AssembleRecBatch pads with, and black becomes 1.
  for (size_t k = 0; k < resized.size(); ++k) image.pixels[k] = 1.0f - resized[k] / 255.0f;
  return image;
}

void AssembleRecBatch(const std::vector<LineImage>& images, const std::vector<int>& indexes,
                      int rec_height, std::vector<float>& batch, std::vector<int64_t>& widths,
                      int& padded_width) {
  int widest = 0;
  for (int k : indexes) widest = std::max(widest, images[k].width);
  // Rounds up to a multiple of 8: a widest line of 242 pads to 248.
  padded_width = static_cast<int>(std::ceil(widest * 0.125)) * 8;
  batch.assign(indexes.size() * rec_height * static_cast<size_t>(padded_width), 0.0f);
  widths.assign(indexes.size(), 0);
  for (size_t i = 0; i < indexes.size(); ++i) {
    const LineImage& image = images[indexes[i]];
    for (int y = 0; y < rec_height; ++y) {
      std::copy_n(image.pixels.data() + static_cast<size_t>(y) * image.width, image.width,
                  batch.data() + (i * rec_height + y) * static_cast<size_t>(padded_width));
    }
    widths[i] = image.width;
  }
}

std::vector<std::vector<int>> WidthBuckets(const std::vector<int>& widths, int max_lines) {
  const LiteBucketSettings& s = LiteBuckets();
  // A limit of 64 stands for the configured line count; other limits are used as given.
  if (max_lines == 64) max_lines = static_cast<int>(s.lines);
  std::vector<int> order(widths.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return widths[a] < widths[b]; });
  std::vector<std::vector<int>> buckets;
  for (int k : order) {
    const double w = std::max(widths[k], 64);
    if (!buckets.empty()) {
      std::vector<int>& last = buckets.back();
      const double first = std::max(widths[last.front()], 64);
      // Widths come in ascending order, so w is the new widest line and (size + 1) * w the batch's
      // total width, before rounding, if the line joins. The bucket's narrowest line bounds the
      // padding: from 100 and a ratio of 1.5, widths up to 150 fit. A line that opens a bucket is
      // not checked against the budget.
      if (static_cast<int>(last.size()) < max_lines && first * s.ratio >= w &&
          s.budget >= (static_cast<double>(last.size()) + 1) * w) {
        last.push_back(k);
        continue;
      }
    }
    buckets.push_back({k});
  }
  return buckets;
}

GreedyLine GreedyDecode(const int64_t* row, const float* probs, int64_t length, double step,
                        double scale, double left, const LiteVocab* text_vocab) {
  GreedyLine line;
  for (int64_t i = 0; i < length; ++i) {
    const int64_t id = row[i];
    // Id 0 is the blank. A repeat is dropped only when it directly follows the same id, so 5 5 0 5
    // yields two tokens: the blank separates them.
    if (id == 0 || (i > 0 && id == row[i - 1])) continue;
    RecToken token;
    // The centre of step i, from batch pixels to page pixels. With step 8, scale 212 / 242 and
    // left 94, step 10 lies at 84 * 0.876 + 94, about 167.6.
    token.x = ((i + 0.5) * step) * scale + left;
    if (text_vocab != nullptr) {
      // An id outside the vocabulary names no entry: skipped, as the class-id decoding skips it.
      if (id < 1 || id > static_cast<int64_t>(text_vocab->codepoints.size())) continue;
      token.is_text = true;
      // Entry 0 belongs to id 1, since the blank has no entry.
      token.text = text_vocab->codepoints[id - 1];
    } else {
      token.class_id = id;
    }
    line.ids.push_back(id);
    // The probability of the first step of a run; later repeats do not count towards the score.
    line.emitted.push_back(probs[i]);
    line.tokens.push_back(std::move(token));
  }
  return line;
}

std::vector<RecResult> RecognizeLines(const RecognitionModels& models,
                                      const std::vector<uint8_t>& gray, int width, int height,
                                      const std::vector<DetBox>& boxes) {
  std::vector<RecResult> results(boxes.size());
  if (boxes.empty()) return results;
  const int rh = models.rec_height;
  std::vector<LineImage> images;
  for (const DetBox& box : boxes) images.push_back(PrepareLineImage(gray, width, height, box, rh));
  std::vector<int> all(boxes.size());
  std::iota(all.begin(), all.end(), 0);
  std::vector<RecGroup> groups = {{models.rec, models.vocab, all, false}};
  std::vector<float> batch;
  std::vector<int64_t> widths;
  int padded = 0;
  if (models.script != nullptr) {
    std::vector<char> cjk(boxes.size(), 0);
    for (const std::vector<int>& bucket : WidthBuckets(WidthsOf(images, all), 64)) {
      AssembleRecBatch(images, bucket, rh, batch, widths, padded);
      std::vector<float> out(bucket.size(), 0.0f);
      models.script->Run(batch.data(), static_cast<int>(bucket.size()), rh, padded, widths.data(),
                         out.data());
      for (size_t i = 0; i < bucket.size(); ++i) cjk[bucket[i]] = out[i] > 0.5f;
    }
    // Once a line goes to the second group, rec_cjk and vocab_cjk are dereferenced, so they must
    // be set whenever script is.
    groups = {{models.rec, models.vocab, {}, false}, {models.rec_cjk, models.vocab_cjk, {}, true}};
    for (int k : all) groups[cjk[k] ? 1 : 0].lines.push_back(k);
  }
  for (const RecGroup& group : groups) {
    const std::vector<int> group_widths = WidthsOf(images, group.lines);
    for (const std::vector<int>& positions : WidthBuckets(group_widths, 64)) {
      std::vector<int> lines;
      // WidthBuckets returns positions within the group; this maps them back to box indexes.
      for (int p : positions) lines.push_back(group.lines[p]);
      AssembleRecBatch(images, lines, rh, batch, widths, padded);
      const int steps = padded / group.net->patch_width();
      const size_t count = lines.size();
      std::vector<int64_t> class_ids(count * steps), lengths(count);
      std::vector<float> probs(count * steps);
      group.net->Run(batch.data(), static_cast<int>(count), rh, padded, widths.data(),
                     class_ids.data(), probs.data(), lengths.data());
      for (size_t c = 0; c < count; ++c) {
        const int k = lines[c];
        const DetBox& box = boxes[k];
        const double h = LineHeight(box), pad = 0.3 * h;
        const double left = std::floor(box.x0 - pad), right = std::ceil(box.x1 + pad);
        const double scale = (right - left) / images[k].width;
        const double step = static_cast<double>(padded) / std::max(steps, 1);
        GreedyLine line =
            GreedyDecode(class_ids.data() + c * steps, probs.data() + c * steps, lengths[c], step,
                         scale, left, group.carries_text ? group.vocab : nullptr);
        const double score =
            line.emitted.empty() ? 0.0 : MeanOf(line.emitted.data(), line.emitted.size());
        results[k].score = score;
        // A line with a mean probability below 0.5 keeps its score but gets no text or tokens. Its
        // score is 0 when nothing was emitted.
        if (score >= 0.5) {
          results[k].text = DecodeClassIds(*group.vocab, line.ids);
          results[k].tokens = std::move(line.tokens);
        }
      }
    }
  }
  return results;
}

}  // namespace tavix::vesk

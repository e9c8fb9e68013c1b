/*
 * Turns raw detector planes into text-line boxes in detector-input pixels, two per cell.
 * DetMapToBoxes gives each cell a probability and a mask bit, labels the mask, then averages edges
 * and probability per label. The horizontal extent comes from the component statistics instead, so
 * labels, stats and the sums must share one numbering.
 */
#include "recognizer/lite/engine/det_boxes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "recognizer/imgops/tavix_img.h"
#include "recognizer/runtime/cpu_features.h"

namespace tavix::vesk {

float DetBoxExpFast(float z) {
  if (std::isnan(z)) return z;
  if (z >= 88.7228394f) return INFINITY;
  if (z <= -103.972084f) return 0.0f;
  // Adding and subtracting 1.5 * 2^23 rounds z / ln 2 to a whole k; r is then what remains of z.
  // For z = 3, k is 4 and r about 0.227, and p / q = 1.255 times 2^4 gives 20.09.
  const float k = (z * 1.44269502f + 12582912.0f) - 12582912.0f;
  float r = std::fma(k, -0.693145752f, z);
  r = std::fma(k, -1.42860677e-6f, r);
  r = std::fma(k, 0.0f, r);
  float p = std::fma(0.00050827628f, r, 0.00675789686f);
  p = std::fma(p, r, 0.0511451215f);
  p = std::fma(p, r, 0.247361541f);
  p = std::fma(p, r, 0.72576648f);
  p = std::fma(p, r, 1.0f);
  float q = std::fma(0.0215950944f, r, -0.27423355f);
  q = std::fma(q, r, 1.0f);
  return static_cast<float>(std::ldexp(static_cast<double>(p / q), static_cast<int>(k)));
}

float DetBoxExp(float z) {
  static const bool fast = detail::kernels::CpuHasAvx512F() || detail::kernels::CpuHasAvx2Fma();
  return fast ? DetBoxExpFast(z) : static_cast<float>(std::exp(static_cast<double>(z)));
}

std::vector<DetBox> DetMapToBoxes(const std::vector<float>& out, int out_channels, int out_height,
                                  int out_width) {
  const size_t cells = static_cast<size_t>(out_height) * static_cast<size_t>(out_width);
  // The box stage reads planes 0 to 2; a model with fewer output planes cannot give boxes.
  if (out_channels < 3 || out_height < 1 || out_width < 1 || out.size() < 3 * cells) {
    throw std::runtime_error("vesk det: output needs 3 planes");
  }
  std::vector<float> prob(cells);
  std::vector<uint8_t> mask(cells);
  for (size_t i = 0; i < cells; ++i) {
    const float e = DetBoxExp(-out[i]);
    prob[i] = 1.0f / (e + 1.0f);
    // A NaN logit fails this comparison and stays background.
    mask[i] = prob[i] > 0.5f ? 1 : 0;
  }
  std::vector<int32_t> labels(cells);
  std::vector<int32_t> stats(1024 * 5);
  int count = tavix_img_cc4(mask.data(), out_width, out_height, labels.data(), stats.data(), 1024);
  // The count includes background label 0. When it exceeds the table's 1024 rows, labelling runs
  // again with a table big enough for them, since the box loop indexes stats by label.
  if (count > 1024) {
    stats.resize(static_cast<size_t>(count) * 5);
    count = tavix_img_cc4(mask.data(), out_width, out_height, labels.data(), stats.data(), count);
  }
  if (count <= 1) return {};
  std::vector<double> top(count, 0.0), bottom(count, 0.0), probsum(count, 0.0);
  std::vector<int32_t> n(count, 0);
  const float* up = out.data() + cells;
  const float* down = out.data() + 2 * cells;
  for (int y = 0; y < out_height; ++y) {
    const float yc = (static_cast<float>(y) + 0.5f) * 2.0f;
    for (int x = 0; x < out_width; ++x) {
      const size_t i = static_cast<size_t>(y) * out_width + x;
      const int L = labels[i];
      if (L == 0) continue;
      top[L] += static_cast<double>(yc - up[i]);
      bottom[L] += static_cast<double>(yc + down[i]);
      probsum[L] += static_cast<double>(prob[i]);
      n[L] += 1;
    }
  }
  std::vector<DetBox> boxes;
  for (int L = 1; L < count; ++L) {
    const int32_t* s = stats.data() + static_cast<size_t>(L) * 5;
    if (s[4] < 2) continue;
    const double k = static_cast<double>(std::max(static_cast<float>(n[L]), 1.0f));
    const double t = top[L] / k, b = bottom[L] / k, score = probsum[L] / k;
    // Crossed edges or a very thin line count as height 1, so the padding is at least 0.15. With
    // columns 10 and 11, top 3 and bottom 12, h is 9, pad 1.35, and the box runs from 18.65 to
    // 25.35.
    const double h = b - t > 1.0 ? b - t : 1.0;
    const double pad = 0.15 * h;
    boxes.push_back({static_cast<float>(2.0 * s[0] - pad), static_cast<float>(t),
                     static_cast<float>(2.0 * (s[0] + s[2]) + pad), static_cast<float>(b),
                     static_cast<float>(score)});
  }
  return boxes;
}

}  // namespace tavix::vesk

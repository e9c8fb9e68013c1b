/*
 * Computes sixteen numbers per line piece from its box and its text. OrderFeatures first takes the
 * clamped sizes and the median height over all pieces, then fills one row per piece; its
 * logarithms go through FastLog, which picks between the C library and FastLogRational by
 * processor. The text slots stay zero for a piece whose text trims to nothing. The caller must
 * pass at least one text per box.
 */
#include "recognizer/lite/engine/order_features.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "recognizer/lite/engine/text_assembly.h"
#include "recognizer/lite/engine/unicode_tables.h"
#include "recognizer/lite/engine/utf8.h"
#include "recognizer/runtime/cpu_features.h"

namespace tavix::vesk {
namespace {

bool IsBullet(char32_t c) {
  switch (c) {
    case 0x2022:
    case 0x002D:
    case 0x2013:
    case 0x25AA:
    case 0x25E6:
    case 0x002A:
    case 0x00B7:
    case 0x2192:
      return true;
    default:
      return false;
  }
}

bool IsSentenceEnd(char32_t c) { return c == '.' || c == '!' || c == '?' || c == ':' || c == ';'; }

// Apart from a leading bullet, only the first three code points count. "12) item" gives "12)",
// stripped to "12", so 1. "1. item" gives "1. ", which ends in a space, so nothing is stripped and
// the dot fails the digit test.
float ListMarker(const std::u32string& t) {
  if (t.empty()) return 0.0f;
  if (IsBullet(t[0])) return 1.0f;
  if (t.size() <= 3) return 0.0f;
  std::u32string head = t.substr(0, 3);
  while (!head.empty() && (head.back() == '.' || head.back() == ')')) head.pop_back();
  if (head.empty()) return 0.0f;
  for (char32_t c : head) {
    if (!InClass(DigitClass, c)) return 0.0f;
  }
  return 1.0f;
}

}  // namespace

bool FastLogAvailable() {
  static const bool available =
      detail::kernels::CpuHasAvx512F() || detail::kernels::CpuHasAvx2Fma();
  return available;
}

float FastLogRational(float x) {
  if (std::isnan(x)) return x;
  if (x < 0.0f) return -std::numeric_limits<float>::quiet_NaN();
  if (x == 0.0f) return -std::numeric_limits<float>::infinity();
  if (std::isinf(x)) return x;
  int exponent = 0;
  float m = static_cast<float>(std::frexp(static_cast<double>(x), &exponent));
  float e = static_cast<float>(exponent);
  // frexp leaves m in [0.5, 1). Doubling the lower part moves m to between about 0.707 and 1.414,
  // around 1, where p / q approximates its logarithm. For x = 2, m = 0.5 and e = 2 become 1 and 1,
  // so the result is just the constant in the last line.
  if (m <= 0.707106769f) {
    m = m + m;
    e = e - 1.0f;
  }
  const float a = m - 1.0f;
  float p = 0.0258997921f;
  // The last coefficient is 0, so p vanishes at a = 0 and the logarithm of 1 is exactly 0.
  for (float c : {0.380883783f, 1.48000062f, 2.11267757f, 1.0f, 0.0f}) p = std::fma(p, a, c);
  float q = 0.00587509526f;
  for (float c : {0.154647633f, 0.986494303f, 2.45300603f, 2.61267757f, 1.0f})
    q = std::fma(q, a, c);
  return std::fma(e, 0.693147182f, p / q);
}

float FastLog(float x) {
  if (!FastLogAvailable()) return static_cast<float>(std::log(static_cast<double>(x)));
  return FastLogRational(x);
}

std::vector<float> OrderFeatures(const std::vector<PieceBox>& boxes, int width, int height,
                                 const std::vector<std::string>& texts) {
  const size_t n = boxes.size();
  std::vector<float> out(n * 16, 0.0f);
  if (n == 0) return out;
  std::vector<float> ws(n), hs(n);
  for (size_t i = 0; i < n; ++i) {
    const float w = boxes[i][2] - boxes[i][0], h = boxes[i][3] - boxes[i][1];
    // The floor keeps the divisions and logarithms below defined for empty or inverted boxes: a
    // width of 0 counts as 0.001.
    ws[i] = w < 0.001f ? 0.001f : w;
    hs[i] = h < 0.001f ? 0.001f : h;
  }
  std::vector<float> sorted = hs;
  std::sort(sorted.begin(), sorted.end());
  const float m = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) * 0.5f;
  const float W = static_cast<float>(width), H = static_cast<float>(height);
  const float W2 = static_cast<float>(2 * width), H2 = static_cast<float>(2 * height);
  const float line_size =
      static_cast<float>(static_cast<double>(m) / static_cast<double>(H) * 20.0);
  for (size_t i = 0; i < n; ++i) {
    const PieceBox& b = boxes[i];
    float* f = out.data() + i * 16;
    f[0] = b[0] / W;
    f[1] = b[1] / H;
    f[2] = b[2] / W;
    f[3] = b[3] / H;
    f[4] = (b[2] + b[0]) / W2;
    f[5] = (b[3] + b[1]) / H2;
    f[6] = ws[i] / W;
    f[7] = FastLog(hs[i] / m);
    f[8] = FastLog(ws[i] / hs[i]) * 0.25f;
    f[9] = line_size;
    const std::u32string t = TrimSpaces(Utf8ToUtf32(texts[i]));
    if (t.empty()) continue;
    const double L = static_cast<double>(t.size());
    f[10] = static_cast<float>(std::log1p(L) / 5.0);
    size_t digits = 0;
    for (char32_t c : t) digits += InClass(DigitClass, c) ? 1 : 0;
    f[11] = static_cast<float>(static_cast<double>(digits) / L);
    f[12] = ListMarker(t);
    f[13] = t.back() == '-' ? 1.0f : 0.0f;
    f[14] = IsSentenceEnd(t.back()) ? 1.0f : 0.0f;
    f[15] = InClass(UpperClass, t[0]) ? 1.0f : 0.0f;
  }
  return out;
}

}  // namespace tavix::vesk

/*
 * Turns 16-bit samples into loudness. LevelMeter carries a sum of squares and a count across calls
 * and passes full windows to windowLevel(); encodeWaveform() condenses the finished list of
 * levels.
 */
#include "desktop/voice/voice_levels.h"

#include <algorithm>
#include <cmath>

namespace norvalet::desktop {

double windowLevel(double sumOfSquares, int count) {
  const double level = std::sqrt(sumOfSquares / count);
  if (level <= 0.001) return 0;
  return std::min(level, 1.0);
}

double LevelMeter::add(std::span<const int16_t> samples) {
  double last = -1;
  for (const int16_t v : samples) {
    const double x = v / 32768.0;
    m_sum += x * x;
    if (++m_count == kLevelWindow) {
      last = windowLevel(m_sum, m_count);
      m_levels.push_back(last);
      m_sum = 0;
      m_count = 0;
    }
  }
  return last;
}

void LevelMeter::finish() {
  if (m_count > 0) m_levels.push_back(windowLevel(m_sum, m_count));
  m_sum = 0;
  m_count = 0;
}

QByteArray encodeWaveform(const std::vector<double>& levels) {
  constexpr size_t kBytes = 60;
  QByteArray bytes(kBytes, '\0');
  const size_t n = levels.size();
  const double loudest = n ? *std::max_element(levels.begin(), levels.end()) : 0;
  if (loudest > 0) {
    for (size_t i = 0; i < kBytes; ++i) {
      // Bucket i covers levels i*n/60 up to (i+1)*n/60, at least one: 1,200 levels give 20 to a
      // byte, while with 10 levels buckets 0 to 5 share level 0. As i stays below 60, start stays
      // below n.
      const size_t start = i * n / kBytes;
      const size_t end = std::min(std::max((i + 1) * n / kBytes, start + 1), n);
      const double v = *std::max_element(levels.begin() + start, levels.begin() + end);
      bytes[i] = static_cast<char>(std::lround(std::clamp(v / loudest, 0.0, 1.0) * 255));
    }
  }
  return bytes.toBase64();
}

}  // namespace norvalet::desktop

// Loudness of a recording: the root mean square of each 50 ms window of 16-bit samples at 48 kHz,
// and the 60-byte waveform the chat screen draws from those levels.
#pragma once

#include <QByteArray>
#include <cstdint>
#include <span>
#include <vector>

namespace norvalet::desktop {

inline constexpr int kLevelWindow = 2400;

class LevelMeter {
 public:
  // Adds samples; each completed window appends its level. Answers the last completed level, or
  // a negative value when no window completed.
  double add(std::span<const int16_t> samples);
  // The partial window left over, as one more level (not counted as a current level).
  void finish();
  const std::vector<double>& levels() const { return m_levels; }

 private:
  double m_sum = 0;
  int m_count = 0;
  std::vector<double> m_levels;
};

// sqrt(sum / count), with levels of 0.001 or less counted as silence and the top clamped to 1.
double windowLevel(double sumOfSquares, int count);

// 60 bytes, each the loudest level of its bucket relative to the loudest of all, in Base64
// (80 characters).
QByteArray encodeWaveform(const std::vector<double>& levels);

}  // namespace norvalet::desktop

#include "recognizer/voice/audio_sink.h"

namespace tavix::voice {

int16_t ToPcm16(float x) {
  float y = x * 32768.0f;
  if (y > 32767.0f) y = 32767.0f;
  if (y < -32768.0f) y = -32768.0f;
  // A NaN compares false with both bounds; it plays as silence instead of an undefined value.
  if (!(y == y)) return 0;
  return static_cast<int16_t>(y);
}

std::vector<int16_t> ToPcm16(std::span<const float> samples) {
  std::vector<int16_t> out;
  out.reserve(samples.size());
  for (const float x : samples) out.push_back(ToPcm16(x));
  return out;
}

}  // namespace tavix::voice

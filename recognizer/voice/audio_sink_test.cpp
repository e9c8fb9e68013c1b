/*
 * Pins the edge values of the sample conversion and the failure status of a playback device that
 * cannot be opened.
 */
#include "recognizer/voice/audio_sink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavix::voice {
namespace {

TEST(ToPcm16, ScalesClampsAndTruncatesTowardZero) {
  const std::pair<float, int16_t> cases[] = {
      {1.0f, 32767},
      {-1.0f, -32768},
      {0.99999f, 32767},
      {-0.99999f, -32767},
      {0.0f, 0},
      {0.5f, 16384},
      {2.5f, 32767},
      {-7.0f, -32768},
      {1.0f / 32768, 1},
      {-1.5f / 32768, -1},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const auto& [x, y] : cases) EXPECT_EQ(ToPcm16(x), y) << x;
  const float many[] = {1.0f, -1.0f, 0.25f};
  EXPECT_EQ(ToPcm16(many), (std::vector<int16_t>{32767, -32768, 8192}));
}

TEST(AlsaSink, NoSuchDeviceIsAPlaybackFailure) {
  AlsaSink sink("norvalet-no-such-device");
  const int16_t samples[160] = {};
  EXPECT_EQ(sink.Play(samples), VoiceStatus::kPlaybackFailed);
}

}  // namespace
}  // namespace tavix::voice

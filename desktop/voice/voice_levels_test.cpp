/*
 * Checks the level arithmetic and the waveform on made-up samples and levels, without a recording;
 * constant signals keep the expected values easy to work out by hand.
 */
#include "desktop/voice/voice_levels.h"

#include <gtest/gtest.h>

#include <cmath>

namespace norvalet::desktop {
namespace {

std::vector<int16_t> constant(int16_t value, size_t n) { return std::vector<int16_t>(n, value); }

TEST(VoiceLevels, EachWindowIsItsRootMeanSquareWithItsClamps) {
  const struct {
    int16_t value;
    double level;
  } cases[] = {
      {0, 0},
      {32, 0},  // 0.00098 counts as silence
      {33, 33 / 32768.0},
      {16384, 0.5},
      {-16384, 0.5},
      {-32768, 1},
  };
  // A constant window's level is its magnitude over 32768, whatever the sign; 33 gives 0.001007,
  // just above the silence threshold.
  for (const auto& c : cases) {
    LevelMeter meter;
    const auto samples = constant(c.value, kLevelWindow);
    EXPECT_DOUBLE_EQ(meter.add(samples), c.level) << c.value;
    ASSERT_EQ(meter.levels().size(), 1u);
  }
}

TEST(VoiceLevels, WindowsRunAcrossReadsAndAPartialOneCountsAtTheEnd) {
  LevelMeter meter;
  EXPECT_LT(meter.add(constant(16384, 1000)), 0);  // no window completed yet
  // 1,000 and 1,400 samples make up one window of 2,400.
  EXPECT_DOUBLE_EQ(meter.add(constant(16384, 1400)), 0.5);
  EXPECT_LT(meter.add(constant(8192, 1200)), 0);
  meter.finish();
  ASSERT_EQ(meter.levels().size(), 2u);
  // The partial window is divided by its own 1,200 samples; over a full window's 2,400 the level
  // would come out too low.
  EXPECT_DOUBLE_EQ(meter.levels()[1], 0.25);

  LevelMeter shortOne;
  shortOne.add(constant(16384, 100));
  shortOne.finish();
  EXPECT_EQ(shortOne.levels(), std::vector<double>{0.5});
}

QByteArray decoded(const std::vector<double>& levels) {
  const QByteArray text = encodeWaveform(levels);
  EXPECT_EQ(text.size(), 80);
  return QByteArray::fromBase64(text);
}

TEST(VoiceLevels, TheWaveformIsBucketedRelativeToTheLoudest) {
  EXPECT_EQ(encodeWaveform({}), QByteArray(80, 'A'));
  // With a loudest level of 0 the scaling is skipped, so nothing is divided by zero.
  EXPECT_EQ(encodeWaveform(std::vector<double>(60, 0)), QByteArray(80, 'A'));

  std::vector<double> sixty;
  // The last level is 1, so scaling by the loudest changes nothing and byte i shows level i
  // directly.
  for (int i = 0; i < 60; ++i) sixty.push_back((i + 1) / 60.0);
  const QByteArray one = decoded(sixty);
  for (int i = 0; i < 60; ++i) {
    EXPECT_EQ(uint8_t(one[i]), std::lround((i + 1) / 60.0 * 255)) << i;
  }

  // 120 levels: each byte the louder of its pair; the loudest window gives 255.
  std::vector<double> pairs;
  for (int i = 0; i < 60; ++i) {
    pairs.push_back(i == 7 ? 0.8 : 0.1);
    pairs.push_back(i == 7 ? 0.2 : 0.4);
  }
  const QByteArray two = decoded(pairs);
  EXPECT_EQ(uint8_t(two[7]), 255);
  // Half of 255 is 127.5, which lround takes up to 128.
  EXPECT_EQ(uint8_t(two[0]), 128);  // 0.4 / 0.8

  // Fewer levels than bytes: each level fills its buckets.
  const QByteArray few = decoded({0.5});
  EXPECT_EQ(few, QByteArray(60, char(255)));
}

}  // namespace
}  // namespace norvalet::desktop

// Where playback goes: one blocking call that plays 16-bit mono samples at 16 kHz in full.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "recognizer/voice/voice_status.h"

namespace tavix::voice {

class AudioSink {
 public:
  virtual ~AudioSink() = default;
  // Returns once everything has been played: kOk, or kPlaybackFailed when the device cannot be
  // opened or stops taking samples.
  virtual VoiceStatus Play(std::span<const int16_t> samples) = 0;
};

// The system's default output device through ALSA (or a named ALSA device).
class AlsaSink : public AudioSink {
 public:
  explicit AlsaSink(std::string device = "default") : device_(std::move(device)) {}
  VoiceStatus Play(std::span<const int16_t> samples) override;

 private:
  std::string device_;
};

// x * 32,768 clamped to [-32,768, 32,767], then truncated toward zero.
int16_t ToPcm16(float x);
std::vector<int16_t> ToPcm16(std::span<const float> samples);

}  // namespace tavix::voice

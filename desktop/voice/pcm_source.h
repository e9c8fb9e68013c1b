// Where a recording's samples come from: 48 kHz mono 16-bit from the default microphone, or, in
// tests, a source that hands out known samples.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace norvalet::desktop {

// How a recording went; the channel turns each failure into its error code.
enum class VoiceStatus { Ok, Denied, NoDevice, Failed };

struct PcmRead {
  VoiceStatus status = VoiceStatus::Ok;
  size_t samples = 0;  // filled into the buffer; 0 with Ok is a read that brought nothing
};

class PcmSource {
 public:
  virtual ~PcmSource() = default;
  // Opens the device; runs on the recording thread.
  virtual VoiceStatus open() = 0;
  // Blocks until samples come, the stream fails or interrupt() was called (then 0 samples, Ok).
  // The end of the stream answers NoDevice.
  virtual PcmRead read(std::span<int16_t> buffer) = 0;
  // Called from another thread to end a read in progress; safe at any time.
  virtual void interrupt() = 0;
};

using PcmSourceFactory = std::function<std::unique_ptr<PcmSource>()>;

// The default capture device through ALSA (which reaches the sound server where one runs).
std::unique_ptr<PcmSource> makeAlsaPcmSource();

}  // namespace norvalet::desktop

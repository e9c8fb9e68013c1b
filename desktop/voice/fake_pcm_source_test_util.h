// A microphone of the tests' own behind the recorder's PcmSource: known samples, in reads of a
// given size, then a wait until interrupted or the end of the stream.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "desktop/voice/pcm_source.h"

namespace norvalet::desktop {

// What a fake microphone does once its samples are handed out.
enum class AfterSamples { Wait, EndOfStream };

// Known samples for the recorder: `total` of them from `sample`, in reads of at most `chunk`,
// then either waiting (until interrupted) or the end of the stream.
struct FakeMicrophone {
  VoiceStatus openStatus = VoiceStatus::Ok;
  uint64_t total = 0;
  size_t chunk = 1700;
  AfterSamples after = AfterSamples::Wait;
  std::function<int16_t(uint64_t)> sample = [](uint64_t i) {
    return int16_t(8000 * std::sin(i * 2 * M_PI * 440 / 48000));
  };

  std::atomic<uint64_t> delivered{0};
  std::atomic<bool> waiting{false};  // every sample was handed out and the read now waits
};

class FakePcmSource final : public PcmSource {
 public:
  explicit FakePcmSource(std::shared_ptr<FakeMicrophone> mic) : m_mic(std::move(mic)) {}
  VoiceStatus open() override { return m_mic->openStatus; }
  PcmRead read(std::span<int16_t> buffer) override {
    FakeMicrophone& mic = *m_mic;
    const uint64_t left = mic.total - mic.delivered;
    if (left > 0) {
      const size_t n = std::min<uint64_t>({left, buffer.size(), mic.chunk});
      for (size_t i = 0; i < n; ++i) buffer[i] = mic.sample(mic.delivered + i);
      mic.delivered += n;
      return {VoiceStatus::Ok, n};
    }
    if (mic.after == AfterSamples::EndOfStream) return {VoiceStatus::NoDevice, 0};
    std::unique_lock lock(m_lock);
    mic.waiting = true;
    m_wake.wait(lock, [&] { return m_interrupted; });
    return {VoiceStatus::Ok, 0};
  }
  void interrupt() override {
    std::lock_guard lock(m_lock);
    m_interrupted = true;
    m_wake.notify_all();
  }

 private:
  std::shared_ptr<FakeMicrophone> m_mic;
  std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_interrupted = false;
};

// Sources that all read from the one microphone.
inline PcmSourceFactory fakePcmSources(std::shared_ptr<FakeMicrophone> mic) {
  return [mic] { return std::make_unique<FakePcmSource>(mic); };
}

}  // namespace norvalet::desktop

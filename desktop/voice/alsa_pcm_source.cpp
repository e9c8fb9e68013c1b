#include <alsa/asoundlib.h>

#include <atomic>
#include <cerrno>

#include "desktop/voice/pcm_source.h"

namespace norvalet::desktop {
namespace {

constexpr unsigned kRate = 48000;
// How often a waiting read looks at the interrupt flag.
constexpr int kWaitMillis = 20;

VoiceStatus statusOf(int error) {
  switch (-error) {
    case EACCES:
    case EPERM:
      return VoiceStatus::Denied;
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case EBADFD:
      return VoiceStatus::NoDevice;
    default:
      return VoiceStatus::Failed;
  }
}

class AlsaPcmSource final : public PcmSource {
 public:
  ~AlsaPcmSource() override {
    if (m_pcm) snd_pcm_close(m_pcm);
  }

  VoiceStatus open() override {
    // Non-blocking, so that a read can wait in slices and notice an interrupt.
    int rc = snd_pcm_open(&m_pcm, "default", SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (rc < 0) {
      m_pcm = nullptr;
      return statusOf(rc);
    }
    rc = snd_pcm_set_params(m_pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kRate,
                            1, 100'000);
    if (rc >= 0) rc = snd_pcm_start(m_pcm);
    return rc < 0 ? statusOf(rc) : VoiceStatus::Ok;
  }

  PcmRead read(std::span<int16_t> buffer) override {
    while (!m_interrupted.load()) {
      const snd_pcm_sframes_t got = snd_pcm_readi(m_pcm, buffer.data(), buffer.size());
      if (got > 0) return {VoiceStatus::Ok, static_cast<size_t>(got)};
      if (got == 0) return {VoiceStatus::NoDevice, 0};
      if (got == -EAGAIN) {
        snd_pcm_wait(m_pcm, kWaitMillis);
        continue;
      }
      // An overrun or a suspend loses samples but not the device: carry on.
      if (got == -EPIPE || got == -ESTRPIPE) {
        // The next read starts the prepared stream again.
        if (snd_pcm_recover(m_pcm, static_cast<int>(got), 1) == 0) continue;
      }
      return {statusOf(static_cast<int>(got)), 0};
    }
    return {VoiceStatus::Ok, 0};
  }

  void interrupt() override { m_interrupted.store(true); }

 private:
  snd_pcm_t* m_pcm = nullptr;
  std::atomic<bool> m_interrupted{false};
};

}  // namespace

std::unique_ptr<PcmSource> makeAlsaPcmSource() { return std::make_unique<AlsaPcmSource>(); }

}  // namespace norvalet::desktop

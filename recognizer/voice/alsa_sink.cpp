#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdarg>
#include <memory>

#include "recognizer/voice/audio_decoder.h"
#include "recognizer/voice/audio_sink.h"

namespace tavix::voice {

namespace {

// ALSA reports its own failures on standard error, which carries nothing of this program's.
void Quiet(const char*, int, const char*, int, const char*, ...) {}

struct PcmCloser {
  void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};

// Half a second of device buffer: long enough not to run dry on a loaded machine.
constexpr unsigned kLatencyMicroseconds = 500'000;

}  // namespace

VoiceStatus AlsaSink::Play(std::span<const int16_t> samples) {
  snd_lib_error_set_handler(&Quiet);
  snd_pcm_t* raw = nullptr;
  if (snd_pcm_open(&raw, device_.c_str(), SND_PCM_STREAM_PLAYBACK, 0) < 0) {
    return VoiceStatus::kPlaybackFailed;
  }
  std::unique_ptr<snd_pcm_t, PcmCloser> pcm(raw);
  if (snd_pcm_set_params(pcm.get(), SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                         kSampleRate, 1, kLatencyMicroseconds) < 0) {
    return VoiceStatus::kPlaybackFailed;
  }
  size_t done = 0;
  while (done < samples.size()) {
    const snd_pcm_sframes_t written =
        snd_pcm_writei(pcm.get(), samples.data() + done, samples.size() - done);
    if (written >= 0) {
      done += static_cast<size_t>(written);
      continue;
    }
    // An underrun or a suspend is recovered from once per occurrence; anything else ends it.
    if (snd_pcm_recover(pcm.get(), static_cast<int>(written), 1) < 0) {
      return VoiceStatus::kPlaybackFailed;
    }
  }
  // Returns once the device has played the last sample.
  if (snd_pcm_drain(pcm.get()) < 0) return VoiceStatus::kPlaybackFailed;
  return VoiceStatus::kOk;
}

}  // namespace tavix::voice

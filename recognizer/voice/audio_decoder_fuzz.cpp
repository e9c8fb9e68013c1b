// libFuzzer entry of the decoder: the bytes become a file the decoder opens by path, so the
// container and codec probing run exactly as for a voice message.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "recognizer/voice/audio_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("tavix-audio-fuzz", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  std::vector<float> samples;
  const tavix::voice::VoiceStatus status =
      tavix::voice::DecodeAudio("/proc/self/fd/" + std::to_string(fd), samples);
  if (status == tavix::voice::VoiceStatus::kOk &&
      (samples.empty() || samples.size() > tavix::voice::kMaxSamples)) {
    std::abort();
  }
  close(fd);
  return 0;
}

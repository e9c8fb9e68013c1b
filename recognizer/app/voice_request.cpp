/*
 * Both voice requests decode the file first and return at once with the mapped exit code if that
 * fails; one then passes the samples to the transcriber, the other converts them to 16-bit and
 * plays them.
 */
#include "recognizer/app/voice_request.h"

#include <vector>

#include "recognizer/app/program.h"
#include "recognizer/voice/audio_decoder.h"
#include "recognizer/voice/transcriber.h"

namespace tavix::app {

using voice::VoiceStatus;

int ExitCodeFor(VoiceStatus status) {
  switch (status) {
    case VoiceStatus::kOk:
      return kExitOk;
    case VoiceStatus::kMissingComponent:
      return kExitMissingComponent;
    case VoiceStatus::kUnreadable:
      return kExitUnreadableInput;
    case VoiceStatus::kTooLarge:
      return kExitTooLarge;
    case VoiceStatus::kFailed:
      return kExitFailed;
    case VoiceStatus::kPlaybackFailed:
      return kExitPlaybackFailed;
  }
  // Reached only by a value outside the enumerators. With no default label, compilers can warn
  // when a new status lacks a case.
  return kExitFailed;
}

int RunVoiceRequest(const std::string& input, const SpeechLoader& load, std::string& out) {
  std::vector<float> samples;
  const VoiceStatus decoded = voice::DecodeAudio(input, samples);
  if (decoded != VoiceStatus::kOk) return ExitCodeFor(decoded);
  const std::optional<voice::SpeechApi> api = load();
  if (!api) return kExitMissingComponent;
  return ExitCodeFor(voice::Transcribe(*api, samples, out));
}

int RunPlayVoiceRequest(const std::string& input, voice::AudioSink& sink) {
  std::vector<float> samples;
  const VoiceStatus decoded = voice::DecodeAudio(input, samples);
  if (decoded != VoiceStatus::kOk) return ExitCodeFor(decoded);
  const std::vector<int16_t> pcm = voice::ToPcm16(samples);
  // Assigning an empty vector releases the memory, which clear() would keep. The floats take twice
  // the space of pcm and are not needed while the sound plays.
  samples = std::vector<float>();
  return ExitCodeFor(sink.Play(pcm));
}

}  // namespace tavix::app

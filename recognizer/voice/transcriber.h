// Speech to text over the speech library: the voice-activity detector cuts the samples into
// speech segments and the recogniser turns each into text.
//
// Objects and their order: the recogniser is made first, then the detector; the samples go to
// the detector in chunks of 512, and after every chunk (and after the final flush) each waiting
// segment is taken from the front, given to a fresh stream, decoded, and its result read; then
// the result is destroyed, the segment popped from the detector, the stream and the segment
// destroyed. The detector is destroyed before the recogniser. A segment, stream or result that
// cannot be had ends the feeding at once (no flush) with kFailed.
#pragma once

#include <span>
#include <string>

#include "recognizer/voice/sherpa_onnx_c_api.h"
#include "recognizer/voice/speech_library.h"
#include "recognizer/voice/voice_status.h"

namespace tavix::voice {

inline constexpr int kDetectorChunk = 512;
inline constexpr float kDetectorBufferSeconds = 60.0f;

// The model files, by default under the names the program opens in its model folder.
struct SpeechModelFiles {
  std::string sense_voice = "sensevoice.int8.onnx";
  std::string tokens = "sensevoice-tokens.txt";
  std::string silero = "silero-vad.onnx";
};

// The two records, all zero but the settings the request uses; they point into `files`.
SherpaOnnxOfflineRecognizerConfig RecognizerConfig(const SpeechModelFiles& files);
SherpaOnnxVadModelConfig DetectorConfig(const SpeechModelFiles& files);

// Appends the text of every segment with a non-empty transcript to `out`, in time order, one
// line feed between two texts and none at either end. kMissingComponent when the recogniser or
// the detector cannot be made, kFailed when a segment, stream or result cannot be had (the
// partial text then stays in `out`).
VoiceStatus Transcribe(const SpeechApi& api, std::span<const float> samples, std::string& out,
                       const SpeechModelFiles& files = {});

}  // namespace tavix::voice

/*
 * Turns samples into text by feeding them to a voice-activity detector in chunks and running the
 * recogniser on each segment it finishes. Transcribe owns the recogniser and detector; Drain runs
 * after each chunk and once more after the flush, appending one line per non-empty transcript to
 * `out`. The first segment that cannot be processed ends the work, and lines already appended stay
 * in `out`.
 */
#include "recognizer/voice/transcriber.h"

#include <algorithm>
#include <cstring>

#include "recognizer/voice/audio_decoder.h"

namespace tavix::voice {

// The record borrows its path pointers from `files`, which must stay alive and unchanged while the
// record is in use.
SherpaOnnxOfflineRecognizerConfig RecognizerConfig(const SpeechModelFiles& files) {
  SherpaOnnxOfflineRecognizerConfig config;
  // Members not set below must reach the library as null or zero rather than as leftover stack
  // contents.
  std::memset(&config, 0, sizeof(config));
  config.feat_config.sample_rate = kSampleRate;
  config.feat_config.feature_dim = 80;
  config.model_config.sense_voice.model = files.sense_voice.c_str();
  config.model_config.sense_voice.language = "auto";
  config.model_config.sense_voice.use_itn = 1;
  config.model_config.tokens = files.tokens.c_str();
  config.model_config.num_threads = 2;
  config.model_config.provider = "cpu";
  config.decoding_method = "greedy_search";
  return config;
}

SherpaOnnxVadModelConfig DetectorConfig(const SpeechModelFiles& files) {
  SherpaOnnxVadModelConfig config;
  std::memset(&config, 0, sizeof(config));
  config.silero_vad.model = files.silero.c_str();
  config.silero_vad.threshold = 0.5f;
  config.silero_vad.min_silence_duration = 0.4f;
  config.silero_vad.min_speech_duration = 0.15f;
  // Matches the chunk size Transcribe feeds, so a full chunk is exactly one detector window.
  config.silero_vad.window_size = kDetectorChunk;
  config.silero_vad.max_speech_duration = 25.0f;
  config.sample_rate = kSampleRate;
  config.num_threads = 1;
  config.provider = "cpu";
  return config;
}

namespace {

// Transcribes every segment the detector has ready; false when one could not be.
bool Drain(const SpeechApi& api, const SherpaOnnxOfflineRecognizer* recognizer,
           const SherpaOnnxVoiceActivityDetector* detector, std::string& out) {
  // The pop at the end of the body is what lets this loop finish. The early returns skip it, which
  // is harmless because Transcribe then destroys the detector.
  while (api.detector_empty(detector) == 0) {
    const SherpaOnnxSpeechSegment* segment = api.detector_front(detector);
    if (segment == nullptr) return false;
    const SherpaOnnxOfflineStream* stream = api.create_stream(recognizer);
    if (stream == nullptr) {
      api.destroy_segment(segment);
      return false;
    }
    api.accept_waveform(stream, kSampleRate, segment->samples, segment->n);
    api.decode_stream(recognizer, stream);
    const SherpaOnnxOfflineRecognizerResult* result = api.get_result(stream);
    if (result == nullptr) {
      api.destroy_stream(stream);
      api.destroy_segment(segment);
      return false;
    }
    // Empty transcripts are skipped so they leave no blank line: "a", "" and "b" become "a", a
    // newline and "b".
    if (result->text != nullptr && result->text[0] != '\0') {
      if (!out.empty()) out += '\n';
      out += result->text;
    }
    api.destroy_result(result);
    api.detector_pop(detector);
    api.destroy_stream(stream);
    api.destroy_segment(segment);
  }
  return true;
}

}  // namespace

VoiceStatus Transcribe(const SpeechApi& api, std::span<const float> samples, std::string& out,
                       const SpeechModelFiles& files) {
  const SherpaOnnxOfflineRecognizerConfig recognizer_config = RecognizerConfig(files);
  const SherpaOnnxOfflineRecognizer* recognizer = api.create_recognizer(&recognizer_config);
  if (recognizer == nullptr) return VoiceStatus::kMissingComponent;
  const SherpaOnnxVadModelConfig detector_config = DetectorConfig(files);
  const SherpaOnnxVoiceActivityDetector* detector =
      api.create_detector(&detector_config, kDetectorBufferSeconds);
  if (detector == nullptr) {
    api.destroy_recognizer(recognizer);
    return VoiceStatus::kMissingComponent;
  }
  bool drained = true;
  for (size_t at = 0; at < samples.size() && drained; at += kDetectorChunk) {
    // The last chunk may be short: with kDetectorChunk + 100 samples the counts are kDetectorChunk
    // and then 100.
    const size_t count = std::min<size_t>(kDetectorChunk, samples.size() - at);
    api.detector_accept(detector, samples.data() + at, static_cast<int32_t>(count));
    drained = Drain(api, recognizer, detector, out);
  }
  if (drained) {
    // Speech that runs up to the last sample has no closing pause, so without the flush its
    // segment would be lost.
    api.detector_flush(detector);
    drained = Drain(api, recognizer, detector, out);
  }
  api.destroy_detector(detector);
  api.destroy_recognizer(recognizer);
  return drained ? VoiceStatus::kOk : VoiceStatus::kFailed;
}

}  // namespace tavix::voice

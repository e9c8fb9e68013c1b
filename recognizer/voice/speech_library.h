// The speech library reached through a table of its functions, so that the program never needs
// the library for anything but a voice request, and tests can put a fake behind the table.
#pragma once

#include <optional>
#include <string>

#include "recognizer/voice/sherpa_onnx_c_api.h"

namespace tavix::voice {

inline constexpr const char kSpeechLibraryName[] = "libsherpa-onnx-c-api.so";

struct SpeechApi {
  decltype(&SherpaOnnxCreateOfflineRecognizer) create_recognizer;
  decltype(&SherpaOnnxDestroyOfflineRecognizer) destroy_recognizer;
  decltype(&SherpaOnnxCreateOfflineStream) create_stream;
  decltype(&SherpaOnnxDestroyOfflineStream) destroy_stream;
  decltype(&SherpaOnnxAcceptWaveformOffline) accept_waveform;
  decltype(&SherpaOnnxDecodeOfflineStream) decode_stream;
  decltype(&SherpaOnnxGetOfflineStreamResult) get_result;
  decltype(&SherpaOnnxDestroyOfflineRecognizerResult) destroy_result;
  decltype(&SherpaOnnxCreateVoiceActivityDetector) create_detector;
  decltype(&SherpaOnnxDestroyVoiceActivityDetector) destroy_detector;
  decltype(&SherpaOnnxVoiceActivityDetectorAcceptWaveform) detector_accept;
  decltype(&SherpaOnnxVoiceActivityDetectorEmpty) detector_empty;
  decltype(&SherpaOnnxVoiceActivityDetectorFront) detector_front;
  decltype(&SherpaOnnxVoiceActivityDetectorPop) detector_pop;
  decltype(&SherpaOnnxVoiceActivityDetectorFlush) detector_flush;
  decltype(&SherpaOnnxDestroySpeechSegment) destroy_segment;
};

// Loads kSpeechLibraryName from `folder` (an absolute folder: never the working directory nor a
// path from the environment) and takes all sixteen functions; nullopt when the library cannot be
// loaded or lacks one of them. A loaded library stays loaded for the life of the process.
std::optional<SpeechApi> LoadSpeechLibrary(const std::string& folder);

}  // namespace tavix::voice

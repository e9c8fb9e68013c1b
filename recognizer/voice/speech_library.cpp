#include "recognizer/voice/speech_library.h"

#include <dlfcn.h>

namespace tavix::voice {

namespace {

template <typename Fn>
bool Take(void* library, const char* name, Fn& slot) {
  void* symbol = dlsym(library, name);
  slot = reinterpret_cast<Fn>(symbol);
  return symbol != nullptr;
}

}  // namespace

std::optional<SpeechApi> LoadSpeechLibrary(const std::string& folder) {
  if (folder.empty() || folder.front() != '/') return std::nullopt;
  const std::string path = folder + "/" + kSpeechLibraryName;
  // RTLD_LOCAL keeps the library's own runtime out of the program's symbol space; the runtime it
  // needs is found beside it through its own $ORIGIN search path.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return std::nullopt;
  SpeechApi api{};
  const bool all =
      Take(library, "SherpaOnnxCreateOfflineRecognizer", api.create_recognizer) &&
      Take(library, "SherpaOnnxDestroyOfflineRecognizer", api.destroy_recognizer) &&
      Take(library, "SherpaOnnxCreateOfflineStream", api.create_stream) &&
      Take(library, "SherpaOnnxDestroyOfflineStream", api.destroy_stream) &&
      Take(library, "SherpaOnnxAcceptWaveformOffline", api.accept_waveform) &&
      Take(library, "SherpaOnnxDecodeOfflineStream", api.decode_stream) &&
      Take(library, "SherpaOnnxGetOfflineStreamResult", api.get_result) &&
      Take(library, "SherpaOnnxDestroyOfflineRecognizerResult", api.destroy_result) &&
      Take(library, "SherpaOnnxCreateVoiceActivityDetector", api.create_detector) &&
      Take(library, "SherpaOnnxDestroyVoiceActivityDetector", api.destroy_detector) &&
      Take(library, "SherpaOnnxVoiceActivityDetectorAcceptWaveform", api.detector_accept) &&
      Take(library, "SherpaOnnxVoiceActivityDetectorEmpty", api.detector_empty) &&
      Take(library, "SherpaOnnxVoiceActivityDetectorFront", api.detector_front) &&
      Take(library, "SherpaOnnxVoiceActivityDetectorPop", api.detector_pop) &&
      Take(library, "SherpaOnnxVoiceActivityDetectorFlush", api.detector_flush) &&
      Take(library, "SherpaOnnxDestroySpeechSegment", api.destroy_segment);
  if (!all) {
    dlclose(library);
    return std::nullopt;
  }
  // Never unloaded: its runtime keeps threads and state that do not survive an unload.
  return api;
}

}  // namespace tavix::voice
